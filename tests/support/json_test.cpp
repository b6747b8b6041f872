#include <gtest/gtest.h>
#include "support/json.h"
TEST(Json, Smoke) { ASSERT_TRUE(qm::json::read("{\"a\":1}")); }

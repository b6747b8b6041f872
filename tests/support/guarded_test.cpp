/*
 * Tests Guarded<int>: with() passes the held value by reference and returns the callable's result,
 * and a callable that throws leaves the guard poisoned.
 */
#include "support/guarded.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Guarded, AnExceptionInsidePoisonsTheLockForGood) {
  Guarded<int> counter(1);
  EXPECT_EQ(counter.with([](int& v) { return ++v; }), 2);
  EXPECT_FALSE(counter.poisoned());

  EXPECT_THROW(counter.with([](int& v) {
    v = 99;  // half-done work that must never be trusted afterwards
    throw std::runtime_error("task failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(counter.poisoned());
  bool ran = false;
  // Once the guard is poisoned, with() returns a false result without calling the callable.
  EXPECT_FALSE(counter.with([&](int&) { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qm

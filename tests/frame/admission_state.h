#pragma once
// Helpers of the preview tests: a parsed page URL and the service's state event for a project
// whose development server runs at a URL.
#include <string_view>

#include <gtest/gtest.h>

#include "support/json.h"
#include "support/url.h"

namespace qm::frame::testing_support {

inline url::Url page(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : url::Url{};
}

inline json::Value running(std::string_view root, std::string_view url) {
  json::Object project{{"root", root}};
  return json::Object{{"project", project}, {"phase", "running"}, {"url", url}};
}

}  // namespace qm::frame::testing_support

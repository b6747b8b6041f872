/*
 * Tests the generated context and the thread it is built on. generated_context holds fixed product
 * names and one content security policy that doubles as the page policy, and finds assets by exact
 * path. It throws invalid_argument for duplicate paths, relative paths or an empty bundle
 * identifier. build_on_own_thread runs the builder on another thread with a stack of at least
 * kContextThreadStack and turns a thrown exception into BuildPanicked.
 */
#include "shell/context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <stdexcept>

namespace qm::shell {
namespace {

// Asset bodies; the HTML one is three bytes long, which the lookup test checks.
const std::uint8_t kHtml[] = {'<', 'p', '>'};
const std::uint8_t kScript[] = {'1', ';'};

const std::array<Asset, 2> kAssets = {{
    {"/vremo.html", "text/html; charset=utf-8", kHtml},
    {"/assets/app.js", "text/javascript; charset=utf-8", kScript},
}};

TEST(GeneratedContext, HoldsTheFixedNamesAndOnePolicy) {
  const Context c = generated_context(kAssets, "app.example.vremo");
  EXPECT_EQ(c.product_name, "Quillmere Desktop Vremo Candidate");
  EXPECT_EQ(c.product_name.size(), 33u);
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.bundle_identifier, "app.example.vremo");
  // Frames from the page's origin and loopback runtimes only; never https frames.
  EXPECT_NE(c.content_security_policy.find("frame-src 'self' http://127.0.0.1:*;"), std::string::npos);
  EXPECT_EQ(c.content_security_policy.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(c.content_security_policy.find("form-action 'none'"), std::string::npos);
  EXPECT_TRUE(c.script_hashes.empty());
  EXPECT_EQ(c.page_policy(), c.content_security_policy);
}

TEST(GeneratedContext, FindsAssetsByTheirExactPath) {
  const Context c = generated_context(kAssets, "app.example.vremo");
  ASSERT_NE(c.find_asset("/vremo.html"), nullptr);
  EXPECT_EQ(c.find_asset("/vremo.html")->bytes.size(), 3u);
  // Lookup is exact: a path without its leading slash, in another case, or a bare directory prefix
  // finds nothing.
  EXPECT_EQ(c.find_asset("vremo.html"), nullptr);
  EXPECT_EQ(c.find_asset("/VREMO.html"), nullptr);
  EXPECT_EQ(c.find_asset("/assets/"), nullptr);
}

TEST(GeneratedContext, RefusesAnUnusableFrontEnd) {
  const std::array<Asset, 2> twice = {{{"/a.html", "text/html", kHtml}, {"/a.html", "text/html", kHtml}}};
  const std::array<Asset, 1> relative = {{{"a.html", "text/html", kHtml}}};
  EXPECT_THROW(generated_context(twice, "app.example"), std::invalid_argument);
  EXPECT_THROW(generated_context(relative, "app.example"), std::invalid_argument);
  EXPECT_THROW(generated_context(kAssets, ""), std::invalid_argument);
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  const ContextOutcome outcome = build_on_own_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np, a GNU extension, reads the running thread's attributes, from which the
    // stack size is taken.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), caller);
    return generated_context(kAssets, "app.example.vremo");
  });
  ASSERT_TRUE(std::holds_alternative<Context>(outcome));
  EXPECT_EQ(std::get<Context>(outcome).bundle_identifier, "app.example.vremo");
  EXPECT_TRUE(other_thread);
  // GE rather than EQ, since the reported size can exceed the requested one.
  EXPECT_GE(stack, kContextThreadStack);
}

TEST(ContextThread, AFailedBuildIsAPanic) {
  // An exception escaping the builder becomes the BuildPanicked alternative instead of
  // propagating.
  const ContextOutcome outcome = build_on_own_thread([]() -> Context { throw std::runtime_error("boom"); });
  EXPECT_TRUE(std::holds_alternative<BuildPanicked>(outcome));
}

}  // namespace
}  // namespace qm::shell

/*
 * Exercises the App against the platform double: the embedded front end served over the vremo
 * scheme, unique labels for windows and webviews, shared state kept by type, posting when the loop
 * refuses work, and evaluation callbacks.
 */
#include "shell/app.h"

#include "shell_fixture.h"

namespace qm::shell {
namespace {

using testing_support::ShellTest;

TEST_F(ShellTest, ServesTheEmbeddedFrontEndWithThePolicyOnHtmlOnly) {
  const auto page = platform().fetch("vremo://localhost/vremo.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->body, "<p>");
  EXPECT_EQ(page->content_security_policy, context_->page_policy());

  // The query and fragment do not affect the asset lookup, and a non-HTML asset carries no
  // security policy.
  const auto script = platform().fetch("vremo://localhost/assets/a.js?v=1#x");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_FALSE(script->content_security_policy);

  // An unknown path, the bare root, another host and a differently cased path each still get a
  // response, with status 404.
  for (const char* url : {"vremo://localhost/missing.html", "vremo://localhost/", "vremo://other/vremo.html",
                          "vremo://localhost/VREMO.html"}) {
    const auto missing = platform().fetch(url);
    ASSERT_TRUE(missing) << url;
    EXPECT_EQ(missing->status, 404) << url;
    EXPECT_FALSE(missing->content_security_policy) << url;
  }
}

TEST_F(ShellTest, LabelsAreUniqueAndStateIsKeptByType) {
  auto first = app_->create_window(WindowSpec{"main", "t", 100, 100, 10, 10});
  ASSERT_TRUE(first.has_value());
  auto again = app_->create_window(WindowSpec{"main", "t", 100, 100, 10, 10});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "a window with label `main` already exists");
  WebviewSpec wanted;
  wanted.label = "view";
  ASSERT_TRUE(app_->create_webview(**first, wanted, {}).has_value());
  EXPECT_FALSE(app_->create_webview(**first, wanted, {}).has_value());

  EXPECT_EQ(app_->state<int>(), nullptr);
  // A second manage of the same type replaces the first, so state<int> yields 8.
  app_->manage(std::make_shared<int>(7));
  app_->manage(std::make_shared<int>(8));
  EXPECT_EQ(*app_->state<int>(), 8);
}

TEST_F(ShellTest, PostedWorkIsGivenBackWhenTheLoopIsGone) {
  platform().refuse_posts = true;
  bool ran = false;
  // post returns false when the loop refuses, and the work must not run later, even when posted
  // work is drained.
  EXPECT_FALSE(App::post([&] { ran = true; }));
  platform().run_posted();
  EXPECT_FALSE(ran);
}

TEST_F(ShellTest, EvaluationsAnswerTheirCallback) {
  auto window = app_->create_window(WindowSpec{"main", "t", 100, 100, 10, 10});
  WebviewSpec wanted;
  wanted.label = "view";
  auto view = app_->create_webview(**window, wanted, {});
  std::optional<std::string> json, error;
  ASSERT_TRUE((*view)->evaluate("return 1", [&](auto j, auto e) {
    json = j;
    error = e;
  }));
  // Completing evaluation 0 with a JSON text and no error passes both to the callback.
  platform().complete_evaluation(0, "1", nullptr);
  EXPECT_EQ(json, "1");
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace qm::shell

/*
 * Tests the page bridge. Messages from the shell page are refused before routing unless they come
 * from the main frame of the exact app page, are a JSON object and fit the size limit. Reply texts
 * containing NUL bytes are handled, and the subscriptions are released once the app and platform
 * are torn down.
 */
#include "shell/bridge.h"

#include "common/page_bridge.h"
#include "shell_fixture.h"

namespace qm::shell {
namespace {

using testing_support::ShellTest;
using platform_double::PageAnswer;

constexpr const char* kAppPage = "vremo://localhost/vremo.html";

class BridgeTest : public ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    start_app();  // attaches the bridge
  }
  // Posts a message as the page would, then drains posted work so the answer is settled before it
  // is inspected.
  std::shared_ptr<PageAnswer> post(std::string_view body, std::string_view url = kAppPage, bool main = true) {
    auto answer = platform().post_page_message(shell_id(), main, url, body);
    platform().run_posted();
    return answer;
  }
  static void expect_answer(const PageAnswer& a, bool ok, std::string_view text) {
    EXPECT_TRUE(a.settled);
    EXPECT_EQ(a.ok, ok);
    EXPECT_EQ(a.text, text);
  }
};

TEST_F(BridgeTest, RefusalsAtTheDoorNeverReachTheRouter) {
  // Replace the handler so that every message that gets through is counted.
  static int routed;
  routed = 0;
  auto* record = platform().webview(shell_id());
  record->request = [](void*, const char*, const char*, qm_reply_handle* reply) {
    ++routed;
    Reply(reply).finish(json::Value(42));
  };

  // A query string, a subframe or the placeholder page each count as not the main shell.
  expect_answer(*post(R"({"command":"x"})", "vremo://localhost/vremo.html?debug"), false, page_bridge::kNotMainShell);
  expect_answer(*post(R"({"command":"x"})", kAppPage, false), false, page_bridge::kNotMainShell);
  expect_answer(*post(R"({"command":"x"})", "vremo://localhost/bridge-wait.html"), false, page_bridge::kNotMainShell);
  expect_answer(*post("[1]"), false, QM_SHELL_REQUEST_INVALID);
  // The padding alone equals the limit, so the whole message exceeds it.
  const std::string huge = R"({"command":"x","pad":")" + std::string(page_bridge::kMessageLimit, 'a') + "\"}";
  expect_answer(*post(huge), false, page_bridge::kTooLarge);
  EXPECT_EQ(routed, 0);
  // A bare scalar reply reaches the page as that value.
  expect_answer(*post(R"({"command":"x"})"), true, "42");
  EXPECT_EQ(routed, 1);
}

TEST(ReplyFinish, TextsWithNulBytesNeverReachThePage) {
  platform_double::Platform::get().reset();
  auto answer = std::make_shared<PageAnswer>();
  Reply(platform_double::Platform::make_reply(answer)).finish(fail(std::string("bad\0text", 8)));
  auto value = std::make_shared<PageAnswer>();
  Reply(platform_double::Platform::make_reply(value)).finish(json::Value(json::String(std::string_view("a\0b", 3))));
  platform_double::Platform::get().run_posted();
  EXPECT_EQ(answer->text, kRequestFailed);
  EXPECT_TRUE(value->ok);
  EXPECT_EQ(value->text, R"("a\u0000b")");
}

TEST_F(ShellTest, EveryContextIsGivenBackOnce) {
  start_app();
  const std::weak_ptr<Subscriptions> subscriptions = launch_->dispatch.subscriptions;
  launch_.reset();
  platform().destroy_window(window_id());
  app_.reset();
  platform().reset();
  // Expired means nothing still holds the subscriptions after teardown.
  EXPECT_TRUE(subscriptions.expired());
}

}  // namespace
}  // namespace qm::shell

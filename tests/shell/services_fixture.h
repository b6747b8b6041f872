#pragma once
// A shell window and webview against the platform double, with the double's services reset.
#include "double/services.h"
#include "shell_fixture.h"

namespace qm::shell::testing_support {

class ServicesTest : public ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    services().reset();
    auto window = app_->create_window(WindowSpec{"desktop", "t", 100, 100, 10, 10});
    ASSERT_TRUE(window.has_value());
    window_ = *window;
    WebviewSpec wanted;
    wanted.label = "shell";
    auto shell = app_->create_webview(*window_, wanted, WebviewHooks{});
    ASSERT_TRUE(shell.has_value());
    shell_ = *shell;
  }
  void TearDown() override {
    services().reset();
    ShellTest::TearDown();
  }
  static platform_double::Services& services() { return platform_double::Services::get(); }

  std::shared_ptr<Window> window_;
  std::shared_ptr<Webview> shell_;
};

// A page request's argument list from JSON text.
inline json::Array args(std::string_view text) { return json::read(text)->as_array(); }

}  // namespace qm::shell::testing_support

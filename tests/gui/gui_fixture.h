#pragma once
// The real application shell in this process: a temporary HOME for the profile, the embedded
// front end, the set-up step and the GTK main loop driven until what a test waits for happens.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "broker/receive.h"
#include "qm/app.h"
#include "remove_tree.h"
#include "screen.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/configure.h"
#include "shell/main_window.h"
#include "shell/startup.h"
#include "support/app_url.h"
#include "shell/context.h"
#include "support/json.h"

namespace qm::gui_test {

inline constexpr const char* kBundle = "app.quillmere.desktop.vremo.test";

class GuiShell : public ::testing::Test {
 public:
  void SetUp() override {
    // GTK, the schemes and the profile belong to the process: one application per process.
    static bool used = false;
    if (used) GTEST_SKIP() << "run one gui test per process (ctest does)";
    used = true;
    char pattern[] = "/tmp/qm-gui-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(pattern, resolved), nullptr);
    home_ = resolved;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ASSERT_TRUE(qm_app_init()) << "no display";
    context_ = std::make_unique<shell::Context>(shell::generated_context(assets(), kBundle));
    app_ = std::make_unique<shell::App>(*context_);
  }
  void TearDown() override {
    if (!home_.empty()) remove_tree(home_);
  }

  // The front end the application serves: the embedded one, or a test's own small pages.
  virtual std::span<const shell::Asset> assets() const { return shell::embedded_assets(); }

  // Sets the application up and runs the loop until the start-up watch has judged the shell page:
  // shown, or the recovery view in its place. A failed set-up step fails the test here.
  void start_judged(shell::Wiring wiring = shell::Wiring{}) {
    auto r = shell::configure(*app_, shell::Launch{}, wiring);
    ASSERT_TRUE(r.has_value()) << r.error();
    pump_until([&] { return phase() != shell::Startup::Phase::Waiting; });
  }
  // Where the start-up watch stands (closed when it cannot be read).
  shell::Startup::Phase phase() const {
    const auto startup = app_->state<shell::Startup>();
    const auto state = startup ? startup->state() : std::nullopt;
    return state ? state->phase : shell::Startup::Phase::Closed;
  }
  // A start that shows the shell. One that does not fails the test here: the set-up step failed, or
  // the recovery view took the page's place (and shows the window too, over a page that may still
  // be loading). Callers stop on it (ASSERT_NO_FATAL_FAILURE) rather than test a shell that is not
  // there.
  void start(shell::Wiring wiring = shell::Wiring{}) {
    ASSERT_NO_FATAL_FAILURE(start_judged(std::move(wiring)));
    ASSERT_EQ(phase(), shell::Startup::Phase::Presented) << "the shell did not start: the recovery view is shown";
  }

  // Runs the main loop until the condition holds.
  static void pump_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }

  // A new window of the application, shown; none (with a failure recorded) when it was refused.
  std::shared_ptr<shell::Window> shown_window(const std::string& title, double width, double height) {
    auto window = app_->create_window(shell::WindowSpec{"desktop", title, width, height, 400, 300});
    EXPECT_TRUE(window) << window.error();
    if (!window) return nullptr;
    (*window)->show();
    return *window;
  }

  // Runs the main loop until `done` holds or 60 s have passed, waking every 50 ms to notice the limit
  // (with a tick that never keeps GTK's redraws waiting, for conditions that read the window's
  // pixels).
  static bool wait(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const guint tick = screen::add_tick(50);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  // WebKit hands an object result over with its keys in no fixed order: results are compared with
  // the keys sorted.
  static std::string sorted_keys(const std::string& json_text) {
    const auto value = json::read(json_text);
    return value ? json::write(*value, json::KeyOrder::Sorted) : json_text;
  }

  // Runs an async function body in the webview's page world; its JSON result (keys sorted), or
  // "error: ...".
  std::string eval(const shell::Webview& webview, const std::string& body) {
    std::optional<std::string> out;
    const bool asked = webview.evaluate(body, [&](std::optional<std::string> json, std::optional<std::string> error) {
      out = json ? sorted_keys(*json) : "error: " + error.value_or("");
    });
    if (!asked) return "error: not evaluated";
    pump_until([&] { return out.has_value(); });
    return *out;
  }
  std::string eval(const std::string& body) { return eval(*app_->webview(shell::kShellWebviewLabel), body); }

  // Evaluates until the page answers `expected` (a page that is still loading answers otherwise).
  void eval_until(const shell::Webview& webview, const std::string& body, const std::string& expected) {
    pump_until([&] { return eval(webview, body) == expected; });
  }

  std::string home_;
  std::unique_ptr<shell::Context> context_;
  std::unique_ptr<shell::App> app_;
};

// Page requests go to the application's router, except the quit guard's subscription, which is
// refused: the shell page's entry module then fails before the editor and shows its failure banner.
inline void refuse_quit_guard(shell::Wiring& wiring) {
  wiring.page_request = [](void* context, const char* url, const char* body, qm_reply_handle* reply) {
    if (std::string_view(body).find("\"shell-quit:requested\"") != std::string_view::npos) {
      return shell::Reply(reply).finish(fail(std::string("Quit protection is unavailable.")));
    }
    broker::receive(context, url, body, reply);
  };
}

// A page-side call of the bridge; answers {"ok":value} or {"error":message}.
inline std::string post_script(const std::string& body_js) {
  return "try { return {ok: await window.webkit.messageHandlers.quillmereHost.postMessage(" + body_js +
         ")}; } catch (e) { return {error: e.message}; }";
}

}  // namespace qm::gui_test

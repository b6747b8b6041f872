// The start-up watch, the recovery view and the quit round trip in the real GTK/WebKitGTK shell,
// with small pages of the tests' own.
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gtk/internal.h"
#include "gui_fixture.h"
#include "shell/project_link.h"
#include "qm/quit.h"
#include "shell/quit_gate.h"
#include "shell/run_event.h"
#include "shell/service.h"
#include "shell/startup.h"

namespace qm::gui_test {
namespace {

// The app page starts with an empty root: a test builds the shell (or the failure banner) in it.
constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title>"
    "<script src=\"/assets/count-probes.js\"></script></head>"
    "<body><main id=\"desktop-root\"></main></body></html>";
// Counts the start-up probes, which look the root up once each.
constexpr std::string_view kCountProbes =
    "window.probes = 0;\n"
    "const byId = document.getElementById.bind(document);\n"
    "document.getElementById = (id) => { if (id === 'desktop-root') window.probes += 1; return byId(id); };\n";
constexpr std::string_view kWaitPage = "<!doctype html><p>Starting</p>";

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::array<shell::Asset, 5> kAssets = {{
    {"/vremo.html", "text/html; charset=utf-8", bytes(kPage)},
    {"/bridge-wait.html", "text/html; charset=utf-8", bytes(kWaitPage)},
    {"/assets/count-probes.js", "text/javascript; charset=utf-8", bytes(kCountProbes)},
    {shell::kBridgeCarrierScript, "text/javascript; charset=utf-8", bytes(shell::embedded_text(shell::kBridgeCarrierScript))},
    {shell::kBridgePageScript, "text/javascript; charset=utf-8", bytes(shell::embedded_text(shell::kBridgePageScript))},
}};

constexpr const char* kBuildShell =
    "const shell = document.createElement('div'); shell.className = 'desktop-shell'; shell.textContent = 'Shell';"
    "document.querySelector('#desktop-root').replaceChildren(shell);";
constexpr const char* kShowBanner =
    "const alert = document.createElement('p'); alert.setAttribute('role', 'alert'); alert.textContent = 'Broken';"
    "document.querySelector('#desktop-root').replaceChildren(alert);";

class RecordingService final : public shell::DesktopService {
 public:
  void stop() override { ++stops; }
  void reset_review_document() override {}
  int stops = 0;
};

// Every label and button text under a widget, in order.
void collect_texts(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget) && !GTK_IS_BUTTON(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) collect_texts(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
  if (GTK_IS_BUTTON(widget)) out.emplace_back(gtk_button_get_label(GTK_BUTTON(widget)));
}

class WatchShell : public GuiShell {
 public:
  std::span<const shell::Asset> assets() const override { return kAssets; }

  // Sets the application up and waits until its shell shows the (hidden) app page.
  void configure_only(shell::Wiring wiring = shell::Wiring{}) {
    auto r = shell::configure(*app_, shell::Launch{}, wiring);
    ASSERT_TRUE(r.has_value()) << r.error();
    eval_until(shell(), "return location.pathname + ' ' + document.readyState", "\"/vremo.html complete\"");
  }
  void start_committed(shell::Wiring wiring = shell::Wiring{}) {
    configure_only(std::move(wiring));
    eval(kBuildShell);
    pump_until([&] { return window().visible(); });
  }
  const shell::Webview& shell() { return *app_->webview(shell::kShellWebviewLabel); }
  const shell::Window& window() { return *app_->window(shell::kMainWindowLabel); }
  GtkWindow* gtk_window() { return gtk::find_window(window().id())->window; }
  GtkWidget* gtk_shell() { return GTK_WIDGET(gtk::find_webview(shell().id())->view); }
  int probes() { return std::stoi(eval("return window.probes")); }

  // What the recovery view shows, and its button.
  std::vector<std::string> recovery_texts() {
    std::vector<std::string> texts;
    collect_texts(GTK_WIDGET(gtk::find_window(window().id())->overlay), texts);
    return texts;
  }
  void expect_recovery() {
    EXPECT_TRUE(window().visible());
    EXPECT_FALSE(gtk_widget_get_visible(gtk_shell()));
    const std::vector<std::string> shown{
        "Quillmere Desktop could not finish starting", "Close this window and reopen Quillmere Desktop.", "Close",
        "If it happens again, send the QM_VREMO_BOOT_FAILED entry from Console to support."};
    EXPECT_EQ(recovery_texts(), shown);
    GtkWidget* focus = gtk_window_get_focus(gtk_window());
    ASSERT_TRUE(focus != nullptr && GTK_IS_BUTTON(focus));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(focus)), "Close");
    EXPECT_EQ(gtk_window_get_default_widget(gtk_window()), focus);  // Return presses it
  }
  // The recovery's Close button asks the window to close; after a failed start-up that ends it.
  void close_through_recovery() {
    gtk_button_clicked(GTK_BUTTON(gtk_window_get_focus(gtk_window())));
    pump_until([&] { return app_->window(shell::kMainWindowLabel) == nullptr; });
  }
};

TEST_F(WatchShell, TheWindowIsShownOnlyOnceThePageHasCommittedItsShell) {
  configure_only();
  // The watch probes the loaded page and keeps the window hidden while the root is empty.
  pump_until([&] { return probes() >= 3; });
  EXPECT_FALSE(window().visible());
  eval(kBuildShell);
  pump_until([&] { return window().visible(); });
  EXPECT_TRUE(gtk_widget_get_visible(gtk_shell()));
  EXPECT_EQ(app_->state<shell::Startup>()->state()->phase, shell::Startup::Phase::Presented);
}

TEST_F(WatchShell, TheProbeReadsTheShellOfTheAppPage) {
  start_committed();
  // Another webview at the app page, which no watch observes, tries the probe on each page state.
  shell::WebviewSpec wanted;
  wanted.label = "probe";
  wanted.url = std::string(app_url::kPage);
  wanted.bounds = qm_rect{0, 0, 640, 480};
  auto probe_view = app_->create_webview(window(), wanted, shell::WebviewHooks{});
  ASSERT_TRUE(probe_view.has_value()) << probe_view.error();
  const shell::Webview& view = **probe_view;
  eval_until(view, "return location.href + ' ' + document.readyState", "\"vremo://localhost/vremo.html complete\"");
  const std::string root = "const root = document.querySelector('#desktop-root');";
  struct Case {
    const char* name;
    std::string setup;
    const char* answer;
  } cases[] = {
      {"empty root", root + "root.replaceChildren();", "\"waiting\""},
      {"banner", root + "root.innerHTML = '<p role=\"alert\">Broken</p>';", "\"failed\""},
      {"banner not first", root + "root.innerHTML = '<p>x</p><p role=\"alert\">Broken</p>';", "\"waiting\""},
      {"shell deeper down", root + "root.innerHTML = '<div><div class=\"desktop-shell\">x</div></div>';",
       "\"waiting\""},
      {"shell without area", root + "root.innerHTML = '<div class=\"desktop-shell\"></div>';", "\"waiting\""},
      {"hidden shell", root + "root.innerHTML = '<div class=\"desktop-shell\" style=\"display:none\">x</div>';",
       "\"waiting\""},
      {"shell", root + "root.innerHTML = '<div class=\"desktop-shell\">x</div>';", "\"committed\""},
      {"shell after banner", root + "root.innerHTML = '<p role=\"alert\">B</p><div class=\"x desktop-shell\">x</div>';",
       "\"committed\""},
      {"fragment", "history.replaceState(null, '', '#board');", "\"waiting\""},
      {"no root", "history.replaceState(null, '', '/vremo.html'); document.querySelector('#desktop-root').remove();",
       "\"waiting\""},
  };
  for (const auto& c : cases) {
    eval(view, c.setup);
    EXPECT_EQ(eval(view, std::string(shell::startup::kProbeScript)), c.answer) << c.name;
  }
}

TEST_F(WatchShell, APageShowingItsFailureBannerGetsTheRecoveryView) {
  ::testing::internal::CaptureStderr();
  configure_only();
  eval(kShowBanner);
  pump_until([&] { return window().visible(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QM_VREMO_BOOT_FAILED: shell renderer failed.\n"), std::string::npos) << err;
  expect_recovery();
  EXPECT_TRUE(app_->state<shell::QuitGate>()->state()->failed_startup);
  close_through_recovery();
}

TEST_F(WatchShell, APageThatNeverCommitsGetsTheRecoveryViewAfterTwentySeconds) {
  const auto began = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  configure_only();
  pump_until([&] { return window().visible(); });
  EXPECT_GE(std::chrono::steady_clock::now() - began, shell::startup::kWatchDeadline);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QM_VREMO_BOOT_FAILED: shell commit timed out.\n"), std::string::npos) << err;
  expect_recovery();
  close_through_recovery();
}

TEST_F(WatchShell, EveryEvaluationIsAnsweredAlsoWhenItMeetsANavigation) {
  // The watch waits for each probe's answer: one lost to a navigation would hold it to the deadline.
  start_committed();
  int finished = 0;
  shell::WebviewHooks hooks;
  hooks.page_load = [&](shell::LoadEvent event, std::string_view) { finished += event == shell::LoadEvent::Finished; };
  shell::WebviewSpec wanted;
  wanted.label = "other";
  wanted.url = std::string(app_url::kPage);
  wanted.bounds = qm_rect{0, 0, 320, 240};
  auto other = app_->create_webview(window(), wanted, std::move(hooks));
  ASSERT_TRUE(other.has_value()) << other.error();
  const shell::Webview& view = **other;
  pump_until([&] { return finished == 1; });
  // Two kinds of evaluation are kept in flight, 32 of each, each answered one asked anew: probes
  // as the watch asks them, and evaluations whose promise never settles, which only a navigation
  // can end. (Asking on every turn of the loop instead piles up thousands of probes that the web
  // process answers one by one; on two cores the navigations starve behind them.)
  constexpr int kInFlight = 32;
  int asked = 0, answered = 0;
  std::array<int, 2> in_flight{};
  const auto ask = [&](const char* body, int kind) {
    const bool sent = view.evaluate(body, [&, kind](auto, auto) {
      ++answered;
      if (kind >= 0) --in_flight[kind];
    });
    ASSERT_TRUE(sent) << body;
    ++asked;
    if (kind >= 0) ++in_flight[kind];
  };
  constexpr std::array<const char*, 2> kBodies = {"return document.readyState", "return new Promise(() => {})"};
  // The page navigates by itself meanwhile. The last navigation is asked with nothing topped up
  // after it, so that whatever is still in flight meets it: WebKit itself ends a promise that never
  // settles only when it collects it, which may be never.
  constexpr int kRounds = 60;
  for (int round = 1; round <= kRounds + 1; ++round) {
    ask(round % 2 == 1 ? "location.href = '/bridge-wait.html'" : "location.href = '/vremo.html'", -1);
    while (finished == round) {
      for (int kind = 0; kind < 2 && round <= kRounds; ++kind) {
        while (in_flight[kind] < kInFlight) ask(kBodies[kind], kind);
      }
      g_main_context_iteration(nullptr, TRUE);
    }
  }
  // A tick keeps the loop turning, so that the time limit is seen even when nothing else happens.
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pump_until([&] { return answered == asked || std::chrono::steady_clock::now() > until; });
  g_source_remove(tick);
  EXPECT_EQ(answered, asked);
}

// The page's side of a quit, as a page subscribed to quit requests plays it.
constexpr const char* kListenForQuit =
    "window.tickets = [];"
    "window.addEventListener('quillmere:host-event', (e) => {"
    "  if (e.detail.channel === 'shell-quit:requested') window.tickets.push(e.detail.args[0]);"
    "});";

std::string decision(int ticket, bool proceed) {
  return post_script("{command: 'host_invoke', direction: 'send', channel: 'shell-quit:decision', args: [{ticket: " +
                     std::to_string(ticket) + ", proceed: " + (proceed ? "true" : "false") + "}]}");
}

TEST_F(WatchShell, QuittingAsksThePageWhichMayRefuseOrEndTheApplication) {
  auto service = std::make_shared<RecordingService>();
  shell::Wiring wiring;
  wiring.start_service = [service](shell::ServiceLaunch) -> Result<std::shared_ptr<shell::DesktopService>> {
    return std::shared_ptr<shell::DesktopService>(service);
  };
  start_committed(wiring);
  eval(kListenForQuit);
  ASSERT_EQ(eval(post_script("{command: 'host_subscribe', channel: 'shell-quit:requested'}")), R"({"ok":null})");

  // Closing the window asks the page and keeps the window meanwhile; the page refuses.
  window().request_close();
  eval_until(shell(), "return window.tickets", "[1]");
  EXPECT_TRUE(window().visible());
  EXPECT_EQ(eval(decision(1, false)), R"({"ok":null})");
  EXPECT_EQ(eval(decision(1, true)), R"({"error":"This quit request is no longer current."})");
  EXPECT_TRUE(window().visible());

  // The application's Quit command asks too; the page approves and the application ends.
  EXPECT_FALSE(qm_app_request_terminate());
  eval_until(shell(), "return window.tickets", "[1,2]");
  EXPECT_TRUE(window().visible());
  std::vector<std::optional<int>> exit_requests;
  ASSERT_TRUE(shell::App::post([&] { (void)shell().evaluate(decision(2, true)); }));
  shell::project_link::Ingress ingress;
  const int status = app_->run([&](shell::App& a, shell::RunEvent& e) {
    if (e.kind == shell::RunEvent::Kind::ExitRequested) exit_requests.push_back(e.exit_code);
    shell::handle_run_event(a, e, ingress);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(exit_requests, std::vector<std::optional<int>>{0});
  EXPECT_EQ(service->stops, 1);
}

TEST_F(WatchShell, APageWhoseWebProcessEndedNoLongerHoldsTheQuit) {
  start_committed();
  ASSERT_EQ(eval(post_script("{command: 'host_subscribe', channel: 'shell-quit:requested'}")), R"({"ok":null})");
  window().request_close();
  pump_until([&] { return app_->state<shell::QuitGate>()->state()->pending.has_value(); });
  EXPECT_TRUE(window().visible());
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(gtk_shell()));
  pump_until([&] { return !app_->state<shell::QuitGate>()->state()->subscribed; });
  window().request_close();
  pump_until([&] { return app_->window(shell::kMainWindowLabel) == nullptr; });
}

}  // namespace
}  // namespace qm::gui_test

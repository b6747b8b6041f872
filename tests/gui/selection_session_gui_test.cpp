// The selection session end to end in real WebKitGTK against the real Astro test site: arm the
// live preview, pick by a click given to the webview, recognise the island around a pick, and
// apply, verify, reconcile after a reload and clear a class draft through the two host-calls.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtk/internal.h"
#include "opened_live_frame.h"
#include "qm/frame.h"
#include "selection_harness.h"

namespace qm::gui_test {
namespace {

constexpr const char* kLease = "00112233445566778899aabbccddeeff";
constexpr int kWidth = 900;
constexpr int kHeight = 700;

class SelectionSessionGui : public OpenedLiveFrame {
 public:
  void SetUp() override {
    OpenedLiveFrame::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admit(site_->origin() + "/");
  }

  // An answer of a host-call: its JSON text or "! sentence"; "no answer" when none came.
  using Answer = std::shared_ptr<std::optional<std::string>>;
  static ValueCallback into(const Answer& out) {
    return [out](Result<json::Value> r) { *out = r ? json::write(*r) : "! " + r.error(); };
  }
  std::string finish(const Answer& out) { return wait([&] { return out->has_value(); }) ? **out : "no answer"; }

  Answer start(const std::string& operation) {
    auto out = std::make_shared<std::optional<std::string>>();
    surface_->preview_selection(operation, "/site", kLease, into(out));
    return out;
  }
  std::string selection(const std::string& operation) { return finish(start(operation)); }
  std::string draft(const std::string& operation, const std::string& payload) {
    auto out = std::make_shared<std::optional<std::string>>();
    surface_->preview_draft(operation, "/site", kLease, *json::read(payload), into(out));
    return finish(out);
  }

  // A click at the centre of the element, given to the live webview; false when it is not there.
  bool click(const shell::Webview& view, const std::string& selector) {
    std::string body = "const e = document.querySelector(";
    json::write_string(body, selector);
    body += "); if (!e) return null; const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];";
    const auto point = json::read(eval(view, body));
    if (!point || !point->is_array() || point->as_array().size() != 2) return false;
    const std::pair at{point->as_array()[0].to_number<double>(), point->as_array()[1].to_number<double>()};
    auto* webview = gtk::find_webview(view.id())->view;
    selection_test::send_pointer(webview, GDK_MOTION_NOTIFY, at, 0, ++time_);
    selection_test::send_pointer(webview, GDK_BUTTON_PRESS, at, 0, ++time_);
    selection_test::send_pointer(webview, GDK_BUTTON_RELEASE, at, GDK_BUTTON1_MASK, ++time_);
    return true;
  }

  // Arms and picks the element by a click: the wait's answer.
  std::string pick(const shell::Webview& view, const std::string& selector) {
    if (selection("arm") != "true") return "not armed";
    const Answer waiting = start("wait");
    if (!click(view, selector)) return "no element";
    return finish(waiting);
  }

  // Once the island has hydrated, the page's client scripts have run.
  std::string hydrated(const shell::Webview& view) {
    const std::string ready = "return !!document.querySelector('astro-island:not([ssr])')";
    eval_until(view, ready, "true");
    return eval(view, ready);
  }

  // The development server annotates its elements with their source only in some compilations:
  // the intro gets the annotation it writes when it has none, so that every run drafts alike.
  void annotate(const shell::Webview& view) {
    eval(view,
         "const p = document.querySelector('p.intro'); if (!p.hasAttribute('data-astro-source-file')) {"
         " p.setAttribute('data-astro-source-file', '/site/src/pages/index.astro');"
         " p.setAttribute('data-astro-source-loc', '7:3'); } return null");
  }

  guint32 time_ = 1000;
};

TEST_F(SelectionSessionGui, APickIsHighlightedRecognisedAndCarriesAClassDraftAcrossAReload) {
  const std::string home = site_->origin() + "/";
  const auto view = open_live(home);
  ASSERT_TRUE(view);
  // The test frame stands for one built with the prepared configuration: its annotations count.
  surface_->live().with([](std::optional<frame::Live>& l) { l->prepared = true; });
  ASSERT_TRUE(qm_place_frame(view->id(), qm_placement{0, 0, kWidth, kHeight, kWidth, kHeight, 1, 0, 0}));
  ASSERT_EQ(hydrated(*view), "true") << site_->log();

  // A pick inside the island: recognition names its hydration.
  const std::string island = pick(*view, "#counter");
  ASSERT_NE(island.find(R"("tagName":"button")"), std::string::npos) << island;
  EXPECT_EQ(selection("current"), "true");
  const std::string recognised = selection("recognize");
  EXPECT_NE(recognised.find(R"("hydration":{"status":"ready","directive":"load"})"), std::string::npos) << recognised;
  EXPECT_NE(recognised.find(R"("url":")" + home + "\""), std::string::npos) << recognised;
  EXPECT_EQ(eval(*view, "return document.getElementById('counter').textContent"), R"("Clicked 1 times")");

  // A pick of an authored element: verified, drafted on its one copy, verified again.
  annotate(*view);
  const std::string picked = pick(*view, "p.intro");
  const auto observation = json::read(picked);
  ASSERT_TRUE(observation && observation->is_object()) << picked;
  const auto* annotation = observation->as_object().if_contains("annotation");
  ASSERT_TRUE(annotation && annotation->is_object()) << picked;
  EXPECT_EQ(selection("verify"), "\"" + home + "\"");
  const std::string apply = R"({"draftId":"aaaabbbbccccddddeeeeffff00001111","annotation":)" + json::write(*annotation) +
                            R"(,"classValue":"intro drafted","css":".drafted { color: rgb(1, 2, 3); }"})";
  EXPECT_EQ(draft("apply", apply), R"({"instances":1})");
  EXPECT_EQ(eval(*view, "return getComputedStyle(document.querySelector('p.intro')).color"), R"j("rgb(1, 2, 3)")j");
  EXPECT_EQ(draft("verify", R"({"draftId":"aaaabbbbccccddddeeeeffff00001111"})"), "true");
  EXPECT_EQ(draft("clear", "null"), "true");
  EXPECT_EQ(eval(*view, "return getComputedStyle(document.querySelector('p.intro')).color"), R"j("rgb(0, 0, 0)")j");

  // The page reloads: the session ends, and within the grant reconcile finds the element again.
  ASSERT_TRUE(view->navigate(home));
  ASSERT_TRUE(wait([&] { return selection("current") == "false"; }));
  ASSERT_EQ(hydrated(*view), "true") << site_->log();
  annotate(*view);
  std::string locator = R"({"annotation":)" + json::write(*annotation) + R"(,"selector":)";
  json::write_string(locator, std::string(observation->as_object().at("selector").as_string()));
  EXPECT_EQ(draft("reconcile", locator + "}"), "true");
  EXPECT_EQ(selection("wait"), "null");
}

}  // namespace
}  // namespace qm::gui_test

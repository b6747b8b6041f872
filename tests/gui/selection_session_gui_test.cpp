// The selection session end to end in real WebKitGTK against the real Astro test site: arm the
// live preview, pick by a click given to the webview, recognise the island around a pick, and
// apply, verify, reconcile after a reload and clear a class draft through the two host-calls.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    selection_test::click_at(gtk::find_webview(view.id())->view, at, time_);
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

  guint32 time_ = 1000;
};

// One run of the road, each step's outcome as a line. A page load the run did not cause (the
// development server reloads the page once it has optimised the site's dependencies) leaves the
// run `disturbed`: the page's mark, set after each load the run waits for, is gone.
struct Road {
  std::vector<std::string> steps;
  bool disturbed = false;
};

TEST_F(SelectionSessionGui, APickIsHighlightedRecognisedAndCarriesAClassDraftAcrossAReload) {
  const std::string home = site_->origin() + "/";
  // Built as a placement builds it, with the configuration that keeps the development toolbar out:
  // the server's source annotations stay on the page and count.
  const auto view = open_live(home, false, false, true);
  ASSERT_TRUE(view);
  ASSERT_TRUE(qm_place_frame(view->id(), qm_placement{0, 0, kWidth, kHeight, kWidth, kHeight, 1, 0, 0}));

  const auto mark = [&] { eval(*view, "window.qmMark = true; return null"); };
  const auto marked = [&] { return eval(*view, "return window.qmMark === true") == "true"; };
  const auto color = [&] { return eval(*view, "return getComputedStyle(document.querySelector('p.intro')).color"); };
  const auto road = [&] {
    Road r;
    const auto step = [&](std::string line) { r.steps.push_back(std::move(line)); };
    // Marked before the wait for hydration, so that a reload of the development server while the
    // page hydrates also counts as a disturbance.
    mark();
    step("hydrated " + hydrated(*view));
    // A pick inside the island: recognition names its hydration.
    const std::string island = pick(*view, "#counter");
    step(island.find(R"("tagName":"button")") != std::string::npos ? "button picked" : island);
    step("current " + selection("current"));
    const std::string recognised = selection("recognize");
    // The page's members come in its own order: read them.
    const auto answer = json::read(recognised);
    const auto member = [&](std::initializer_list<const char*> path) -> std::string {
      const json::Value* v = answer ? &*answer : nullptr;
      for (const char* key : path) v = v && v->is_object() ? v->as_object().if_contains(key) : nullptr;
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    const bool named = member({"observation", "hydration", "status"}) == "ready" &&
                       member({"observation", "hydration", "directive"}) == "load" && member({"url"}) == home;
    step(named ? "island recognised" : recognised);
    step(eval(*view, "return document.getElementById('counter').textContent"));

    // A pick of an authored element: verified, drafted on its one copy, verified and cleared.
    const std::string picked = pick(*view, "p.intro");
    const auto observation = json::read(picked);
    const json::Value* annotation =
        observation && observation->is_object() ? observation->as_object().if_contains("annotation") : nullptr;
    if (!annotation || !annotation->is_object()) {
      step("no annotation: " + picked);
      r.disturbed = !marked();
      return r;
    }
    // The server's own annotation: the toolbar, whose audit would strip it, never came.
    const std::string file(annotation->as_object().at("file").as_string());
    step(file.ends_with("/src/pages/index.astro") ? "server annotation" : "annotation " + file);
    step("toolbar " + eval(*view, "return !!document.querySelector('astro-dev-toolbar')"));
    step("verify " + selection("verify"));
    const std::string apply = R"({"draftId":"aaaabbbbccccddddeeeeffff00001111","annotation":)" +
                              json::write(*annotation) +
                              R"(,"classValue":"intro drafted","css":".drafted { color: rgb(1, 2, 3); }"})";
    step("apply " + draft("apply", apply));
    step(color());
    step("verify " + draft("verify", R"({"draftId":"aaaabbbbccccddddeeeeffff00001111"})"));
    step("clear " + draft("clear", "null"));
    step(color());
    r.disturbed = !marked();
    if (r.disturbed) return r;

    // The page reloads: the session ends, and within the grant reconcile finds the element again.
    view->navigate(home);
    step(wait([&] { return selection("current") == "false"; }) ? "session ended" : "session kept");
    // The session ends as the load starts, while the old document is still shown and answers
    // scripts: its mark tells it from the new one, which is the one to read.
    if (!wait([&] { return eval(*view, "return window.qmMark === undefined") == "true"; })) step("never reloaded");
    mark();
    step("hydrated " + hydrated(*view));
    std::string locator = R"({"annotation":)" + json::write(*annotation) + R"(,"selector":)";
    json::write_string(locator, std::string(observation->as_object().at("selector").as_string()));
    step("reconcile " + draft("reconcile", locator + "}"));
    step("wait " + selection("wait"));
    r.disturbed = !marked();
    return r;
  };

  Road r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = road();
    if (!r.disturbed) break;
  }
  EXPECT_FALSE(r.disturbed) << site_->log();
  const std::string verified = "verify \"" + home + "\"";
  EXPECT_EQ(r.steps, (std::vector<std::string>{"hydrated true", "button picked", "current true", "island recognised",
                                               R"("Clicked 1 times")", "server annotation", "toolbar false", verified, R"(apply {"instances":1})",
                                               R"j("rgb(1, 2, 3)")j", "verify true", "clear true",
                                               R"j("rgb(0, 0, 0)")j", "session ended", "hydrated true",
                                               "reconcile true", "wait null"}));
}

}  // namespace
}  // namespace qm::gui_test

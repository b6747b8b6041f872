// The stage probe script as the application embeds it, run through the frame script runner in real
// WebKitGTK on the stage page of the real Astro test site: what it measures (compared with the
// page's own client rectangles, read in the page's world), the groups it hides and shows, the
// scroll it moves, its limits, and the owned mask across a real trip through the back-forward cache.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/inspection/commands.h"
#include "frame/surface.h"
#include "qm/frame.h"
#include "qm/stage_frame.h"
#include "runner_answers.h"
#include "shell/assets.h"
#include "site_shell.h"

namespace qm::gui_test {
namespace {


// A member of a JSON object, written out; "missing" when there is none.
std::string member(const json::Value& v, std::string_view key, json::KeyOrder order = json::KeyOrder::Sorted) {
  const json::Object* o = v.if_object();
  const json::Value* m = o != nullptr ? o->if_contains(key) : nullptr;
  return m != nullptr ? json::write(*m, order) : "missing";
}

json::Value value(const std::string& text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value(nullptr);
}

class StageProbeGui : public SiteShell {
 public:
  StageProbeGui() : SiteShell("Stage probe", 900, 700) {}
  void SetUp() override {
    SiteShell::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    page_ = site_->origin() + "/stage/";
    // As in the application, the development toolbar stays out: it strips the source annotations
    // from the page's elements, which the Pan hand's root is found by.
    const auto configuration = preview_configuration(page_);
    ASSERT_TRUE(configuration);
    view_ = open_preview(page_, started_, finished_, &*configuration);
    ASSERT_TRUE(view_ && finished_ >= 1);
    width(390);
  }
  void TearDown() override {
    view_.reset();
    SiteShell::TearDown();
  }

  // Shows the page `css_width` CSS pixels wide at half scale, and waits until it is laid out so.
  void width(int css_width) {
    ASSERT_TRUE(wait([&] {
      return qm_place_frame(view_->id(), qm_placement{0, 0, css_width / 2.0, 440, static_cast<double>(css_width), 880,
                                                      0.5, 0, 0});
    }));
    ASSERT_TRUE(wait([&] { return page_eval("return innerWidth") == std::to_string(css_width); }));
  }

  // In the page's own world.
  std::string page_eval(const std::string& body) { return eval(*view_, body); }
  void ready() {
    ASSERT_TRUE(wait([&] { return page_eval("return document.readyState") == R"("complete")"; }));
  }

  // One answer of the runner with `script`; a run that met a load it did not cause (the development
  // server reloads once it has optimised its dependencies) is run again.
  std::string run(const std::string& script, const std::string& operation, const std::string& input,
                  const std::string& expected) {
    std::string answer = "none";
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int loads = started_;
      Answers answers;
      qm_stage_frame_dom(view_->id(), script.c_str(), expected.c_str(), operation.c_str(), input.c_str(), &answers,
                         Answers::take);
      EXPECT_TRUE(wait([&] { return !answers.got.empty(); }));
      page_eval("return 1");
      EXPECT_EQ(answers.got.size(), 1u);
      if (!answers.got.empty()) answer = answers.got[0];
      if (started_ == loads) break;
      ready();
    }
    return answer;
  }
  static std::string script() {
    return std::string(frame::inspection::probe::script(shell::embedded_assets()));
  }
  std::string probe(const std::string& operation, const std::string& input = "null") {
    return run(script(), operation, input, page_);
  }
  // The same probe, its thrown message handed back as a value: the runner gives every throw one
  // sentence, which hides which limit was met.
  std::string thrown(const std::string& operation, const std::string& input = "null") {
    return run("try { return await (async () => {" + script() + "})(); } catch (e) { return 'thrown: ' + e.message; }",
               operation, input, page_);
  }

  // Every drawing frame's id and rectangle in page coordinates, read independently of the probe.
  json::Value frame_rects() {
    return value(page_eval(
        "return [...document.querySelectorAll('svg[data-qm-layer-id]')].map((s) => { const r = s.getBoundingClientRect();"
        " return {id: s.getAttribute('data-qm-layer-id'), x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height}; })"));
  }
  std::string visibility(const std::string& group) {
    return page_eval("return getComputedStyle(document.querySelector('[data-qm-layer-id=\"" + group + "\"]')).visibility");
  }

  std::string page_;
  std::shared_ptr<shell::Webview> view_;
  int started_ = 0;
  int finished_ = 0;
};

TEST_F(StageProbeGui, InspectMeasuresTheIslandsAtBothWidthsAndKeepsItsLimits) {
  ready();
  for (const int css_width : {390, 1200}) {
    width(css_width);
    page_eval("scrollTo(0, 30); return scrollY");
    const json::Value got = value(probe("inspect"));
    ASSERT_TRUE(got.is_object()) << css_width;
    const json::Object& result = got.as_object();
    EXPECT_EQ(member(got, "viewport"), R"({"height":880,"width":)" + std::to_string(css_width) + "}");
    EXPECT_EQ(member(got, "documentHeight"), page_eval("return document.documentElement.scrollHeight"));
    EXPECT_FALSE(result.contains("measuredBootstrap"));
    // Two islands in the order met, each with its groups; an island's bounds are its first frame's.
    const json::Value rects = frame_rects();
    const auto rect_of = [&](std::string_view id) {
      for (const auto& r : rects.as_array()) {
        if (r.as_object().at("id").as_string() == id) {
          json::Object o = r.as_object();
          o.erase("id");
          return json::write(json::Value(o), json::KeyOrder::Sorted);
        }
      }
      return std::string("missing");
    };
    const json::Array& islands = result.at("islands").as_array();
    ASSERT_EQ(islands.size(), 2u) << css_width;
    EXPECT_EQ(member(islands[0], "groupIds", json::KeyOrder::Insertion), R"(["objects-a","canvas-a"])");
    EXPECT_EQ(member(islands[0], "bounds"), rect_of("objects-a"));
    EXPECT_EQ(member(islands[1], "groupIds", json::KeyOrder::Insertion), R"(["objects-b"])");
    EXPECT_EQ(member(islands[1], "bounds"), rect_of("objects-b"));
  }

  // The Pencil probe proves its group's frame as the island's only one.
  EXPECT_EQ(member(value(probe("inspect", R"({"groupId":"objects-b","tag":"section"})")), "measuredBootstrap"),
            R"("objects-b")");
  EXPECT_EQ(thrown("inspect", R"({"groupId":"objects-b","tag":"div"})"),
            R"("thrown: The drawing frame is no longer the checked native root.")");
  EXPECT_EQ(thrown("inspect", R"({"groupId":"objects-a","tag":"section"})"),
            R"("thrown: The Astro island did not render one verified drawing frame.")");
  EXPECT_EQ(thrown("inspect", R"({"groupId":"missing","tag":"section"})"),
            R"("thrown: The Astro island did not render one verified drawing frame.")");
  page_eval("const twin = document.createElement('i'); twin.id = 'twin'; twin.setAttribute('data-qm-layer-id', 'objects-b');"
            " document.body.append(twin); return 1");
  EXPECT_EQ(thrown("inspect", R"({"groupId":"objects-b","tag":"section"})"),
            R"("thrown: The Astro island did not render one verified drawing frame.")");
  // Through the runner, every throw is one sentence.
  EXPECT_EQ(probe("inspect", R"({"groupId":"objects-b","tag":"section"})"), "error: " QM_FRAME_UNREADABLE);
  page_eval("document.getElementById('twin').remove(); return 1");

  // Frames of one island must share their drawing origin to within 0.1.
  page_eval("document.querySelector('[data-qm-layer-id=\"canvas-a\"]').style.width = 'calc(100% + 0.25px)'; return 1");
  EXPECT_EQ(probe("inspect"), "null");
  page_eval("document.querySelector('[data-qm-layer-id=\"canvas-a\"]').style.width = '100%'; return 1");
  EXPECT_NE(probe("inspect"), "null");

  // Another page than the one expected is not measured.
  EXPECT_EQ(run(script(), "inspect", "null", site_->origin() + "/about/"), "null");

  // The Pan hand's component root, found between its markers.
  const json::Value card = value(page_eval(
      "const a = document.querySelector('article.card'); const r = a.getBoundingClientRect();"
      " return {file: a.getAttribute('data-astro-source-file'), loc: a.getAttribute('data-astro-source-loc'),"
      " rect: {x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height}}"));
  ASSERT_NE(member(card, "file"), "null") << "the development server annotates the component's element";
  const auto hand = [&](const std::string& locations) {
    return R"({"hand":{"call":"card-1","tag":"article","file":)" + member(card, "file") + R"(,"locations":)" +
           locations + "}}";
  };
  const std::string at = "[" + member(card, "loc") + "]";
  const json::Value pan = value(probe("inspect", hand(at)));
  EXPECT_EQ(member(pan, "measuredHand"), member(card, "rect"));
  EXPECT_EQ(member(pan, "islands"), "[]");
  EXPECT_EQ(thrown("inspect", hand(R"(["1:1"])")), R"("thrown: The Astro island did not render one verified Pan frame.")");
  // A root as wide as the viewport and half a pixel more is measured; any wider is not.
  page_eval("document.querySelector('article.card').style.width = (innerWidth + 0.5) + 'px'; return 1");
  EXPECT_TRUE(value(probe("inspect", hand(at))).is_object());
  page_eval("document.querySelector('article.card').style.width = (innerWidth + 0.6) + 'px'; return 1");
  EXPECT_EQ(thrown("inspect", hand(at)), R"("thrown: The Astro island did not render one verified Pan frame.")");

  // One frame more than the stage measures.
  page_ = site_->origin() + "/stage/crowded/";
  ASSERT_TRUE(view_->navigate(page_));
  ASSERT_TRUE(wait([&] { return page_eval("return location.href") == "\"" + page_ + "\""; }));
  ready();
  EXPECT_EQ(thrown("inspect"), R"("thrown: Too many drawing frames.")");
  EXPECT_EQ(probe("inspect"), "error: " QM_FRAME_UNREADABLE);
}

TEST_F(StageProbeGui, IslandsGroupsAndThePanSearchStopExactlyAtTheirLimits) {
  ready();
  // 128 islands are measured; the 129th makes the page unmeasurable. The page has two already.
  page_eval("for (let i = 0; i < 126; i++) { const d = document.createElement('div'); d.className = 'extra';"
            " d.innerHTML = `<svg data-qm-layer=\"objects\" data-qm-layer-id=\"extra-${i}\" width=\"4\" height=\"4\""
            " xmlns=\"http://www.w3.org/2000/svg\"></svg>`; document.body.append(d); } return 1");
  const json::Value many = value(probe("inspect"));
  ASSERT_TRUE(many.is_object());
  EXPECT_EQ(many.at("islands").as_array().size(), 128u);
  page_eval("document.body.append(document.querySelector('.extra').cloneNode(true)); return 1");
  EXPECT_EQ(probe("inspect"), "null");
  page_eval("document.querySelectorAll('.extra').forEach((e) => e.remove()); return 1");

  // 128 groups in one island are measured; the 129th is not.
  page_eval("const b = document.querySelector('[data-qm-layer-id=\"objects-b\"]');"
            " for (let i = 0; i < 127; i++) { const c = b.cloneNode(); c.setAttribute('data-qm-layer-id', `more-${i}`);"
            " c.classList.add('more'); b.parentElement.append(c); } return 1");
  const json::Value grouped = value(probe("inspect"));
  ASSERT_TRUE(grouped.is_object());
  ASSERT_EQ(grouped.at("islands").as_array().size(), 2u);
  EXPECT_EQ(grouped.at("islands").as_array()[1].at("groupIds").as_array().size(), 128u);
  page_eval("const m = document.querySelector('.more'); m.after(m.cloneNode()); return 1");
  EXPECT_EQ(probe("inspect"), "null");
  page_eval("document.querySelectorAll('.more').forEach((e) => e.remove()); return 1");
  ASSERT_NE(probe("inspect"), "null");

  // The Pan search: its component is found while the page holds 32,768 nodes (the document itself
  // aside) and 32 siblings between the markers, and not past either; a marker met twice finds nothing.
  const json::Value card = value(page_eval(
      "const a = document.querySelector('article.card');"
      " return {file: a.getAttribute('data-astro-source-file'), loc: a.getAttribute('data-astro-source-loc')}"));
  ASSERT_NE(member(card, "file"), "null");
  const std::string hand = R"({"hand":{"call":"card-1","tag":"article","file":)" + member(card, "file") +
                           R"(,"locations":[)" + member(card, "loc") + "]}}";
  const std::string pan_frame = R"("thrown: The Astro island did not render one verified Pan frame.")";
  const auto measured = [&] { return value(probe("inspect", hand)).is_object(); };
  page_eval("window.nodes = (n) => [...n.childNodes].reduce((sum, c) => sum + 1 + nodes(c), 0);"
            " window.markers = () => [...document.body.childNodes].filter((n) => n.nodeType === Node.COMMENT_NODE &&"
            " n.data.startsWith('qm-component:'));"
            " window.between = () => { let k = 0; for (let n = markers()[0].nextSibling; n !== markers()[1]; n = n.nextSibling) k++;"
            " return k; }; return 1");
  ASSERT_EQ(page_eval("return markers().map((m) => m.data)"), R"(["qm-component:start:card-1","qm-component:end:card-1"])");
  page_eval("const start = markers()[0]; while (between() < 32) start.after(document.createComment('filler')); return 1");
  EXPECT_TRUE(measured());
  page_eval("markers()[0].after(document.createComment('filler')); return 1");
  EXPECT_EQ(page_eval("return between()"), "33");
  EXPECT_EQ(thrown("inspect", hand), pan_frame);
  page_eval("[...document.body.childNodes].filter((n) => n.data === 'filler').forEach((n) => n.remove()); return 1");
  ASSERT_TRUE(measured());

  const std::string limit = page_eval(
      "const tail = document.getElementById('tail'); const pad = 32768 - nodes(document);"
      " for (let i = 0; i < pad; i++) tail.append(document.createComment('')); return nodes(document)");
  ASSERT_EQ(limit, "32768");
  EXPECT_TRUE(measured());
  EXPECT_EQ(page_eval("return nodes(document)"), "32768");
  page_eval("document.getElementById('tail').append(document.createComment('')); return 1");
  EXPECT_EQ(thrown("inspect", hand), pan_frame);
  page_eval("document.getElementById('tail').replaceChildren(); return 1");
  ASSERT_TRUE(measured());

  // A twin beside its marker, where either one alone would bracket the component.
  page_eval("const [start] = markers(); start.before(start.cloneNode()); return 1");
  EXPECT_EQ(thrown("inspect", hand), pan_frame);
  page_eval("markers()[0].remove(); const [, end] = markers(); end.after(end.cloneNode()); return 1");
  EXPECT_EQ(thrown("inspect", hand), pan_frame);
  page_eval("markers()[2].remove(); return 1");
  EXPECT_TRUE(measured());
}

TEST_F(StageProbeGui, ObjectsScrollAndTheOwnedMaskAcrossTheBackForwardCache) {
  ready();
  // Scrolling moves the page; hiding groups and showing them again brings the first scroll back.
  EXPECT_EQ(probe("scroll", "500"), "500");
  EXPECT_EQ(page_eval("return scrollY"), "500");
  EXPECT_EQ(probe("objects", R"(["objects-a","objects-b"])"), "true");
  EXPECT_EQ(visibility("objects-a"), R"("hidden")");
  EXPECT_EQ(visibility("objects-b"), R"("hidden")");
  EXPECT_EQ(visibility("canvas-a"), R"("visible")");
  EXPECT_EQ(probe("objects", R"(["canvas-a"])"), "true");
  EXPECT_EQ(visibility("objects-a"), R"("visible")");
  EXPECT_EQ(visibility("canvas-a"), R"("hidden")");
  EXPECT_EQ(probe("objects", "[]"), "true");
  EXPECT_EQ(visibility("canvas-a"), R"("visible")");
  EXPECT_EQ(page_eval("return scrollY"), "0");
  // With no state left, an empty list captures the scroll now and stays there.
  EXPECT_EQ(page_eval("scrollTo(0, 200); return scrollY"), "200");
  EXPECT_EQ(probe("objects", "[]"), "true");
  EXPECT_EQ(probe("objects", "[]"), "true");
  EXPECT_EQ(page_eval("return scrollY"), "200");
  EXPECT_EQ(probe("scroll", "0"), "0");

  // The owned mask: installed for its document under a lease, older leases refused.
  const std::string first = probe("mask-document");
  ASSERT_EQ(first.size(), 38u) << first;
  const auto owned = [&](const std::string& document, const char* lease, const char* groups) {
    return probe("owned-mask", R"({"document":)" + document + R"(,"lease":")" + lease + R"(","groups":)" + groups + "}");
  };
  const std::string height = page_eval("return document.documentElement.scrollHeight");
  EXPECT_EQ(owned(first, "2", R"(["canvas-a"])"), height);
  EXPECT_EQ(visibility("canvas-a"), R"("hidden")");
  // Retiring an older lease only raises the retired mark.
  EXPECT_EQ(probe("retire-mask", R"({"lease":"1"})"), "true");
  EXPECT_EQ(visibility("canvas-a"), R"("hidden")");
  EXPECT_EQ(owned(first, "1", R"(["objects-a"])"), "null");
  // The installed lease reinstalls, replacing its sheet.
  EXPECT_EQ(owned(first, "2", R"(["objects-b"])"), height);
  EXPECT_EQ(visibility("canvas-a"), R"("visible")");
  EXPECT_EQ(visibility("objects-b"), R"("hidden")");
  EXPECT_EQ(owned(R"("00000000-0000-4000-8000-000000000000")", "3", "[]"), "null");
  EXPECT_EQ(thrown("retire-mask", R"({"lease":"two"})").substr(0, 9), R"("thrown: )");
  EXPECT_EQ(thrown("retire-mask", R"({"lease":2})").substr(0, 9), R"("thrown: )");
  // A pagehide the page makes up itself changes nothing.
  page_eval("dispatchEvent(new PageTransitionEvent('pagehide', {persisted: true})); return 1");
  EXPECT_EQ(probe("mask-document"), first);
  EXPECT_EQ(visibility("objects-b"), R"("hidden")");

  // A real trip through the back-forward cache: the sheet goes with the page, and the page comes
  // back as a new mask document.
  page_eval("window.cameBack = []; addEventListener('pageshow', (e) => window.cameBack.push(e.persisted)); return 1");
  page_eval("document.getElementById('away').click(); return 1");
  ASSERT_TRUE(wait([&] { return page_eval("return location.pathname") == R"("/about/")"; }));
  ready();
  page_eval("history.back(); return 1");
  ASSERT_TRUE(wait([&] { return page_eval("return location.pathname") == R"("/stage/")"; }));
  ASSERT_TRUE(wait([&] { return page_eval("return window.cameBack") == "[true]"; }))
      << "the stage page came back from the back-forward cache: " << page_eval("return window.cameBack");
  EXPECT_EQ(visibility("objects-b"), R"("visible")");
  const std::string second = probe("mask-document");
  ASSERT_EQ(second.size(), 38u) << second;
  EXPECT_NE(second, first);
  EXPECT_EQ(owned(first, "4", R"(["objects-a"])"), "null");
  // Lease 2 was installed when the page was hidden: it counts as retired.
  EXPECT_EQ(owned(second, "2", R"(["objects-a"])"), "null");
  EXPECT_EQ(owned(second, "4", R"(["objects-a"])"), height);
  EXPECT_EQ(visibility("objects-a"), R"("hidden")");
  EXPECT_EQ(probe("retire-mask", R"({"lease":"4"})"), "true");
  EXPECT_EQ(visibility("objects-a"), R"("visible")");
}

}  // namespace
}  // namespace qm::gui_test

// The selection script in the real engine: picks by real clicks, the ways an arm ends, island
// recognition on a page shaped like the Astro development server's, and class drafts on every
// rendered copy of a declaration. The script runs in its private world with every value passed as
// an argument, as the native runner runs it.
#include <gtest/gtest.h>

#include <string>

#include "frame/selection/observation.h"
#include "selection_harness.h"

namespace qm::selection_test {
namespace {

constexpr const char* kLease = "00112233445566778899aabbccddeeff";

// The page's own script records every click that reaches it.
constexpr const char* kHead = R"(<!doctype html><html><head><meta charset="utf-8"><style>
  body { margin: 0; font: 16px sans-serif; }
  .box, my-card { display: block; width: 320px; height: 28px; margin: 4px; background: #eee; }
  i.tiny { display: inline-block; width: 5px; height: 5px; margin: 1px; background: #999; }
</style><script>
  document.addEventListener('click', (e) => {
    document.body.dataset.clicks = String(Number(document.body.dataset.clicks || 0) + 1);
    document.body.dataset.last = e.target.dataset.t || e.target.id || e.target.localName;
  });
  document.addEventListener('keydown', (e) => { document.body.dataset.key = e.key; });
</script></head><body>)";

std::string page_of(const std::string& body) { return std::string(kHead) + body + "</body></html>"; }

// `levels` nested divs around a box: the box sits `levels + 2` levels below html.
std::string nested(int levels, const std::string& tag) {
  std::string open;
  std::string close;
  for (int i = 0; i < levels; ++i) {
    open += "<div>";
    close += "</div>";
  }
  return open + "<span class=\"box\" data-t=\"" + tag + "\">" + tag + "</span>" + close;
}

std::string document_id_of(const std::string& arm_reply) {
  const auto value = json::read(arm_reply);
  if (!value) return {};
  const auto checked = frame::selection::check_arm(*value);
  return checked ? *checked : std::string();
}

class SelectionScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness_.open()) GTEST_SKIP() << "no display";
  }

  // Arms the page; the document id.
  std::string arm(const std::string& url) {
    const auto id = document_id_of(harness_.run(url, "arm", kLease, ""));
    EXPECT_EQ(id.size(), 32u);
    return id;
  }

  std::string page(const std::string& body) { return harness_.page(body); }

  // Clicks an element and waits until the page's own listener saw that click.
  void click_passes(const std::string& t) {
    const std::string before = page("return document.body.dataset.clicks || '0'");
    ASSERT_TRUE(harness_.click("[data-t=\"" + t + "\"], #" + t)) << t;
    ASSERT_TRUE(SelectionHarness::pump_until([&] { return page("return document.body.dataset.clicks || '0'") != before; }))
        << t;
    EXPECT_EQ(page("return document.body.dataset.last"), "\"" + t + "\"");
  }

  // Clicks an element while a wait runs and answers the wait's reply.
  std::string pick(const Outcome& waiting, const std::string& selector) {
    EXPECT_TRUE(harness_.click(selector)) << selector;
    return SelectionHarness::finish(waiting);
  }

  // Arms, picks by a click and answers the checked observation; none when a step fails.
  std::optional<frame::selection::SelectionObservation> picked(const std::string& url, const std::string& selector) {
    document_id_ = arm(url);
    const Outcome waiting = harness_.start(url, "wait", kLease, document_id_);
    const auto reply = json::read(pick(waiting, selector));
    if (!reply) return std::nullopt;
    auto observation = frame::selection::check_pick(*reply, document_id_);
    if (!observation) return std::nullopt;
    return *observation;
  }

  SelectionHarness harness_;
  std::string document_id_;
};

// The input of a draft apply for an annotation.
std::string apply_input(const frame::draft::Annotation& annotation, const std::string& class_value, const std::string& css) {
  std::string out = R"({"draftId":"aaaabbbbccccddddeeeeffff00001111","annotation":)" + json::write(frame::draft::to_json(annotation)) +
                    R"(,"classValue":)";
  json::write_string(out, class_value);
  out += R"(,"css":)";
  json::write_string(out, css);
  return out + "}";
}

TEST_F(SelectionScript, ARealClickPicksTheElementAndOtherClicksPassToThePage) {
  harness_.add_page("/pick.html",
                    page_of(R"(<my-card id="custom">custom</my-card>
      <input id="secret" class="box" type="password" value="hunter2">
      <div class="box" contenteditable="true"><span data-t="editable">editable</span></div>
      <button id="buy" class="box btn astro-abcd1234" data-astro-source-file="/site/src/components/Buy.astro"
        data-astro-source-loc="12:5" onclick="document.body.dataset.bought = 'yes'">Buy now</button>)" +
                            nested(6, "deep8") + nested(5, "deep7")));
  const std::string url = harness_.load("/pick.html");
  ASSERT_FALSE(url.empty());
  const std::string document_id = arm(url);

  // Another URL, lease or revision finds nothing to wait for.
  EXPECT_EQ(harness_.run(url + "#x", "wait", kLease, document_id), "null");
  EXPECT_EQ(harness_.run(url, "wait", "ffeeddccbbaa99887766554433221100", document_id), "null");
  EXPECT_EQ(harness_.run(url, "wait", kLease, "0123456789abcdef0123456789abcdef"), "null");

  const Outcome waiting = harness_.start(url, "wait", kLease, document_id);
  // A custom element, a password input, editable content and an element too deep for a selector
  // are never picked: their clicks reach the page and the session keeps waiting.
  for (const char* t : {"custom", "secret", "editable", "deep8"}) {
    click_passes(t);
    EXPECT_FALSE(waiting->has_value()) << t;
  }
  const std::string deep = pick(waiting, "[data-t=deep7]");
  const auto deep_value = json::read(deep);
  ASSERT_TRUE(deep_value) << deep;
  const auto deep_pick = frame::selection::check_pick(*deep_value, document_id);
  ASSERT_TRUE(deep_pick) << deep << ": " << deep_pick.error();
  EXPECT_EQ(deep_pick->selector,
            "html > body:nth-of-type(1) > div:nth-of-type(3) > div:nth-of-type(1) > div:nth-of-type(1) > "
            "div:nth-of-type(1) > div:nth-of-type(1) > span:nth-of-type(1)");
  std::string finds = "return document.querySelector(";
  json::write_string(finds, deep_pick->selector);
  finds += ") === document.querySelector('[data-t=deep7]')";
  EXPECT_EQ(page(finds), "true");
  EXPECT_FALSE(deep_pick->annotation);
  EXPECT_EQ(page("return document.body.dataset.last"), "\"deep8\"");  // the picked click never reached the page

  // A new arm in the same document keeps its id; the button's pick carries everything.
  EXPECT_EQ(arm(url), document_id);
  const Outcome second = harness_.start(url, "wait", kLease, document_id);
  const std::string reply = pick(second, "#buy");
  const auto value = json::read(reply);
  ASSERT_TRUE(value) << reply;
  const auto observation = frame::selection::check_pick(*value, document_id);
  ASSERT_TRUE(observation) << reply << ": " << observation.error();
  EXPECT_EQ(observation->selector, "#buy");
  EXPECT_EQ(observation->element.tag_name, "button");
  EXPECT_EQ(observation->element.id, "buy");
  EXPECT_EQ(observation->element.classes, "box btn astro-abcd1234");
  EXPECT_FALSE(observation->element.input_type);
  EXPECT_EQ(observation->element.accessibility, (frame::selection::Accessibility{"button", "Buy now", true}));
  EXPECT_EQ(observation->annotation,
            (frame::draft::Annotation{"/site/src/components/Buy.astro", "12:5", "button", "box btn astro-abcd1234"}));
  const auto rect = json::read(page("const r = document.getElementById('buy').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]"));
  ASSERT_TRUE(rect);
  EXPECT_EQ(observation->bounds.x, rect->as_array()[0].to_number<double>());
  EXPECT_EQ(observation->bounds.y, rect->as_array()[1].to_number<double>());
  EXPECT_EQ(observation->bounds.width, rect->as_array()[2].to_number<double>());
  EXPECT_EQ(observation->bounds.height, rect->as_array()[3].to_number<double>());
  EXPECT_EQ(page("return document.body.dataset.bought ?? null"), "null");  // default and propagation stopped
  // A wait after the pick answers the same pick; the page world never sees the script's globals.
  EXPECT_EQ(harness_.run(url, "wait", kLease, document_id), reply);
  EXPECT_EQ(page("return [typeof quillmerePreviewSelection, typeof quillmerePreviewSelectionDocument]"),
            R"(["undefined","undefined"])");
}

TEST_F(SelectionScript, APageCannotPickOrEndAPickWithEventsOfItsOwn) {
  // The page's own script records how each click reached it: target, trusted, click count.
  harness_.add_page("/fake.html", page_of(R"(<button id="buy" class="box">Buy</button>
      <button id="keyed" class="box">Keyed</button><p id="real" class="box">real</p>
      <script>document.addEventListener('click', (e) => {
        (window.qmSeen = window.qmSeen || []).push([e.target.id, e.isTrusted, e.detail]); });</script>)"));
  const std::string url = harness_.load("/fake.html");
  ASSERT_FALSE(url.empty());
  const std::string document_id = arm(url);
  const Outcome waiting = harness_.start(url, "wait", kLease, document_id);

  // The page clicks for itself, through click() and with a click event of its own that claims one
  // press of the primary button, and presses an Escape of its own making. Its events are
  // dispatched at once: both clicks have reached the page's listener when the call returns.
  EXPECT_EQ(page("const buy = document.getElementById('buy'); buy.click();"
                 " buy.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, composed: true,"
                 " view: window, button: 0, detail: 1}));"
                 " document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}));"
                 " return window.qmSeen ?? null"),
            R"([["buy",false,0],["buy",false,1]])");
  // A trusted click that no press made: the keyboard's activation of a focused button.
  page("document.getElementById('keyed').focus(); return null");
  ASSERT_TRUE(harness_.key(GDK_KEY_Return));
  ASSERT_TRUE(SelectionHarness::pump_until(
      [&] { return waiting->has_value() || page("return window.qmSeen.length") == "3"; }));
  EXPECT_EQ(page("return window.qmSeen"), R"([["buy",false,0],["buy",false,1],["keyed",true,0]])");

  // None of them picked or ended the pick: the next real click is the pick.
  const std::string reply = pick(waiting, "#real");
  const auto value = json::read(reply);
  ASSERT_TRUE(value) << reply;
  const auto observation = frame::selection::check_pick(*value, document_id);
  ASSERT_TRUE(observation) << reply;
  EXPECT_EQ(observation->selector, "#real");
  EXPECT_EQ(page("return window.qmSeen.length"), "3");  // the picked click never reached the page
}

TEST_F(SelectionScript, EscapeThePickWindowAndPageHideEndTheArm) {
  harness_.add_page("/a.html", page_of(R"(<p class="box" data-t="a">a</p>)"));
  harness_.add_page("/b.html", page_of(R"(<p class="box" data-t="b">b</p>)"));
  const std::string url = harness_.load("/a.html");
  ASSERT_FALSE(url.empty());
  const std::string document_id = arm(url);

  // Escape finishes the pick with null; that wait retires the session, so nothing matches after.
  const Outcome waiting = harness_.start(url, "wait", kLease, document_id);
  ASSERT_TRUE(harness_.key(GDK_KEY_Escape));
  EXPECT_EQ(SelectionHarness::finish(waiting), "null");
  EXPECT_EQ(harness_.run(url, "verify", kLease, document_id), "false");
  EXPECT_EQ(harness_.in_selection_world("return typeof quillmerePreviewSelection"), "\"undefined\"");
  // Other keys pass.
  arm(url);
  const Outcome other_key = harness_.start(url, "wait", kLease, document_id);
  ASSERT_TRUE(harness_.key(GDK_KEY_a));
  ASSERT_TRUE(SelectionHarness::pump_until([&] { return page("return document.body.dataset.key ?? null") == "\"a\""; }));
  EXPECT_FALSE(other_key->has_value());
  EXPECT_EQ(harness_.run(url, "cancel", kLease, document_id), "null");
  EXPECT_EQ(SelectionHarness::finish(other_key), "null");

  // The 30-second pick window, on the world's own clock (faked here): its end finishes the pick.
  ASSERT_EQ(harness_.in_selection_world(
                "globalThis.qmTimers = []; globalThis.setTimeout = (f, ms) => globalThis.qmTimers.push([f, ms]);"
                " globalThis.clearTimeout = () => {}; return null"),
            "null");
  arm(url);
  const Outcome timed = harness_.start(url, "wait", kLease, document_id);
  EXPECT_EQ(harness_.in_selection_world("return qmTimers.map((t) => t[1])"), "[30000]");
  EXPECT_FALSE(timed->has_value());
  harness_.in_selection_world("qmTimers[0][0](); return null");
  EXPECT_EQ(SelectionHarness::finish(timed), "null");

  // Leaving the page retires the session: the pending wait ends with null.
  arm(url);
  const Outcome leaving = harness_.start(url, "wait", kLease, document_id);
  const std::string next = harness_.load("/b.html");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(SelectionHarness::finish(leaving), "null");
  // The new document has its own id and no session.
  EXPECT_EQ(harness_.run(next, "wait", kLease, document_id), "null");
  EXPECT_NE(arm(next), document_id);
}

// An island as the Astro development server writes it, between component-call markers.
constexpr const char* kIslandPage = R"(
  <!--qm-component:start:Q291bnRlcg==--><p class="box">first counter</p><!--qm-component:end:Q291bnRlcg==-->
  <!--qm-component:start:UGFnZQ==--><main>
  <!--qm-component:start:Q291bnRlcg==-->
  <astro-island uid="Z2mKx1" prefix="r1" component-url="/src/components/Counter.jsx" component-export="default"
    renderer-url="/node_modules/@astrojs/react/client.js?v=1" props="{&quot;start&quot;:[0,0]}" ssr client="visible"
    opts="{&quot;name&quot;:&quot;Counter&quot;,&quot;value&quot;:true}" await-children>
    <div class="box"><button data-t="count" class="box">Count 0</button></div>
    <form><button type="button" data-t="in-form" class="box">Send</button></form>
  </astro-island>
  <!--qm-component:end:Q291bnRlcg==-->
  <form><label id="form-label">Form label</label></form>
  <astro-island uid="Z2mKx2" component-url="/src/components/Other.jsx" client="load">
    <button data-t="labelled" class="box" aria-labelledby="form-label">Labelled</button>
    <button data-t="ready" class="box">Ready</button>
  </astro-island>
  </main><!--qm-component:end:UGFnZQ==-->)";

TEST_F(SelectionScript, RecognizeFindsTheIslandItsDirectiveAndItsMarker) {
  harness_.add_page("/island.html", page_of(kIslandPage));
  const std::string url = harness_.load("/island.html");
  ASSERT_FALSE(url.empty());
  const std::string viewport = page("return {width: innerWidth, height: innerHeight}");

  const auto recognise = [&](const std::string& t) {
    const std::string document_id = arm(url);
    const Outcome waiting = harness_.start(url, "wait", kLease, document_id);
    const std::string picked = pick(waiting, "[data-t=" + t + "]");
    EXPECT_NE(picked.find("documentId"), std::string::npos) << t << ": " << picked;
    EXPECT_EQ(harness_.run(url, "recognize", "ffeeddccbbaa99887766554433221100", document_id), "null");
    return harness_.run(url, "recognize", kLease, document_id);
  };
  EXPECT_EQ(recognise("count"), R"({"hydration":{"directive":"visible","status":"pending"},)"
                                R"("marker":{"instances":2,"occurrence":1,"token":"Q291bnRlcg=="},"viewport":)" +
                                    viewport + "}");
  // The second island: ready, and inside the page's marker pair only.
  EXPECT_EQ(recognise("ready"), R"({"hydration":{"directive":"load","status":"ready"},)"
                                R"("marker":{"instances":1,"occurrence":0,"token":"UGFnZQ=="},"viewport":)" +
                                    viewport + "}");
  // Inside a form, or named by an element inside one: private, never described.
  EXPECT_EQ(recognise("in-form"), "null");
  EXPECT_EQ(recognise("labelled"), "null");
}

// Three rendered copies of one declaration, and 129 of another.
std::string drafts_page() {
  std::string tiny;
  for (int i = 0; i < 129; ++i) {
    tiny += R"(<i class="tiny" data-t="tiny)" + std::to_string(i) +
            R"(" data-astro-source-file="/site/src/components/Dot.astro" data-astro-source-loc="2:1"></i>)";
  }
  const std::string card = R"(class="box card astro-abcd1234" data-astro-source-file="/site/src/components/Card.astro" data-astro-source-loc="3:1")";
  return page_of("<p " + card + R"( data-t="card1">one</p><section><p )" + card + R"( data-t="card2">two</p></section><p )" +
                 card + R"( data-t="card3">three</p><p class="box" data-t="plain">plain</p><div>)" + tiny + "</div>");
}

TEST_F(SelectionScript, ADraftReachesEveryRenderedCopyAndClearingRemovesIt) {
  harness_.add_page("/drafts.html", drafts_page());
  const std::string url = harness_.load("/drafts.html");
  ASSERT_FALSE(url.empty());
  const auto observation = picked(url, "[data-t=card2]");
  ASSERT_TRUE(observation && observation->annotation);
  const std::string document_id = document_id_;
  const std::string annotation = json::write(frame::draft::to_json(*observation->annotation));
  const std::string apply = apply_input(*observation->annotation, "box card-new", ".card-new { color: rgb(1, 2, 3); }");
  const auto run = [&](const std::string& operation, const std::string& input = "null") {
    return harness_.run(url, operation, kLease, document_id, input);
  };
  const std::string copies =
      "return [...document.querySelectorAll('[data-t^=card]')].map((e) => [e.className,"
      " e.getAttribute('data-quillmere-class-draft') !== null, getComputedStyle(e).color])";

  EXPECT_EQ(run("verify"), "true");
  EXPECT_EQ(run("draft-clear"), "true");  // no draft: nothing to do
  EXPECT_EQ(run("draft-apply", apply), R"({"instances":3})");
  EXPECT_EQ(page(copies), R"j([["box card-new astro-abcd1234",true,"rgb(1, 2, 3)"],)j"
                          R"j(["box card-new astro-abcd1234",true,"rgb(1, 2, 3)"],)j"
                          R"j(["box card-new astro-abcd1234",true,"rgb(1, 2, 3)"]])j");
  EXPECT_EQ(page("const m = [...document.querySelectorAll('[data-quillmere-class-draft]')].map((e) => "
                 "e.getAttribute('data-quillmere-class-draft')); return new Set(m).size === 1 && m.length"),
            "3");
  EXPECT_EQ(run("draft-verify", R"({"draftId":"aaaabbbbccccddddeeeeffff00001111"})"), "true");
  EXPECT_EQ(run("draft-verify", R"({"draftId":"aaaabbbbccccddddeeeeffff00002222"})"), "false");
  EXPECT_EQ(run("verify"), "false");    // a draft is active
  EXPECT_EQ(run("recognize"), "null");  // likewise
  EXPECT_EQ(run("draft-apply", apply), R"({"status":"stale"})");

  // The page changes one copy: the draft is no longer intact, and clearing leaves that copy's
  // classes alone while taking its marker.
  page("document.querySelector('[data-t=card3]').className = 'changed'; return null");
  EXPECT_EQ(run("draft-verify", R"({"draftId":"aaaabbbbccccddddeeeeffff00001111"})"), "false");
  EXPECT_EQ(run("draft-clear"), "true");
  EXPECT_EQ(page(copies), R"j([["box card astro-abcd1234",false,"rgb(0, 0, 0)"],)j"
                          R"j(["box card astro-abcd1234",false,"rgb(0, 0, 0)"],)j"
                          R"j(["changed",false,"rgb(0, 0, 0)"]])j");
  EXPECT_EQ(page("return document.adoptedStyleSheets.length"), "0");

  // Copies that disagree are refused, and so is a page that uses the marker attribute itself.
  EXPECT_EQ(run("draft-apply", apply), R"({"status":"mixed-instances"})");
  page("document.querySelector('[data-t=card3]').className = 'box card astro-abcd1234'; return null");
  page("document.querySelector('[data-t=plain]').setAttribute('data-quillmere-class-draft', ''); return null");
  EXPECT_EQ(run("draft-apply", apply), R"({"status":"reserved-marker"})");
  page("document.querySelector('[data-t=plain]').removeAttribute('data-quillmere-class-draft'); return null");

  // Reconcile: the same declaration, as many copies, the same authored classes and no marker.
  std::string reconcile = R"({"annotation":)" + annotation + R"(,"selector":)";
  json::write_string(reconcile, observation->selector);
  const auto with_instances = [&](int n) { return reconcile + R"(,"instances":)" + std::to_string(n) + "}"; };
  EXPECT_EQ(run("draft-reconcile", with_instances(3)), "true");
  EXPECT_EQ(run("draft-reconcile", with_instances(2)), "false");
  page("document.querySelector('[data-t=card1]').setAttribute('data-quillmere-class-draft', 'x'); return null");
  EXPECT_EQ(run("draft-reconcile", with_instances(3)), "false");
  page("document.querySelector('[data-t=card1]').removeAttribute('data-quillmere-class-draft'); return null");
  page("document.querySelector('[data-t=card1]').className = 'card box astro-zzzz9999'; return null");
  EXPECT_EQ(run("draft-reconcile", with_instances(3)), "false");  // authored classes in another order

  // A declaration rendered 129 times is too many to draft.
  const auto tiny = picked(url, "[data-t=tiny5]");
  ASSERT_TRUE(tiny && tiny->annotation);
  const std::string tiny_apply = apply_input(*tiny->annotation, "x", "");
  EXPECT_EQ(run("draft-apply", tiny_apply), R"({"status":"too-many-instances"})");
}

}  // namespace
}  // namespace qm::selection_test

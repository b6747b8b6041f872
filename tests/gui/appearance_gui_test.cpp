// The appearance program in the real engine, on pages of the Astro test site read by a passive
// reader, and the platform's appearance read end to end: component calls by their markers, what an
// observation leaves out, frozen icons, cleaned icon markup, the page's own sheets, and each bound
// just under and just over.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "gtk/passive_page.h"
#include "passive_fixture.h"
#include "passive_site.h"
#include "qm/appearance.h"
#include "shell/assets.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using gtk::QuillmerePassivePage;
using Step = std::variant<int, const char*>;

const std::string kRevision(64, 'a');
constexpr const char* kPanel = "/site/src/components/Panel.astro";

// The member reached by a path of keys and indices; nullptr where there is none.
const json::Value* at(const json::Value& from, std::initializer_list<Step> path) {
  // Walks from `from` one step at a time: an int step indexes into an array and a string step
  // looks up a key in an object.
  const json::Value* v = &from;
  for (const Step& step : path) {
    if (const auto* index = std::get_if<int>(&step)) {
      // A step that doesn't fit the value's kind, or an index that is negative or past the end,
      // ends the walk with nullptr rather than throwing, so tests can compare an absent member
      // against nullptr; for example, path {3} on a two-element array gives nullptr.
      if (!v->is_array() || *index < 0 || std::size_t(*index) >= v->get_array().size()) return nullptr;
      v = &v->get_array()[std::size_t(*index)];
    } else {
      if (!v->is_object()) return nullptr;
      v = v->get_object().if_contains(std::get<const char*>(step));
      if (v == nullptr) return nullptr;
    }
  }
  // An empty path gives back `from` itself.
  return v;
}

// Expectations compare serialised JSON text: a string comes back with its quotes ("\"p\""), an
// empty object as "{}", and a missing member as "(none)", which no JSON text equals.
std::string text_at(const json::Value& from, std::initializer_list<Step> path) {
  const json::Value* v = at(from, path);
  return v != nullptr ? json::write(*v) : "(none)";
}

// What one read gave: the observation, or why there is none.
struct Observed {
  // Set only when the program's answer parsed, and then `failure` stays empty.
  std::optional<json::Value> value;
  // One of the short reasons set in `read` ("prepare failed", "threw", "not JSON", "no answer"),
  // or the message passed to the page's open-failure callback.
  std::string failure;
};

class AppearanceGui : public PassiveSiteGui {
 protected:

  // Reads `path` with the appearance program. `prepare` runs first in a world of the test's own
  // (the page's own scripts stay off): it may change the page, and answers the input as JSON text.
  Observed read(std::string_view path, const std::string& prepare) {
    // Filled by whichever callback ends the read; the callbacks capture it by reference and the
    // wait below polls it.
    std::optional<Observed> out;
    // The embedded program text, copied into the callbacks by value.
    const std::string program(shell::embedded_text("/page-scripts/appearance.js"));
    // The page opens at the test site's URL and origin with the appearance viewport size; the
    // first callback runs with the opened page, the second with a message if opening fails.
    QuillmerePassivePage::open(
        {url(path), site_->origin(), std::nullopt, std::nullopt, QM_APPEARANCE_VIEWPORT_WIDTH,
         QM_APPEARANCE_VIEWPORT_HEIGHT},
        [&, program](const std::shared_ptr<QuillmerePassivePage>& page) {
          // First run: the prepare body in the test's own world with no arguments. The outcome is
          // ignored; only the shape of the answer is checked.
          page->run("Quillmere Test World", prepare, nullptr, [&, page, program](page_call::Outcome, const char* input) {
            // A null answer becomes a failed Result, so it is handled like unparsable text.
            const auto text = input ? json::read(input) : Result<json::Value>(fail(std::string()));
            // The prepare body must answer a JSON string, which is why every prepare body ends in
            // JSON.stringify; anything else stops the read here and the page is retired.
            if (!text || !text->is_string()) {
              out = Observed{std::nullopt, "prepare failed"};
              return (void)page->retire();
            }
            // Builds an a{sv} dictionary of two strings: "expected" takes the page's target and
            // "input" the text the prepare body returned.
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(page->target().c_str()));
            g_variant_builder_add(&arguments, "{sv}", "input", g_variant_new_string(std::string(text->get_string()).c_str()));
            // Second run: the appearance program in QM_APPEARANCE_WORLD, a different world from
            // the prepare body's, with the finished dictionary as its arguments.
            page->run(QM_APPEARANCE_WORLD, program, g_variant_builder_end(&arguments),
                      [&, page](page_call::Outcome outcome, const char* result) {
                        const auto answer = result ? json::read(result) : Result<json::Value>(fail(std::string()));
                        // Anything but a value outcome that reads as a JSON string counts as
                        // "threw", including a program that answers a bare number.
                        if (outcome != page_call::Outcome::value || !answer || !answer->is_string()) {
                          out = Observed{std::nullopt, "threw"};
                        } else {
                          // The answer is JSON twice over: the outer string's contents are parsed
                          // again, and contents that don't parse give "not JSON".
                          auto value = json::read(answer->get_string());
                          out = value ? Observed{std::move(*value), ""} : Observed{std::nullopt, "not JSON"};
                        }
                        // Retired on every path, so no page outlives the read.
                        page->retire();
                      });
          });
        },
        [&](const char* message) { out = Observed{std::nullopt, message}; });
    // Waits until a callback has filled `out`; if pump_for returns false the expectation fails,
    // and the fallback below still gives a defined result.
    EXPECT_TRUE(pump_for([&] { return out.has_value(); }));
    return out.value_or(Observed{std::nullopt, "no answer"});
  }

  // The JSON answer of `body` run in a world of the test's own on `path`.
  std::string evaluate(std::string_view path, const std::string& body) {
    // Same open as `read` but only one run, with no appearance program; the body's raw JSON answer
    // is returned.
    std::optional<std::string> out;
    QuillmerePassivePage::open(
        {url(path), site_->origin(), std::nullopt, std::nullopt, QM_APPEARANCE_VIEWPORT_WIDTH,
         QM_APPEARANCE_VIEWPORT_HEIGHT},
        [&](const std::shared_ptr<QuillmerePassivePage>& page) {
          page->run("Quillmere Test World", body, nullptr, [&, page](page_call::Outcome, const char* json) {
            // A null answer becomes the text "null" and an open failure is prefixed with "failed:
            // ", so a caller that parses the result as JSON gets no object.
            out = json ? json : "null";
            page->retire();
          });
        },
        [&](const char* message) { out = std::string("failed: ") + message; });
    EXPECT_TRUE(pump_for([&] { return out.has_value(); }));
    // An empty string if no callback answered.
    return out.value_or("");
  }
};

// A prepare body whose input asks for the element found by `selector`, by its own annotation.
std::string element_input(std::string_view selector, bool styles, std::string_view extra = "") {
  // `extra` runs first so it can change the page before the element is read. The selector goes in
  // as a JSON string literal so quotes in it can't break the script, and the single locator is
  // built from the element's data-astro-source-file and data-astro-source-loc attributes plus its
  // localName.
  return std::string(extra) + "const e = document.querySelector(" + json::write(json::String(selector)) + ");" +
         "return JSON.stringify({locators: [{file: e.getAttribute('data-astro-source-file'), location: "
         "e.getAttribute('data-astro-source-loc'), tag: e.localName}], styles: " + (styles ? "true" : "false") + "});";
}

std::string component_locator(std::string_view location, std::string_view file = kPanel) {
  // One component locator: tag "@component", kRevision, and the given location and file (kPanel by
  // default).
  return json::write(json::Object{{"file", file}, {"location", location}, {"tag", "@component"}, {"revision", kRevision}});
}

TEST_F(AppearanceGui, ComponentCallsAreFoundByTheirMarkers) {
  // The answer holds one array of roots per locator, in locator order, so below index 0 is
  // Panel:1, 1 is Panel:6, 2 is Panel:7, 3 to 6 are Panel:2 to Panel:5, and 7 is the Other.astro
  // locator.
  const std::vector<std::string> locations = {"component:Panel:1", "component:Panel:6", "component:Panel:7",
                                              "component:Panel:2", "component:Panel:3", "component:Panel:4",
                                              "component:Panel:5"};
  std::string locators;
  // Joins the locators with commas, the first without a leading one.
  for (const auto& l : locations) locators += (locators.empty() ? "" : ",") + component_locator(l);
  locators += "," + component_locator("component:Panel:9", "/site/src/components/Other.astro");
  const auto observed =
      read("/appearance/", "return JSON.stringify({locators: [" + locators + "], styles: false});");
  ASSERT_TRUE(observed.value) << observed.failure;
  const json::Value& roots = *observed.value;
  // With styles false the answer is the bare array of root lists, eight here, one per locator.
  ASSERT_EQ(roots.get_array().size(), 8u);
  // The outer call: its nodes between the markers, the nested call's markers skipped.
  EXPECT_EQ(text_at(roots, {0, 0, "tag"}), "\"@component\"");
  EXPECT_EQ(text_at(roots, {0, 0, "location"}), "\"component:Panel:1\"");
  EXPECT_EQ(text_at(roots, {0, 0, "revision"}), "\"" + kRevision + "\"");
  EXPECT_EQ(text_at(roots, {0, 0, "attributes"}), "{}");
  EXPECT_EQ(text_at(roots, {0, 0, "children", 0, "tag"}), "\"p\"");
  // The expected text fixes member order and every default of a plain element inside a call: empty
  // file and location, no attributes, both flags false.
  EXPECT_EQ(text_at(roots, {0, 0, "children", 1, "children"}), R"(["two ",{"tag":"b","file":"","location":"","attributes":{},"children":["nested"],"unsupported":false,"omittedDataAttributes":false}])");
  EXPECT_EQ(text_at(roots, {1, 0, "children", 0, "tag"}), "\"b\"");  // the nested call on its own
  // Index 2 is Panel:7.
  EXPECT_EQ(roots.get_array()[2].get_array().size(), 2u);           // two calls at one location
  EXPECT_EQ(text_at(roots, {2, 1, "children", 0, "children"}), R"(["second"])");
  EXPECT_EQ(text_at(roots, {3}), "[]");  // an end without a start
  EXPECT_EQ(text_at(roots, {4}), "[]");  // a start left open
  EXPECT_EQ(text_at(roots, {5}), "[]");  // a start under another parent
  // Its file and revision are on the page, but this call rendered no markers.
  EXPECT_EQ(text_at(roots, {6}), R"([{"tag":"@component","file":"/site/src/components/Panel.astro","location":"component:Panel:5","revision":")" +
                                     kRevision + R"(","attributes":{},"children":[]}])");
  // The Other.astro locator at index 7 gets no roots.
  EXPECT_EQ(text_at(roots, {7}), "[]");
}

TEST_F(AppearanceGui, AnObservationKeepsSafeAttributesAndFlagsWhatItLeavesOut) {
  // With styles true the answer is an object holding "roots" and "pageStyles" instead of the bare
  // array.
  const auto observed = read("/appearance/", element_input("#observed", true));
  ASSERT_TRUE(observed.value) << observed.failure;
  const json::Value& main = *at(*observed.value, {"roots", 0, 0});
  EXPECT_EQ(text_at(main, {"tag"}), "\"main\"");
  std::vector<std::string> tags;
  // Text nodes appear in `children` as plain strings and are skipped; only element objects are
  // counted.
  for (const auto& child : at(main, {"children"})->get_array()) {
    if (child.is_object()) tags.push_back(std::string(child.get_object().at("tag").get_string()));
  }
  // Scripts, styles, templates, frames and hidden or password inputs are left out.
  EXPECT_EQ(tags, (std::vector<std::string>{"h1", "p", "input", "img", "div", "div", "my-element", "section", "div",
                                            "div", "div"}));
  // Filtered the same way as `tags`, so elements[i] lines up with tags[i].
  std::vector<json::Value> elements;
  for (const auto& c : at(main, {"children"})->get_array()) {
    if (c.is_object()) elements.push_back(c);
  }
  const json::Value& h1 = elements[0];
  EXPECT_EQ(text_at(h1, {"attributes", "title"}), "\"Heading\"");
  EXPECT_EQ(text_at(h1, {"attributes", "aria-level"}), "\"1\"");
  EXPECT_EQ(at(h1, {"attributes", "data-tone"}), nullptr);
  EXPECT_EQ(text_at(h1, {"omittedDataAttributes"}), "true");  // the page's CSS selects on data-tone
  const json::Value& p = elements[1];
  EXPECT_EQ(at(p, {"attributes", "onclick"}), nullptr);
  EXPECT_EQ(text_at(p, {"omittedDataAttributes"}), "false");  // nothing selects on data-note
  EXPECT_EQ(text_at(elements[2], {"attributes", "placeholder"}), "\"Name\"");
  EXPECT_EQ(text_at(elements[3], {"attributes", "src"}), "\"" + url("/pixel.png") + "\"");
  // elements[4] and elements[5] are the first two divs in `tags`.
  EXPECT_EQ(text_at(elements[4], {"children"}), "[]");  // deferred
  EXPECT_EQ(text_at(elements[5], {"children", 0, "tag"}), "\"p\"");  // hidden until found is not deferred
  EXPECT_EQ(text_at(elements[6], {"unsupported"}), "true");
  EXPECT_EQ(text_at(elements[7], {"unsupported"}), "true");
  EXPECT_EQ(text_at(h1, {"unsupported"}), "false");
  // The open swatch's scoped style selects on its state; the closed one needs only its scope.
  const json::Value& open = elements[8];
  const json::Value& closed = elements[9];
  EXPECT_EQ(text_at(open, {"omittedDataAttributes"}), "true");
  EXPECT_EQ(text_at(closed, {"omittedDataAttributes"}), "false");
  const json::Value* scopes = at(*observed.value, {"pageStyles", "scopes"});
  ASSERT_NE(scopes, nullptr);
  const json::Value* required = at(closed, {"requiredScopes"});
  ASSERT_NE(required, nullptr) << json::write(closed);
  // requiredScopes holds indices into pageStyles.scopes; the first one picks the scope that the
  // closed swatch needs.
  const int index = required->get_array()[0].to_number<int>();
  EXPECT_TRUE(text_at(*scopes, {index, "file"}).ends_with("/components/Swatch.astro\""));
  EXPECT_TRUE(text_at(*scopes, {index, "tokens", 0}).starts_with("\"data-astro-cid-"));

  // Only this origin's sheets: the inline ones and Astro's, never the data URL or the other origin's.
  const json::Value* sheets = at(*observed.value, {"pageStyles", "stylesheets"});
  ASSERT_NE(sheets, nullptr);
  bool swatch_style = false;
  for (const auto& sheet : sheets->get_array()) {
    const auto href = text_at(sheet, {"href"});
    // An inline sheet has a null href; a linked sheet must start with the site's origin followed
    // by a slash.
    EXPECT_TRUE(href == "null" || href.starts_with("\"" + site_->origin() + "/")) << href;
    // Each kept sheet's text is searched for two colours: rgb(1, 2, 3) must be absent from all of
    // them, and rgb(200, 0, 0) present in at least one.
    EXPECT_EQ(text_at(sheet, {"text"}).find("rgb(1, 2, 3)"), std::string::npos);
    swatch_style = swatch_style || text_at(sheet, {"text"}).find("rgb(200, 0, 0)") != std::string::npos;
  }
  EXPECT_TRUE(swatch_style);
}

TEST_F(AppearanceGui, IconsAreFrozenOrColouredAndTheirMarkupReachesNothingOutside) {
  // The reader's parser already drops script links from markup with the page's scripts off; links
  // set through the document are the ones an icon's markup must still lose.
  const auto observed = read(
      "/appearance/", element_input("#icons", false,
                                    "const [a, b] = document.querySelectorAll('#linked a');"
                                    "a.setAttribute('href', 'javascript:alert(7)');"
                                    "b.setAttributeNS('http://www.w3.org/1999/xlink', 'xlink:href', 'javascript:alert(8)');"
                                    "document.querySelector('#linked rect').setAttribute('onclick', 'alert(9)');"));
  ASSERT_TRUE(observed.value) << observed.failure;
  // Styles are off here, so the answer is the bare array and [0][0] is the #icons element.
  const json::Value& icons = *at(*observed.value, {0, 0, "children"});
  std::vector<json::Value> svgs;
  for (const auto& c : icons.get_array()) {
    if (c.is_object()) svgs.push_back(c);
  }
  // Exactly three svg children are expected: frozen, loose and linked, in that order.
  ASSERT_EQ(svgs.size(), 3u);
  const json::Value& frozen = svgs[0];
  // The frozen icon has no omittedDataAttributes member at all. Its fill and stroke appear as
  // attributes with no style attribute, and its children array is empty, so the icon is carried
  // only in `svg`.
  EXPECT_EQ(text_at(frozen, {"svgIcon"}), "true");
  EXPECT_EQ(at(frozen, {"omittedDataAttributes"}), nullptr);
  const std::string frozen_markup(at(frozen, {"svg"})->get_string());
  EXPECT_NE(frozen_markup.find(R"x(fill="rgb(0, 128, 0)")x"), std::string::npos) << frozen_markup;
  EXPECT_NE(frozen_markup.find(R"(stroke="none")"), std::string::npos) << frozen_markup;
  EXPECT_EQ(frozen_markup.find("style="), std::string::npos) << frozen_markup;
  EXPECT_EQ(text_at(frozen, {"children"}), "[]");

  const json::Value& loose = svgs[1];
  // Not frozen, yet its markup still has its fill as rgb(0, 0, 255) and no currentColor left in
  // it.
  EXPECT_EQ(text_at(loose, {"svgIcon"}), "false");
  const std::string loose_markup(at(loose, {"svg"})->get_string());
  EXPECT_NE(loose_markup.find(R"x(fill="rgb(0, 0, 255)")x"), std::string::npos) << loose_markup;
  EXPECT_EQ(loose_markup.find("currentColor"), std::string::npos);

  const std::string linked(at(svgs[2], {"svg"})->get_string());
  // Every substring in the first list must be missing from the linked icon's markup, and every one
  // in the second list present. References inside the icon (#gradient), opacity animation, use and
  // image survive; script links, the outside hosts, href animation, set, script, foreignObject,
  // handlers, class and data attributes do not.
  for (const char* gone : {"javascript:", "127.0.0.2", "example.com", "<animate attributeName=\"href\"", "<set",
                           "<script", "foreignObject", "onclick", "class=", "data-x"}) {
    EXPECT_EQ(linked.find(gone), std::string::npos) << gone << " in " << linked;
  }
  for (const char* kept : {"href=\"#gradient\"", "url(#gradient)", "<animate attributeName=\"opacity\"", "<use", "<image"}) {
    EXPECT_NE(linked.find(kept), std::string::npos) << kept << " not in " << linked;
  }
}

// Each bound of the program, built exactly on the bare page: the body that builds it, given the
// number past or at the bound, and what the program does when the bound is passed.
struct Bound {
  // Printed with each failing expectation.
  const char* name;
  const char* build;  // a prepare body that uses `n` and `limit`, then returns the input text
  // The largest n that still holds; the test runs n = limit and n = limit + 1.
  int limit;
  bool throws;        // passing it fails the program; otherwise it only makes pageStyles null
};

// Removes every style and link element and every style attribute, so the sheet counts and sizes
// cover only what a build body adds. It empties #bounds and annotates it as /b/Box.astro at 1:1 so
// that input()'s first locator finds it. `sized` measures the cssText of a one-x rule and
// subtracts 1 to get the fixed part; if that cssText is 14 characters long, base is 13 and
// sized(20) writes 7 x's, for 20 characters.
constexpr const char* kClean =
    "for (const s of document.querySelectorAll('style, link')) s.remove();"
    "for (const e of document.querySelectorAll('[style]')) e.removeAttribute('style');"
    "const box = document.querySelector('#bounds'); box.replaceChildren();"
    "box.setAttribute('data-astro-source-file', '/b/Box.astro'); box.setAttribute('data-astro-source-loc', '1:1');"
    "const input = (styles, extra = []) => JSON.stringify({locators: [{file: '/b/Box.astro', location: '1:1', tag: 'div'}, ...extra], styles});"
    "const style = (text) => { const s = document.createElement('style'); s.textContent = text; document.head.append(s); return s; };"
    // A rule whose text is exactly `length` characters long.
    "const sized = (length) => { const s = style('.a { --p: x; }'); const base = s.sheet.cssRules[0].cssText.length - 1;"
    "  s.textContent = '.a { --p: ' + 'x'.repeat(length - base) + '; }'; return s; };";

// Where the page already has some of what is counted (comments, annotated elements), the build
// body counts those first, so n is the total and not the number added. Observed nodes are the box
// plus n - 1 children. Depth is the box plus a chain of n - 1 children. Component output removes
// the box and puts n elements between a start comment and an end comment, each carrying the base64
// of the same file, location and revision JSON.
const Bound kBounds[] = {
    {"observed nodes", "for (let i = 1; i < n; i++) box.append(document.createElement('i')); return input(false);", 6000, true},
    {"depth", "let e = box; for (let i = 0; i < n - 1; i++) { const c = document.createElement('i'); e.append(c); e = c; } return input(false);", 33, true},
    {"comments",
     "const have = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT); let c = 0; while (have.nextNode()) c++;"
     "for (let i = c; i < n; i++) box.append(document.createComment('c'));"
     "return input(false, [{file: '/b/P.astro', location: 'component:P:1', tag: '@component', revision: 'a'.repeat(64)}]);",
     8192, true},
    {"component output",
     "const t = btoa(JSON.stringify({file: '/b/P.astro', location: 'component:P:1', revision: 'a'.repeat(64)}));"
     "box.remove(); document.body.append(document.createComment('qm-component:start:' + t));"
     "for (let i = 0; i < n; i++) document.body.append(document.createElement('i'));"
     "document.body.append(document.createComment('qm-component:end:' + t));"
     "return JSON.stringify({locators: [{file: '/b/P.astro', location: 'component:P:1', tag: '@component', revision: 'a'.repeat(64)}], styles: false});",
     6000, true},
    {"sheets", "for (let i = 0; i < n; i++) style('.s' + i + ' { color: red; }'); return input(true);", 64, false},
    {"sheet bytes", "sized(n); return input(true);", 524288, false},
    {"scoped elements",
     "style('.astro-abcdefgh { color: red; }'); const holder = document.createElement('div'); document.body.append(holder);"
     "const have = document.querySelectorAll('[data-astro-source-file][data-astro-source-loc]').length;"
     "for (let i = have; i < n; i++) { const e = document.createElement('i');"
     "e.setAttribute('data-astro-source-file', '/b/I.astro'); e.setAttribute('data-astro-source-loc', '1:' + i); holder.append(e); }"
     "return input(true);",
     6000, false},
};

TEST_F(AppearanceGui, EachBoundHoldsJustUnderAndFailsJustOver) {
  // `n` is declared before the build body, which reads it along with kClean's helpers.
  for (const Bound& bound : kBounds) {
    for (const int n : {bound.limit, bound.limit + 1}) {
      const std::string prepare = std::string(kClean) + "const n = " + std::to_string(n) + ";" + bound.build;
      const auto observed = read("/appearance/bare", prepare);
      // True only for limit + 1.
      const bool passed = n > bound.limit;
      // For a throwing bound the value must be there only at the limit, and then with no failure
      // text. For the others an observation always comes back, with pageStyles null only over the
      // bound and the roots still present.
      if (bound.throws) {
        EXPECT_EQ(observed.value.has_value(), !passed) << bound.name << " " << n << " " << observed.failure;
        if (!passed) {
          EXPECT_EQ(observed.failure, "") << bound.name;
        }
      } else {
        ASSERT_TRUE(observed.value) << bound.name << " " << n << " " << observed.failure;
        EXPECT_EQ(at(*observed.value, {"pageStyles"})->is_null(), passed) << bound.name << " " << n;
        EXPECT_NE(at(*observed.value, {"roots", 0, 0}), nullptr) << bound.name;  // the roots are still given
      }
    }
  }
}

TEST_F(AppearanceGui, TheStyleInventoryAndTheIconMarkupHoldJustUnderTheirBounds) {
  // A data attribute that no CSS names: left out without a flag while the inventory is usable.
  const std::string probe = "box.setAttribute('data-probe', '');";
  const struct {
    const char* name;
    std::string build;
    int limit;
  } cases[] = {
      {"inventory items", "style(Array.from({length: n - 1}, (_, i) => '.r' + i + ' { color: red; }').join('\\n'));", 16000},
      {"inventory characters", "sized(n);", 2000000},
  };
  for (const auto& c : cases) {
    for (const int n : {c.limit, c.limit + 1}) {
      const auto observed = read("/appearance/bare", std::string(kClean) + "const n = " + std::to_string(n) + ";" +
                                                         probe + c.build + "return input(false);");
      ASSERT_TRUE(observed.value) << c.name << " " << observed.failure;
      // Styles are off, so [0][0] is the box itself.
      EXPECT_EQ(text_at(*observed.value, {0, 0, "omittedDataAttributes"}), n > c.limit ? "true" : "false")
          << c.name << " " << n;
    }
  }
  // The icon-markup bound: 262144 characters of svg markup are kept and one more drops `svg`,
  // while the read itself still succeeds.
  for (const int n : {262144, 262145}) {
    // outerHTML is measured with the desc still empty, and the text fills the rest, so the whole
    // svg serialises to exactly n characters.
    const std::string build =
        "const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg'); box.append(svg);"
        "const desc = document.createElementNS('http://www.w3.org/2000/svg', 'desc'); svg.append(desc);"
        "desc.textContent = 'x'.repeat(n - svg.outerHTML.length);";
    const auto observed = read("/appearance/bare", std::string(kClean) + "const n = " + std::to_string(n) + ";" +
                                                       build + "return input(false);");
    ASSERT_TRUE(observed.value) << observed.failure;
    // The box's first child is the svg.
    const json::Value* markup = at(*observed.value, {0, 0, "children", 0, "svg"});
    EXPECT_EQ(markup != nullptr, n == 262144) << n;
    if (markup) {
      EXPECT_EQ(markup->get_string().size(), 262144u);
    }
  }
}

// --- the platform's read, end to end ---

struct Heard {
  // Holds the callback's result text, if any.
  std::optional<std::string> result;
  // Holds the failure sentence, if any.
  std::optional<std::string> failure;
  // How many times the callback ran; each read must call it exactly once.
  int calls = 0;
};

// A C-style callback that gets back the Heard passed as `context`. Either text may be null, and
// only the non-null ones are stored.
void heard(void* context, const char* result, const char* failure) {
  // Recovers the Heard given as &h to qm_observe_appearance.
  auto* h = static_cast<Heard*>(context);
  ++h->calls;
  if (result) h->result = result;
  if (failure) h->failure = failure;
}

TEST_F(AppearanceGui, TheReadAnswersTheObservationOrOneSentenceAndLeavesNothingBehind) {
  const std::string program(shell::embedded_text("/page-scripts/appearance.js"));
  const struct {
    std::string path;
    std::string input;
    const char* program;
    // A program of nullptr means the embedded appearance program. On /appearance/large an answer
    // of 1,500,000 characters passes and one of 1,500,001 is over budget. An empty program is
    // invalid just like an array input, and a program that answers a number or throws is unread.
    std::optional<std::string> failure;  // none: an observation
  } cases[] = {
      {"/appearance/", R"({"locators":[],"styles":true})", nullptr, std::nullopt},
      {"/appearance/", R"([[],true])", nullptr, QM_APPEARANCE_INVALID},  // the platform takes an object only
      {"/appearance/", R"({"locators":[],"styles":true})", "", QM_APPEARANCE_INVALID},
      {"/appearance/", R"({"locators":[],"styles":true})", "return 5;", QM_APPEARANCE_UNREAD},
      {"/appearance/", R"({"locators":[],"styles":true})", "throw new Error('x');", QM_APPEARANCE_UNREAD},
      {"/appearance/large", R"({"locators":[],"styles":true})", "return 'x'.repeat(1500000);", std::nullopt},
      {"/appearance/large", R"({"locators":[],"styles":true})", "return 'x'.repeat(1500001);", QM_APPEARANCE_OVER_BUDGET},
      {"/missing-page", R"({"locators":[],"styles":true})", nullptr, QM_PASSIVE_LOAD_FAILED},
  };
  for (const auto& c : cases) {
    Heard h;
    // A row without its own program uses the embedded one.
    qm_observe_appearance(url(c.path).c_str(), site_->origin().c_str(), c.program ? c.program : program.c_str(),
                          c.input.c_str(), &h, heard);
    // Waits for the first call, then checks that no second one came.
    ASSERT_TRUE(pump_for([&] { return h.calls > 0; })) << c.path;
    EXPECT_EQ(h.calls, 1);
    EXPECT_EQ(h.failure, c.failure) << c.path << " " << c.input;
    EXPECT_EQ(h.result.has_value(), !c.failure.has_value()) << c.path;
    // After every read, success or failure, no rule folders remain and no passive page is live.
    EXPECT_TRUE(rule_folders().empty());
    EXPECT_EQ(QuillmerePassivePage::live(), 0u);
  }
}

TEST_F(AppearanceGui, APageWhoseObservationIsOverTheBudgetIsRefusedWhole) {
  // Eight paragraphs of 200,000 characters under the page's main element: 1.6 MB observed.
  const auto annotation = json::read(evaluate(
      "/appearance/large",
      "const e = document.querySelector('#large');"
      "return {file: e.getAttribute('data-astro-source-file'), location: e.getAttribute('data-astro-source-loc'), tag: 'main'};"));
  ASSERT_TRUE(annotation && annotation->is_object());
  // A single locator with styles off, so only the observed tree counts against the budget.
  const std::string input = json::write(json::Object{{"locators", json::Array{*annotation}}, {"styles", false}});
  const std::string program(shell::embedded_text("/page-scripts/appearance.js"));
  Heard h;
  qm_observe_appearance(url("/appearance/large").c_str(), site_->origin().c_str(), program.c_str(), input.c_str(), &h,
                        heard);
  ASSERT_TRUE(pump_for([&] { return h.calls > 0; }));
  EXPECT_EQ(h.calls, 1);
  // The observation alone is over the budget, so the callback gets the over-budget sentence and no
  // result rather than a partial tree.
  EXPECT_EQ(h.failure, QM_APPEARANCE_OVER_BUDGET);
  EXPECT_FALSE(h.result);
  EXPECT_TRUE(rule_folders().empty());
  EXPECT_EQ(QuillmerePassivePage::live(), 0u);
}

}  // namespace
}  // namespace qm::gui_test

// Design token and structure reads and the Build check in real WebKitGTK readers against pages of
// the Astro test site made for them, through the platform's entries and the embedded page scripts:
// each answered once, and no reader or rule folder left behind.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk/passive_page.h"
#include "passive_site.h"
#include "qm/page_reads.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using gtk::QuillmerePassivePage;

// What one read or check reported.
struct Heard {
  std::optional<std::string> text;
  std::optional<std::string> failure;
  int calls = 0;
};

void observed(void* context, const char* result, const char* failure) {
  auto* heard = static_cast<Heard*>(context);
  ++heard->calls;
  if (result != nullptr) heard->text = result;
  if (failure != nullptr) heard->failure = failure;
}

void checked(void* context, const char* failure) { observed(context, nullptr, failure); }

class PageReadsGui : public PassiveSiteGui {
 protected:
  // Waits for the one answer and for the reader to be gone.
  void settle(const Heard& heard) {
    EXPECT_TRUE(pump_for([&] { return heard.calls > 0; }));
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(QuillmerePassivePage::live(), 0u);
    EXPECT_TRUE(rule_folders().empty());
  }
  Heard read(std::string_view path, const char* script_path, std::uint32_t width, std::size_t budget) {
    Heard heard;
    const std::string url = site_->origin() + std::string(path);
    qm_read_passive_page(url.c_str(), site_->origin().c_str(), width, script(script_path).c_str(), budget, &heard,
                         observed);
    settle(heard);
    return heard;
  }
  Heard check(std::string_view path, std::uint32_t width) {
    Heard heard;
    const std::string url = site_->origin() + std::string(path);
    qm_verify_passive_build_view(url.c_str(), site_->origin().c_str(), width, QM_BUILD_CHECK_HEIGHT,
                                 script("/page-scripts/build-check.js").c_str(), &heard, checked);
    settle(heard);
    return heard;
  }
  struct Expected {
    const char* path;
    std::uint32_t width;
    std::optional<std::string> failure;  // none: the page passes
  };
  void expect_checks(std::initializer_list<Expected> cases) {
    for (const auto& c : cases) {
      const Heard heard = check(c.path, c.width);
      EXPECT_EQ(heard.failure, c.failure) << c.path << " at " << c.width;
    }
  }
};

TEST_F(PageReadsGui, TheTokenScriptResolvesColoursAndLengthsAndSkipsWhatItCannotUse) {
  const Heard heard = read("/reads/tokens", "/page-scripts/tokens.js", 1200, 32768);
  ASSERT_TRUE(heard.text) << heard.failure.value_or("");
  const auto rows = json::read(*heard.text);
  ASSERT_TRUE(rows) << *heard.text;
  const auto row = [](const char* group, const char* role, const char* name, json::Value value) {
    return json::Value(json::Object{{"group", group}, {"role", role}, {"name", name}, {"value", std::move(value)}});
  };
  // No primary: its first candidate is translucent, and the opaque fallback is never tried. No
  // muted, md spacing or mono font: not a colour, not a length, and too long.
  const json::Array expected{
      row("colors", "secondary", "secondary", "#ff0000"),
      row("colors", "surface", "color-surface", "#fafafa"),
      row("spacing", "none", "spacing-none", 0),
      row("spacing", "sm", "spacing-sm", 24),
      row("spacing", "lg", "spacing-lg", 24),
      row("fonts", "body", "font-body", "Inter, sans-serif"),
      row("fonts", "heading", "font-heading", "\"Fraunces\", serif"),
      row("fontSizes", "base", "text-base", 16),
      row("fontSizes", "xl", "text-xl", 20),
      row("fontSizes", "2xl", "text-2xl", 24),
  };
  EXPECT_EQ(json::write(*rows), json::write(expected));
}

// The nodes of a structure tree, depth first, with their depths.
void flatten(const json::Value& node, int depth, std::vector<std::pair<const json::Object*, int>>& out) {
  out.emplace_back(&node.get_object(), depth);
  for (const auto& child : node.at("children").get_array()) flatten(child, depth + 1, out);
}

TEST_F(PageReadsGui, TheStructureScriptStopsAtItsLimitsAndSaysSo) {
  const Heard heard = read("/reads/structure", "/page-scripts/structure.js", 390, 2097152);
  ASSERT_TRUE(heard.text) << heard.failure.value_or("");
  const auto read = json::read(*heard.text);
  ASSERT_TRUE(read && read->is_object()) << *heard.text;
  const json::Object& page = read->get_object();
  EXPECT_EQ(page.at("title"), "Structure");
  EXPECT_EQ(page.at("truncated"), true);
  ASSERT_EQ(page.at("elements").get_array().size(), 1u);

  std::vector<std::pair<const json::Object*, int>> nodes;
  flatten(page.at("elements").get_array()[0], 0, nodes);
  EXPECT_EQ(nodes.size(), 170u);
  int deepest = 0;
  std::map<std::string, const json::Object*> by_path;
  for (const auto& [node, depth] : nodes) {
    deepest = std::max(deepest, depth);
    by_path[std::string(node->at("path").get_string())] = node;
    const std::string tag(node->at("tag").get_string());
    EXPECT_NE(tag, "template");
    EXPECT_NE(tag, "style");
  }
  EXPECT_EQ(deepest, 8);
  const auto at = [&](const char* path) -> const json::Object& {
    static const json::Object none;
    const auto found = by_path.find(path);
    EXPECT_NE(found, by_path.end()) << path;
    return found != by_path.end() ? *found->second : none;
  };
  const auto text = [&](const char* path) { return std::string(at(path).at("text").get_string()); };

  EXPECT_EQ(at("body").at("tag"), "body");
  const json::Object& header = at("body/0");
  EXPECT_EQ(header.at("tag"), "header");
  EXPECT_EQ(header.at("alt"), "Site header");
  const json::Object& styles = header.at("styles").get_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : styles) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"display", "flex-direction", "justify-content", "align-items", "gap",
                                            "padding-top", "padding-right", "padding-bottom", "padding-left",
                                            "font-size", "font-weight", "line-height", "text-align", "color",
                                            "background-color", "border-color", "border-width", "border-radius",
                                            "grid-template-columns", "position", "background-image", "transform"}));
  EXPECT_EQ(styles.at("display"), "flex");
  EXPECT_EQ(styles.at("gap"), "12px");
  EXPECT_EQ(text("body/0/0"), "Reads of a page");
  EXPECT_EQ(at("body/0/1").at("alt"), "A dot");
  // Main's own text, its first child (a template) counted in the paths though left out.
  EXPECT_EQ(text("body/1"), "Own text between");
  EXPECT_EQ(text("body/1/1"), "Paragraph bold");
  EXPECT_TRUE(at("body/1/1").at("children").get_array().empty());
  EXPECT_EQ(text("body/1/2/0"), "Your name");
  EXPECT_EQ(text("body/1/2/1"), "Message");
  EXPECT_EQ(at("body/1/3").at("tag"), "svg");
  EXPECT_TRUE(at("body/1/3").at("children").get_array().empty());
  EXPECT_EQ(at("body/1/5").at("tag"), "ul");
  EXPECT_EQ(at("body/1/5").at("children").get_array().size(), 90u);
  EXPECT_EQ(text("body/1/5/89"), "Item 89");
}

TEST_F(PageReadsGui, AReadOverItsBudgetOrAtAnotherWidthIsRefused) {
  const Heard over = read("/reads/tokens", "/page-scripts/tokens.js", 390, 16);
  EXPECT_EQ(over.failure, QM_OBSERVATION_FAILED);
  EXPECT_FALSE(over.text);

  for (const std::uint32_t width : {0u, 391u, 1280u}) {
    Heard refused;
    const std::string url = site_->origin() + "/reads/tokens";
    qm_read_passive_page(url.c_str(), site_->origin().c_str(), width, script("/page-scripts/tokens.js").c_str(), 100,
                         &refused, observed);
    EXPECT_EQ(refused.calls, 1) << width;  // at once, with no reader opened
    EXPECT_EQ(refused.failure, QM_OBSERVATION_UNAVAILABLE);
    EXPECT_EQ(QuillmerePassivePage::live(), 0u);
  }
}

TEST_F(PageReadsGui, TheBuildCheckPassesPagesWithSomethingVisibleInTheViewport) {
  expect_checks({
      {"/build/renders", 1200, std::nullopt},
      {"/build/renders", 390, std::nullopt},
      {"/about/", 390, std::nullopt},
      {"/build/narrow-hidden", 1200, std::nullopt},
      {"/build/crowded-under", 1200, std::nullopt},
  });
}

TEST_F(PageReadsGui, TheBuildCheckFailsPagesThatShowNothingInTheViewport) {
  expect_checks({
      {"/build/hidden", 1200, QM_BUILD_CHECK_INVISIBLE},
      {"/build/narrow-hidden", 390, QM_BUILD_CHECK_INVISIBLE},
      {"/build/crowded-over", 1200, QM_BUILD_CHECK_INVISIBLE},  // its first 1,024 nodes are all transparent
      // The development server's error pages: a component that throws once the page has begun is
      // answered with nothing but its overlay's script (which never runs here); a page that throws
      // at once is answered 500, which the reader does not load.
      {"/build/broken-component", 1200, QM_BUILD_CHECK_INVISIBLE},
      {"/build/broken", 1200, QM_PASSIVE_LOAD_FAILED},
  });

  const std::string url = site_->origin() + "/build/renders";
  for (const auto& [width, height] : {std::pair{391u, 880u}, {1200u, 900u}, {1280u, 880u}}) {
    Heard refused;
    qm_verify_passive_build_view(url.c_str(), site_->origin().c_str(), width, height,
                                 script("/page-scripts/build-check.js").c_str(), &refused, checked);
    EXPECT_EQ(refused.calls, 1) << width << "x" << height;  // at once, with no reader opened
    EXPECT_EQ(refused.failure, QM_BUILD_CHECK_VIEWPORT);
    EXPECT_EQ(QuillmerePassivePage::live(), 0u);
  }
}

TEST_F(PageReadsGui, TheBuildCheckRefusesAPageThatShowsTheErrorOverlay) {
  // The overlay is the development server's own custom element; its script never runs in a reader,
  // so it is put on a page that passes, to see that its presence alone fails the check.
  std::shared_ptr<QuillmerePassivePage> page;
  std::optional<std::string> failed;
  const std::string url = site_->origin() + "/build/renders";
  QuillmerePassivePage::open({url, site_->origin(), std::nullopt, std::nullopt, 1200, QM_BUILD_CHECK_HEIGHT},
                             [&](const std::shared_ptr<QuillmerePassivePage>& ready) { page = ready; },
                             [&](const char* message) { failed = message; });
  ASSERT_TRUE(pump_for([&] { return page || failed; }));
  ASSERT_TRUE(page) << failed.value_or("");
  const auto run_check = [&](const std::string& prefix) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(url.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "width", g_variant_new_double(1200));
    g_variant_builder_add(&arguments, "{sv}", "height", g_variant_new_double(QM_BUILD_CHECK_HEIGHT));
    std::optional<std::string> out;
    page->run("Quillmere Test World", prefix + script("/page-scripts/build-check.js"), g_variant_builder_end(&arguments),
              [&](page_call::Outcome, const char* json) { out = json ? json : "null"; });
    EXPECT_TRUE(pump_for([&] { return out.has_value(); }));
    return out.value_or("");
  };
  EXPECT_EQ(run_check(""), "true");
  EXPECT_EQ(run_check("document.body.appendChild(document.createElement('vite-error-overlay'));\n"), "false");
  EXPECT_TRUE(page->retire());
}

}  // namespace
}  // namespace qm::gui_test

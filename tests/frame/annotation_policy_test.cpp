#include "frame/annotation_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "double/content_filter.h"
#include "double/double.h"
#include "double/timers.h"
#include "qm/app.h"
#include "support/json.h"

namespace qm::frame::annotation_policy {
namespace {

using platform_double::ContentFilters;
using platform_double::Platform;
using platform_double::Timers;
using namespace std::chrono_literals;

// The rule for one blocked script name, as the list writes it.
std::string rule(const std::string& pattern_json, const std::string& script_json) {
  return R"({"trigger":{"url-filter":")" + pattern_json + ".*" + script_json + R"(","if-top-url":[")" + pattern_json +
         R"("],"resource-type":["script"]},"action":{"type":"block"}})";
}

TEST(AnnotationRules, BlockTheToolbarScriptUnderTheEscapedOrigin) {
  // The escaped origin, as JSON writes it (each backslash doubled).
  const std::string port4321 = R"(^http://127\\.0\\.0\\.1:4321/)";
  EXPECT_EQ(rule_list("http://127.0.0.1:4321"),
            "[" + rule(port4321, R"(astro/runtime/client/dev-toolbar/entrypoint\\.js)") + "," +
                rule(port4321, "astro_runtime_client_dev-toolbar_entrypoint") + "," +
                rule(port4321, R"(astro/dist/runtime/client/dev-toolbar/entrypoint\\.js)") + "]");
  // The list is one compact JSON array that reads back.
  const auto read = json::read(rule_list("http://127.0.0.1:1"));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->is_array());
  EXPECT_EQ(read->as_array().size(), 3u);
  EXPECT_EQ(read->as_array()[0].at("trigger").at("url-filter").as_string(),
            R"(^http://127\.0\.0\.1:1/.*astro/runtime/client/dev-toolbar/entrypoint\.js)");

  struct Case {
    std::string origin;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:65535", R"(^http://127\.0\.0\.1:65535/)"},
      // Every metacharacter is escaped; other characters stand as they are.
      {R"(a\b^c$d.e|f?g*h+i(j)k[l]m{n}o-p/q:r)", R"(^a\\b\^c\$d\.e\|f\?g\*h\+i\(j\)k\[l\]m\{n\}o-p/q:r/)"},
      {"", "^/"},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_pattern(c.origin), c.pattern) << c.origin;
  // Quotes and line separators in an origin cannot break out of the JSON strings.
  const auto odd = json::read(rule_list("\"],\u2028"));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->as_array()[0].at("trigger").at("if-top-url").as_array()[0].as_string(), "^\"\\],\u2028/");
}

TEST(AnnotationRules, OnlyLoopbackPreviewOriginsAreAccepted) {
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/", "http://127.0.0.1:4321"},
      {"http://127.0.0.1:4321/about/?q=1#top", "http://127.0.0.1:4321"},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535"},
      {"http://127.1:4321/", "http://127.0.0.1:4321"},  // the parser writes the host out in full
      {"HTTP://127.0.0.1:04321/x", "http://127.0.0.1:4321"},
      {"http://127.0.0.1/", std::nullopt},  // the default port is left out of the origin
      {"http://127.0.0.1:80/", std::nullopt},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"https://127.0.0.1:4321/", std::nullopt},
      {"ws://127.0.0.1:4321/", std::nullopt},
      {"http://localhost:4321/", std::nullopt},
      {"http://[::1]:4321/", std::nullopt},
      {"http://127.0.0.2:4321/", std::nullopt},
      {"http://user:secret@127.0.0.1:4321/", std::nullopt},
      {" http://127.0.0.1:4321/", std::nullopt},
      {std::string("http://127.0.0.1:4321/\0", 23), std::nullopt},
      {"http://127.0.0.1:4321\\x", std::nullopt},
      {"file:///tmp/x.html", std::nullopt},
      {"vremo://localhost/vremo.html", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(preview_origin(c.url), c.origin) << c.url;
}

class AnnotationPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::get().reset();
    ASSERT_TRUE(qm_app_init());
  }
  void TearDown() override { Platform::get().reset(); }

  // What one request got, once it got it. Answers belong to the fixture: requests still waiting
  // when a test ends are answered while the platform double is reset.
  struct Answer {
    bool called = false;
    int calls = 0;
    std::optional<Configuration> configuration;
  };
  Answer& request(std::string_view url, int tag = 0) {
    Answer& answer = answers_.emplace_back();
    prepare(url, [this, &answer, tag](std::optional<Configuration> c) {
      answer.called = true;
      ++answer.calls;
      answer.configuration = std::move(c);
      order_.push_back(tag);
    });
    return answer;
  }
  std::deque<Answer> answers_;
  std::vector<int> order_;
  static ContentFilters& filters() { return ContentFilters::get(); }
};

TEST_F(AnnotationPolicy, RequestsForOneOriginShareOneCompilationAndEachGetsItsOwnConfiguration) {
  Answer& first = request("http://127.0.0.1:4321/", 1);
  Answer& second = request("http://127.0.0.1:4321/about/", 2);
  ASSERT_EQ(filters().compiles.size(), 1u);
  const auto& c = filters().compiles[0];
  EXPECT_EQ(c.folder_template, "qm-annotation-rules-XXXXXX");
  EXPECT_EQ(c.identifier, "Quillmere selected Astro annotation");
  EXPECT_EQ(c.rules_json, rule_list("http://127.0.0.1:4321"));
  EXPECT_TRUE(c.on_main_thread);
  EXPECT_EQ(compiling(), 1u);
  EXPECT_FALSE(first.called);

  filters().complete(0, true);
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
  ASSERT_TRUE(first.configuration && second.configuration);
  EXPECT_NE(first.configuration->get(), second.configuration->get());
  EXPECT_EQ(filters().compile_of(first.configuration->get()), 0u);
  EXPECT_EQ(filters().compile_of(second.configuration->get()), 0u);
  EXPECT_EQ(compiling(), 0u);
  // The list itself went back; the configurations keep the folder.
  EXPECT_EQ(filters().live_filters, 0u);
  EXPECT_EQ(filters().folders.size(), 1u);
  first.configuration.reset();
  EXPECT_EQ(filters().folders.size(), 1u);
  second.configuration.reset();
  EXPECT_TRUE(filters().folders.empty());
  EXPECT_EQ(filters().live_configurations, 0u);
  // The time limit of a finished compilation does nothing.
  EXPECT_EQ(Timers::get().advance(3s), 1u);
  EXPECT_EQ(first.calls + second.calls, 2);

  // Compiled lists are not kept: the next request compiles again, into a new folder.
  request("http://127.0.0.1:4321/");
  ASSERT_EQ(filters().compiles.size(), 2u);
  EXPECT_NE(filters().compiles[1].folder, filters().compiles[0].folder);
}

TEST_F(AnnotationPolicy, DifferentOriginsCompileApart) {
  Answer& a = request("http://127.0.0.1:4321/");
  Answer& b = request("http://127.0.0.1:4322/");
  ASSERT_EQ(filters().compiles.size(), 2u);
  EXPECT_EQ(filters().folders.size(), 2u);
  EXPECT_EQ(filters().compiles[1].rules_json, rule_list("http://127.0.0.1:4322"));
  filters().complete(1, true);
  EXPECT_TRUE(b.configuration.has_value());
  EXPECT_FALSE(a.called);
  EXPECT_EQ(compiling(), 1u);
  filters().complete(0, false);
  EXPECT_TRUE(a.called);
  EXPECT_FALSE(a.configuration.has_value());
  EXPECT_EQ(compiling(), 0u);
}

TEST_F(AnnotationPolicy, ACompilationPastThreeSecondsGivesEveryWaiterNoneAndItsLateListIsDropped) {
  Answer& a = request("http://127.0.0.1:4321/");
  Timers::get().advance(1000ms);
  Answer& b = request("http://127.0.0.1:4321/x");  // joins the running compilation, under its time limit
  EXPECT_EQ(Timers::get().advance(1999ms), 0u);
  EXPECT_FALSE(a.called);
  EXPECT_EQ(Timers::get().advance(1ms), 1u);
  EXPECT_TRUE(a.called && b.called);
  EXPECT_FALSE(a.configuration || b.configuration);
  EXPECT_EQ(compiling(), 0u);

  // A request now starts a compilation of its own.
  Answer& c = request("http://127.0.0.1:4321/");
  ASSERT_EQ(filters().compiles.size(), 2u);

  // The late list reaches nobody, and its folder goes at once.
  filters().complete(0, true);
  EXPECT_EQ(a.calls + b.calls, 2);
  EXPECT_FALSE(c.called);
  EXPECT_EQ(filters().live_filters, 0u);
  EXPECT_EQ(filters().live_configurations, 0u);
  EXPECT_EQ(filters().folders, (std::set<std::string>{filters().compiles[1].folder}));
  filters().complete(1, true);
  EXPECT_TRUE(c.configuration.has_value());
}

TEST_F(AnnotationPolicy, ACompileErrorAnswersEveryWaiterWithNoneAtOnce) {
  Answer& a = request("http://127.0.0.1:4321/");
  Answer& b = request("http://127.0.0.1:4321/");
  filters().complete(0, false);
  EXPECT_TRUE(a.called && b.called);
  EXPECT_FALSE(a.configuration || b.configuration);
  EXPECT_TRUE(filters().folders.empty());
  EXPECT_EQ(Timers::get().advance(3s), 1u);
  EXPECT_EQ(a.calls + b.calls, 2);
}

TEST_F(AnnotationPolicy, RequestsThatCannotCompileGetNoneAtOnceAndLeaveNoFolder) {
  // A folder that cannot be created: none before prepare returns, and no time limit waits.
  filters().unwritable_folder = true;
  Answer& unwritable = request("http://127.0.0.1:4321/");
  EXPECT_TRUE(unwritable.called);
  EXPECT_FALSE(unwritable.configuration);
  EXPECT_EQ(filters().refused, 1u);
  EXPECT_EQ(compiling(), 0u);
  EXPECT_EQ(Timers::get().pending(), 0u);
  filters().unwritable_folder = false;

  // Pages that are not loopback preview pages ask the platform nothing.
  for (const char* url : {"http://localhost:4321/", "https://127.0.0.1:4321/", "http://127.0.0.1/", "nonsense"}) {
    Answer& refused = request(url);
    EXPECT_TRUE(refused.called) << url;
    EXPECT_FALSE(refused.configuration) << url;
  }

  // Off the main thread: none at once, nothing compiled.
  Answer* off = nullptr;
  std::thread([&] { off = &request("http://127.0.0.1:4321/"); }).join();
  EXPECT_TRUE(off->called);
  EXPECT_FALSE(off->configuration);
  EXPECT_EQ(filters().refused, 1u);
  EXPECT_TRUE(filters().compiles.empty());
  EXPECT_TRUE(filters().folders.empty());
}

TEST_F(AnnotationPolicy, AContinuationMayAskAgainAndStartsAFreshCompilation) {
  Answer* again = nullptr;
  prepare("http://127.0.0.1:4321/", [&](std::optional<Configuration>) { again = &request("http://127.0.0.1:4321/"); });
  filters().complete(0, true);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->called);
  ASSERT_EQ(filters().compiles.size(), 2u);
  filters().complete(1, true);
  EXPECT_TRUE(again->configuration.has_value());
}

}  // namespace
}  // namespace qm::frame::annotation_policy

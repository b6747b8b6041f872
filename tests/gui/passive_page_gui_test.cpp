// The passive page reader in real WebKitGTK views against the loopback fixture server: one page at
// exactly its URL with its own scripts off, other origins and frames never loaded, every refused
// load answered once with its sentence, two readers at most, the request and read limits, and no
// rule folder left behind on any path.
#include "gtk/passive_page.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "passive_fixture.h"
#include "sandbox_folders.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using gtk::QuillmerePassivePage;
using Page = std::shared_ptr<QuillmerePassivePage>;

// What one reader reported.
struct Heard {
  Page ready;
  std::vector<std::string> failures;
  int readies = 0;
  bool done() const { return ready || !failures.empty(); }
};

class PassiveReaderGui : public PassiveGui {
 protected:
  std::shared_ptr<Heard> open(std::string_view path, std::optional<std::string> proof = std::nullopt,
                              double width = 1280, double height = 800) {
    auto heard = std::make_shared<Heard>();
    QuillmerePassivePage::open(
        {server_.url(path), server_.origin(), std::move(proof), std::nullopt, width, height},
        [heard](const Page& page) {
          heard->ready = page;
          ++heard->readies;
        },
        [heard](const char* message) { heard->failures.emplace_back(message); });
    return heard;
  }
  std::shared_ptr<Heard> settled(std::string_view path, std::optional<std::string> proof = std::nullopt) {
    auto heard = open(path, std::move(proof));
    EXPECT_TRUE(pump_for([&] { return heard->done(); })) << path;
    return heard;
  }
  // Runs a script in a world of the ready reader and gives its JSON answer.
  std::string run(const Page& page, const char* body) {
    std::optional<std::string> answer;
    page->run("Quillmere Test World", body, nullptr, [&](page_call::Outcome outcome, const char* json) {
      answer = outcome == page_call::Outcome::value && json ? json : "failed";
    });
    EXPECT_TRUE(pump_for([&] { return answer.has_value(); }));
    return answer.value_or("");
  }
};

TEST_F(PassiveReaderGui, ReadsOnePageWithItsOwnScriptsOffAndLeavesNothingBehind) {
  const auto heard = settled("/script");
  ASSERT_TRUE(heard->ready) << (heard->failures.empty() ? "" : heard->failures[0]);
  EXPECT_EQ(QuillmerePassivePage::live(), 1u);
  const auto folders = rule_folders();
  ASSERT_EQ(folders.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string answer = run(heard->ready,
                                 "return [location.href, document.title, innerWidth, innerHeight, "
                                 "document.getElementById('h').textContent];");
  EXPECT_EQ(answer, json::write(json::Array{json::String(server_.url("/script")), "t", 1280, 800, "Before"}));
  EXPECT_FALSE(server_.requested("/ran"));
  EXPECT_TRUE(heard->ready->retire());
  EXPECT_FALSE(heard->ready->retire());
  heard->ready->reject("late");  // after retirement: nothing
  EXPECT_TRUE(heard->failures.empty());
  EXPECT_EQ(heard->readies, 1);
  EXPECT_TRUE(rule_folders().empty());
  EXPECT_EQ(QuillmerePassivePage::live(), 0u);
}

TEST_F(PassiveReaderGui, RefusedLoadsAreAnsweredOnceWithTheirSentence) {
  const struct {
    const char* path;
    const char* sentence;
  } cases[] = {
      {"/redirect", QM_PASSIVE_REDIRECTED},
      {"/missing", QM_PASSIVE_LOAD_FAILED},
      {"/failing", QM_PASSIVE_LOAD_FAILED},
      {"/plain", QM_PASSIVE_LOAD_FAILED},
  };
  for (const auto& c : cases) {
    const auto heard = settled(c.path);
    EXPECT_FALSE(heard->ready) << c.path;
    EXPECT_EQ(heard->failures, std::vector<std::string>{c.sentence}) << c.path;
    EXPECT_TRUE(rule_folders().empty()) << c.path;
    EXPECT_EQ(QuillmerePassivePage::live(), 0u) << c.path;
  }
  EXPECT_FALSE(server_.requested("/page"));  // the redirect was not followed
}

TEST_F(PassiveReaderGui, OtherOriginsAndFramesNeverLoadAndDoNotFailTheRead) {
  const auto foreign = settled("/foreign");
  ASSERT_TRUE(foreign->ready);
  EXPECT_EQ(run(foreign->ready, "return document.getElementById('own').naturalWidth;"), "10");
  EXPECT_FALSE(server_.requested("/foreign.png"));
  foreign->ready->retire();

  const auto framed = settled("/frame");
  ASSERT_TRUE(framed->ready);
  EXPECT_EQ(run(framed->ready, "return document.getElementById('f') !== null;"), "true");
  EXPECT_FALSE(server_.requested("/inner"));
  framed->ready->retire();
  EXPECT_TRUE(rule_folders().empty());
}

TEST_F(PassiveReaderGui, APageThatNavigatesItselfStaysAtItsTarget) {
  const auto heard = settled("/refresh");
  ASSERT_TRUE(heard->ready);
  // The refresh is due at once: the page gets a moment in which it would have left.
  EXPECT_EQ(run(heard->ready, "await new Promise((r) => setTimeout(r, 300)); return location.href;"),
            json::write(json::String(server_.url("/refresh"))));
  EXPECT_TRUE(heard->ready->shows_target());
  EXPECT_FALSE(server_.requested("/page"));
  EXPECT_EQ(heard->readies, 1);
  heard->ready->retire();
}

TEST_F(PassiveReaderGui, TheBrandHeaderIsCheckedOnlyWhenAsked) {
  const struct {
    const char* path;
    std::optional<std::string> proof;
    bool ready;
  } cases[] = {
      {"/brand", "proof-1", true},
      {"/brand", "proof-2", false},
      {"/page", "proof-1", false},
      {"/brand", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto heard = settled(c.path, c.proof);
    EXPECT_EQ(bool(heard->ready), c.ready) << c.path;
    if (!c.ready) {
      EXPECT_EQ(heard->failures, std::vector<std::string>{QM_PASSIVE_BRAND_CHANGED}) << c.path;
    }
    if (heard->ready) heard->ready->retire();
  }
  EXPECT_TRUE(rule_folders().empty());
}

TEST_F(PassiveReaderGui, AThirdReaderIsRefusedWhileTwoAreLive) {
  const auto first = settled("/page");
  const auto second = settled("/page");
  ASSERT_TRUE(first->ready && second->ready);
  // The plain function refuses before it returns and makes no folder.
  std::vector<std::string> refused;
  qm_open_passive_page(server_.url("/page").c_str(), server_.origin().c_str(), &refused, nullptr,
                       [](void* context, const char* message) {
                         static_cast<std::vector<std::string>*>(context)->emplace_back(message);
                       },
                       1280, 800);
  EXPECT_EQ(refused, std::vector<std::string>{QM_PASSIVE_BUSY});
  EXPECT_EQ(QuillmerePassivePage::live(), 2u);
  EXPECT_EQ(rule_folders().size(), 2u);
  first->ready->retire();
  const auto next = settled("/page");
  EXPECT_TRUE(next->ready);
  second->ready->retire();
  next->ready->retire();
  EXPECT_TRUE(rule_folders().empty());
}

TEST_F(PassiveReaderGui, AnEndedWebProcessStopsTheReader) {
  const auto heard = settled("/page");
  ASSERT_TRUE(heard->ready);
  webkit_web_view_terminate_web_process(heard->ready->view());
  ASSERT_TRUE(pump_for([&] { return !heard->failures.empty(); }));
  EXPECT_EQ(heard->failures, std::vector<std::string>{QM_PASSIVE_STOPPED});
  EXPECT_FALSE(heard->ready->retire());
  EXPECT_TRUE(rule_folders().empty());
}

TEST_F(PassiveReaderGui, AReaderRetiredWhileItsRulesCompileLeavesNothingOfTheCompilerBehind) {
  // A read's limit can run out while its rule list is still being compiled. A million-letter origin
  // keeps the compiler at work for seconds; the limit's part is played by retiring the reader once
  // the compiler has begun writing, into a temporary file that it moves into the rule folder when
  // it is done.
  std::string origin = server_.origin();
  for (int i = 0; i < 1'000'000; ++i) origin += static_cast<char>('a' + i * 7 % 26);
  auto heard = std::make_shared<Heard>();
  const auto reader = QuillmerePassivePage::open(
      {server_.url("/page"), origin, std::nullopt, std::nullopt, 1280, 800}, [heard](const Page&) { ++heard->readies; },
      [heard](const char* message) { heard->failures.emplace_back(message); });
  ASSERT_TRUE(reader);
  const auto left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / "tmp")) names.push_back(entry.path().filename());
    return names;
  };
  ASSERT_TRUE(pump_for([&] {
    for (const std::string& name : left()) {
      if (name.starts_with("ContentRuleList-")) return true;
    }
    return false;
  }));
  EXPECT_TRUE(reader->retire());
  EXPECT_TRUE(pump_for([&] { return left().empty(); }, std::chrono::seconds(30)))
      << testing::PrintToString(left());
  EXPECT_FALSE(heard->done());
  EXPECT_EQ(heard->readies, 0);
}

TEST_F(PassiveReaderGui, ARetiredReadersSandboxFoldersGoOnceItsProcessesHaveEnded) {
  const std::set<std::string> before = own_sandbox_folders();
  const auto heard = settled("/page");
  ASSERT_TRUE(heard->ready);
  std::set<std::string> readers;
  for (const std::string& name : own_sandbox_folders()) {
    if (!before.contains(name)) readers.insert(name);
  }
  ASSERT_FALSE(readers.empty());
  EXPECT_TRUE(heard->ready->retire());
  const auto left = [&] {
    std::set<std::string> still;
    for (const std::string& name : own_sandbox_folders()) {
      if (readers.contains(name)) still.insert(name);
    }
    return still;
  };
  EXPECT_TRUE(pump_for([&] { return left().empty(); }, std::chrono::seconds(30)))
      << left().size() << " of " << readers.size() << " left";
}

TEST_F(PassiveReaderGui, APageThatNeverAnswersFailsAtTheRequestLimit) {
  // The read's own limit starts before the rule list is compiled, the request's only once the page
  // is asked for. The first compile in a process (the engine's compiler starting) can take over
  // the 3 s between the two on a busy machine, and the read's limit would then answer first. One
  // read beforehand pays that start.
  const auto warm = settled("/page");
  ASSERT_TRUE(warm->ready);
  warm->ready->retire();
  const auto started = std::chrono::steady_clock::now();
  const auto heard = open("/slow");
  ASSERT_TRUE(pump_for([&] { return heard->done(); }));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(heard->failures, std::vector<std::string>{QM_PASSIVE_LOAD_FAILED});
  EXPECT_GE(took, std::chrono::milliseconds(QM_PASSIVE_REQUEST_LIMIT_MS));
  EXPECT_LT(took, std::chrono::milliseconds(QM_PASSIVE_READ_LIMIT_MS));
  EXPECT_TRUE(rule_folders().empty());
}

TEST_F(PassiveReaderGui, NoReaderOutlivesItsReadLimit) {
  const auto started = std::chrono::steady_clock::now();
  const auto heard = settled("/page");
  ASSERT_TRUE(heard->ready);
  // The flow's work never ends: the limit answers for it, once, and a late answer finds it retired.
  ASSERT_TRUE(pump_for([&] { return !heard->failures.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(QM_PASSIVE_READ_LIMIT_MS));
  EXPECT_EQ(heard->failures, std::vector<std::string>{QM_PASSIVE_TIMED_OUT});
  EXPECT_FALSE(heard->ready->retire());
  EXPECT_EQ(heard->ready->view(), nullptr);
  EXPECT_TRUE(rule_folders().empty());
  EXPECT_EQ(QuillmerePassivePage::live(), 0u);
}

}  // namespace
}  // namespace qm::gui_test

// Island parameters against the double: the entry's refusals, "waiting" wherever the live frame is
// not (or no longer) the requested island page, and the page's answers.
#include "frame/parameters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "double/parameters.h"
#include "live_fixture.h"

namespace qm::frame {
namespace {

using testing_support::LiveFrameTest;

constexpr const char* kIsland = "http://127.0.0.1:4321/_quillmere/island?token=0123abcd-ABCD-4ef0-9A8b-0123456789aB";

class ParametersTest : public LiveFrameTest {
 protected:
  // Sends the request; the answers it got so far ("ok <json>" or the error) are in `answers_`.
  void send(std::string_view page, std::string_view occurrence, const char* values, std::string_view root = "/site") {
    surface_->apply_island_parameters(root, page, occurrence, *json::read(values), [this](Result<json::Value> r) {
      answers_.push_back(r ? "ok " + json::write(*r) : r.error());
    });
  }
  std::vector<platform_double::IslandParameters::Request>& requests() {
    return platform_double::IslandParameters::get().requests;
  }
  std::shared_ptr<shell::Webview> island_frame() { return open_live(admit(), kIsland, true, true); }

  std::vector<std::string> answers_;
};

TEST_F(ParametersTest, RefusesBadRequestsAtOnce) {
  ASSERT_TRUE(island_frame());
  const std::string address(parameters::kExpectedAddress), values(parameters::kExpectedValues);
  send("https://127.0.0.1:4321/_quillmere/island", "c", "{}");
  send("http://localhost:4321/_quillmere/island", "c", "{}");
  send(kIsland, "", "{}");
  send(kIsland, "c", R"({"title":1})");
  send(kIsland, "c", R"(["a"])");
  send(kIsland, "c", "null");
  send(kIsland, "c", R"({"title":"a\u0000b"})");  // the page would get "a"
  send(kIsland, "c", R"({"a\u0000":"b"})");
  const std::string nul(parameters::kDataUnavailable);
  EXPECT_EQ(answers_, (std::vector<std::string>{address, address, values, values, values, values, nul, nul}));
  EXPECT_EQ(platform().queued(), 0u);
}

TEST_F(ParametersTest, WaitingWhileTheFrameIsNotThatIslandPage) {
  send(kIsland, "c", "{}");  // no live frame at all
  const auto view = island_frame();
  ASSERT_TRUE(view);
  send(std::string(kIsland) + "#top", "c", "{}");           // the whole URL is compared
  send(kIsland, "c", "{}", "/other");                        // another project
  send("http://127.0.0.1:4321/about/", "c", "{}");           // not a generated island page
  surface_->live().with([](std::optional<Live>& l) { l->generated_island = false; });
  send(kIsland, "c", "{}");
  EXPECT_EQ(answers_, std::vector<std::string>(5, R"(ok "waiting")"));
  platform().run_posted();
  EXPECT_TRUE(requests().empty());
}

TEST_F(ParametersTest, ThePagesCodesBecomeTheAnswers) {
  const auto view = island_frame();
  ASSERT_TRUE(view);
  const std::pair<std::int32_t, std::string> cases[] = {
      {QM_PARAMETERS_NOT_DELIVERED, R"(ok "waiting")"},
      {QM_PARAMETERS_APPLIED, R"(ok "applied")"},
      {QM_PARAMETERS_IGNORED, std::string(parameters::kNotApplied)},
      {QM_PARAMETERS_FAILED, std::string(parameters::kCouldNotUpdate)},
      {-1, std::string(parameters::kCouldNotUpdate)},
      {7, std::string(parameters::kCouldNotUpdate)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    answers_.clear();
    send(kIsland, "card-1", R"({"title":"Hi","empty":""})");
    EXPECT_TRUE(answers_.empty());  // nothing is answered before the page is
    platform().run_posted();
    ASSERT_EQ(requests().size(), i + 1);
    EXPECT_EQ(requests()[i].webview, view->id());
    EXPECT_EQ(requests()[i].input, std::string(R"({"expected":")") + kIsland +
                                       R"(","occurrence":"card-1","values":{"title":"Hi","empty":""}})");
    platform_double::IslandParameters::get().answer(i, cases[i].first);
    EXPECT_EQ(answers_, std::vector<std::string>{cases[i].second}) << cases[i].first;
  }
}

TEST_F(ParametersTest, AFrameThatChangedInBetweenIsWaiting) {
  ASSERT_TRUE(island_frame());
  // Replaced before the page step: the script never runs.
  send(kIsland, "c", "{}");
  const auto replacement = open_live(*surface_->live().with([](std::optional<Live>& l) { return l->runtime; }), kIsland,
                                     true, true);
  ASSERT_TRUE(replacement);
  platform().run_posted();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(answers_, std::vector<std::string>{R"(ok "waiting")"});

  // A new admission generation before the page answers: even "applied" becomes "waiting".
  answers_.clear();
  send(kIsland, "c", "{}");
  platform().run_posted();
  ASSERT_EQ(requests().size(), 1u);
  surface_->observe_state(testing_support::running("/other", "http://127.0.0.1:4321/"));
  platform_double::IslandParameters::get().answer(0, QM_PARAMETERS_APPLIED);
  EXPECT_EQ(answers_, std::vector<std::string>{R"(ok "waiting")"});
}

TEST_F(ParametersTest, AFailedPostIsTheAnswer) {
  ASSERT_TRUE(island_frame());
  platform().refuse_posts = true;
  send(kIsland, "c", "{}");
  EXPECT_EQ(answers_, std::vector<std::string>{std::string(shell::kLoopEnded)});
}

}  // namespace
}  // namespace qm::frame

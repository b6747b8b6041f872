// Island parameters in real WebKitGTK against the real Astro test site: its generated island page
// takes the values through its "quillmere:parameters" listener in the page's own world and the
// answer is "applied"; a listener that does not cancel the event gets the sentence that asks to
// check it; a request for another island occurrence is "waiting".
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "frame/parameters.h"
#include "opened_live_frame.h"

namespace qm::gui_test {
namespace {

constexpr const char* kApplyingToken = "0123abcd-abcd-4ef0-9a8b-0123456789ab";
// The token with which the test site's island page hears the event but does not cancel it.
constexpr const char* kDecliningToken = "ffffffff-ffff-4fff-bfff-ffffffffffff";

class IslandParametersGui : public OpenedLiveFrame {
 public:
  void SetUp() override {
    OpenedLiveFrame::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admit(site_->origin() + "/");
  }

  std::string island(const char* token) const { return site_->origin() + "/_quillmere/island?token=" + token; }

  // The live frame playing the island page, once its island has hydrated.
  std::shared_ptr<shell::Webview> play(const std::string& page) {
    auto view = open_live(page, true, true);
    if (!view) return nullptr;
    EXPECT_EQ(eval(*view, "return await new Promise(r => { const t = () => "
                          "document.querySelector('astro-island:not([ssr])') ? r(true) : setTimeout(t, 20); t(); });"),
              "true");
    return view;
  }

  // The host-call's answer: "ok <json>" or the error.
  std::string apply(const std::string& page, const char* occurrence, const char* values) {
    auto out = std::make_shared<std::optional<std::string>>();
    surface_->apply_island_parameters("/site", page, occurrence, *json::read(values), [out](Result<json::Value> r) {
      *out = r ? "ok " + json::write(*r) : r.error();
    });
    if (!wait([&] { return out->has_value(); })) return "no answer";
    return **out;
  }

};

TEST_F(IslandParametersGui, TheIslandPageTakesItsValuesThroughItsListener) {
  const std::string applying = island(kApplyingToken);
  const auto view = play(applying);
  ASSERT_TRUE(view);
  // Values with quotes and a script-like text arrive as they were sent: they are arguments, never script.
  EXPECT_EQ(apply(applying, "counter-1", R"({"title":"It's \"done\"","note":"</script>${x}"})"), R"(ok "applied")");
  EXPECT_EQ(eval(*view, "return JSON.parse(document.body.dataset.received);"),
            R"({"note":"</script>${x}","title":"It's \"done\""})");
  EXPECT_EQ(apply(applying, "counter-1", "{}"), R"(ok "applied")");
  EXPECT_EQ(eval(*view, "return document.body.dataset.received;"), R"("{}")");
  // The page shows another island occurrence: nothing is delivered.
  EXPECT_EQ(apply(applying, "counter-2", R"({"title":"x"})"), R"(ok "waiting")");
  EXPECT_EQ(eval(*view, "return document.body.dataset.received;"), R"("{}")");

  const std::string declining = island(kDecliningToken);
  const auto other = play(declining);
  ASSERT_TRUE(other);
  EXPECT_EQ(apply(declining, "counter-1", R"({"title":"y"})"), frame::parameters::kNotApplied);
  EXPECT_EQ(eval(*other, "return document.body.dataset.received;"), R"("{\"title\":\"y\"}")");
  // The first frame is no longer the live one: a request for its page is waiting.
  EXPECT_EQ(apply(applying, "counter-1", "{}"), R"(ok "waiting")");
}

}  // namespace
}  // namespace qm::gui_test

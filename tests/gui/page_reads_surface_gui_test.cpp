// The token, structure and Build check host-calls end to end in this process: the preview surface
// admits the real Astro test site's server as the primary runtime, and each request goes through
// the main thread, a real passive reader and the embedded page script to its one reply, whose
// exact shape is checked.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture/tokens_structure.h"
#include "gtk/passive_page.h"
#include "preview_gui.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using frame::passive_observation::Mode;

class PageReadsSurfaceGui : public PreviewGui {
 protected:
  void SetUp() override {
    PreviewGui::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    json::Object project{{"root", "/site"}};
    surface_->observe_state(json::Object{{"project", project}, {"phase", "running"}, {"url", site_->origin() + "/"}});
    generation_ = *surface_->runtime_admission().with([](const frame::RuntimeAdmission& a) { return a.generation(); });
  }
  // The one reply of a read, which comes on a thread of its own.
  std::string read(const std::string& path, std::uint64_t width, Mode mode) {
    auto reply = std::make_shared<Reply>();
    surface_->read_owned_page("/site", site_->origin() + path, width, mode, [reply](Result<json::Value> r) {
      std::lock_guard lock(reply->mutex);
      ++reply->calls;
      reply->text = r ? json::write(*r) : "error: " + r.error();
    });
    EXPECT_TRUE(wait([&] {
      std::lock_guard lock(reply->mutex);
      return reply->text.has_value();
    }));
    EXPECT_TRUE(wait([] { return gtk::QuillmerePassivePage::live() == 0; }));
    std::lock_guard lock(reply->mutex);
    EXPECT_EQ(reply->calls, 1);
    return reply->text.value_or("");
  }
  // The Build check blocks a worker thread of its own while the main loop runs the readers.
  std::string verify(const std::string& path) {
    auto reply = std::make_shared<Reply>();
    std::thread worker([surface = surface_, url = site_->origin() + path, reply] {
      auto r = surface->verify_build_page("/site", url);
      std::lock_guard lock(reply->mutex);
      reply->text = r ? json::write(*r) : "error: " + r.error();
    });
    EXPECT_TRUE(wait([&] {
      std::lock_guard lock(reply->mutex);
      return reply->text.has_value();
    }));
    worker.join();
    EXPECT_TRUE(wait([] { return gtk::QuillmerePassivePage::live() == 0; }));
    return reply->text.value_or("");
  }

  struct Reply {
    std::mutex mutex;
    std::optional<std::string> text;
    int calls = 0;
  };
  std::uint64_t generation_ = 0;
};

TEST_F(PageReadsSurfaceGui, ReadsAndBuildChecksAnswerTheirExactShapes) {
  const std::string tokens = read("/reads/tokens", 390, Mode::Tokens);
  EXPECT_TRUE(tokens.starts_with("{\"generation\":\"" + std::to_string(generation_) +
                                 "\",\"rows\":[{\"group\":\"colors\",\"role\":\"secondary\",\"name\":\"secondary\","
                                 "\"value\":\"#ff0000\"},"))
      << tokens;

  const auto page = json::read(read("/reads/structure", 1200, Mode::Page));
  ASSERT_TRUE(page && page->is_object());
  std::string keys;
  for (const auto& [key, value] : page->get_object()) keys += std::string(key) + " ";
  EXPECT_EQ(keys, "title elements truncated ");
  EXPECT_EQ(page->at("title"), "Structure");

  // A page of the site that the reader refuses, and one outside the saved pages: one answer each.
  EXPECT_EQ(read("/build/broken", 1200, Mode::Page), "error: Could not load the selected Astro page.");
  EXPECT_EQ(read("/reads/tokens?x=1", 1200, Mode::Tokens),
            "error: Choose a saved page in the selected Astro preview.");

  EXPECT_EQ(verify("/build/renders"),
            "{\"mode\":\"detached-passive-ssr\",\"runtimeEpoch\":" + std::to_string(generation_) + ",\"url\":\"" +
                site_->origin() +
                "/build/renders\",\"viewports\":[{\"height\":880,\"width\":1200},{\"height\":880,\"width\":390}]}");
  EXPECT_EQ(verify("/build/narrow-hidden"),
            "error: The saved Astro page did not produce visible HTML in this viewport.");
}

}  // namespace
}  // namespace qm::gui_test

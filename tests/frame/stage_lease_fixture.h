#pragma once
// A configured application with its admitted primary and the drawing stage's page commands sent as
// the broker sends them, each answer recorded: the ground of the stage lease, mask and Pencil tests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame/inspection/commands.h"
#include "live_fixture.h"

namespace qm::frame::testing_support {

inline json::Value parse_json(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value(nullptr);
}

class StageLeaseTest : public LiveFrameTest {
 protected:
  using Answers = std::shared_ptr<std::vector<std::string>>;

  void SetUp() override {
    LiveFrameTest::SetUp();
    if (HasFatalFailure()) return;
    runtime_ = admit();
  }

  // Sends one page command as the broker does and runs the main thread; every answer it got.
  Answers send(std::string_view command, std::string_view args) {
    auto answers = std::make_shared<std::vector<std::string>>();
    const JsonCompletionSlot slot([answers](Result<json::Value> r) { answers->push_back(r ? json::write(*r) : r.error()); });
    (void)platform().run_posted();
    if (auto refused = surface_->stage_frame_on_main(command, parse_json(args).as_array(), slot)) {
      inspection::complete(slot, fail(std::move(*refused)));
    }
    platform().run_posted();
    return answers;
  }
  // The one answer of a command.
  std::string one(std::string_view command, std::string_view args) {
    const auto answers = send(command, args);
    EXPECT_EQ(answers->size(), 1u) << command << " " << args;
    return answers->empty() ? "no answer" : answers->front();
  }
  std::shared_ptr<shell::Webview> play_frame() { return open_live(runtime_, "http://127.0.0.1:4321/", true); }
  std::optional<inspection::Lease> lease() {
    return *surface_->lease().with([](std::optional<inspection::Lease>& l) { return l; });
  }

  Runtime runtime_;
};

}  // namespace qm::frame::testing_support

#pragma once
// A stage whose events go to a shell webview of the double, driven through its plain functions,
// with the events the shell page received read back.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../shell/shell_fixture.h"
#include "broker/emit.h"
#include "double/canvas_text.h"
#include "double/stage.h"
#include "qm/stage.h"
#include "stage/stage.h"
#include "stage_test_support.h"

namespace qm::stage::testing_support {

class StageSurface : public shell::testing_support::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    platform_double::StageView::get().reset();
    platform_double::CanvasText::get().reset();
    auto window = app_->create_window(shell::WindowSpec{"main", "t", 1280, 880, 800, 600});
    ASSERT_TRUE(window.has_value());
    shell::WebviewSpec wanted;
    wanted.label = "shell";
    auto webview = app_->create_webview(**window, wanted, {});
    ASSERT_TRUE(webview.has_value());
    shell_ = *webview;
    stage = std::make_shared<Stage>(**window, shell_);
    handle = stage->new_handle();
    const auto args = json::read("[" + json::write(testing_support::board().serialize()) + "]");
    ASSERT_TRUE(stage->invoke("stage:scene", args->as_array(), false));
  }
  void TearDown() override {
    qm_stage_release(handle);
    stage.reset();
    platform_double::StageView::get().reset();
    ShellTest::TearDown();
  }

  // The channels of the events that reached the shell page since the last call.
  std::vector<std::string> events() {
    std::vector<std::string> channels;
    for (const auto& [channel, payload] : sent()) channels.push_back(channel);
    return channels;
  }

  // The events that reached the shell page since the last call: channel and the one payload.
  std::vector<std::pair<std::string, json::Value>> sent() {
    platform().run_posted();
    std::vector<std::pair<std::string, json::Value>> out;
    auto& scripts = platform().webview(shell_->id())->scripts;
    for (const std::string& script : scripts) {
      const auto from = script.find(broker::kHostEventPrefix);
      const auto to = script.rfind(broker::kHostEventSuffix);
      if (from == std::string::npos || to == std::string::npos) {
        out.emplace_back(script, nullptr);
        continue;
      }
      const std::size_t begin = from + broker::kHostEventPrefix.size();
      const auto detail = json::read(std::string_view(script).substr(begin, to - begin));
      if (!detail || !detail->is_object()) {
        out.emplace_back(script, nullptr);
        continue;
      }
      const json::Object& o = detail->as_object();
      out.emplace_back(std::string(o.at("channel").as_string()), o.at("args").as_array().at(0));
    }
    scripts.clear();
    return out;
  }

  template <class F> auto engine(F&& fn) { return *stage->engine().with(std::forward<F>(fn)); }

  std::shared_ptr<shell::Webview> shell_;
  std::shared_ptr<Stage> stage;
  qm_stage* handle = nullptr;
};

using Events = std::vector<std::string>;

}  // namespace qm::stage::testing_support

#pragma once
// What the capture and read tests share: the answers of their host-calls as a test collects them
// (they arrive on threads of their own, so they are kept under a lock and waited for), and a
// surface with an admitted primary runtime.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "../frame/admission_state.h"
#include "../frame/surface_fixture.h"
#include "double/appearance.h"
#include "qm/app.h"
#include "support/callbacks.h"
#include "support/json.h"
#include "support/threads.h"

namespace qm::frame::testing_support {

// Each answer as text: "ok " and the value's JSON, or the failure sentence.
class Answers {
 public:
  ValueCallback callback() {
    return [this](Result<json::Value> r) {
      const bool main = qm_app_on_main_thread();
      std::lock_guard lock(mutex_);
      texts_.push_back(r ? "ok " + json::write(*r) : r.error());
      on_main_.push_back(main);
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return texts_.size() >= count; });
    return texts_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Whether each answer was given on the main thread.
  std::vector<bool> on_main() {
    std::lock_guard lock(mutex_);
    return on_main_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::vector<bool> on_main_;
};

// A surface whose primary runtime is admitted (project "/site" at 127.0.0.1:4321), with the reads
// it asks of the platform; a test that refuses threads has them back afterwards.
class AdmittedReadTest : public SurfaceShellTest {
 protected:
  void SetUp() override {
    SurfaceShellTest::SetUp();
    surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
    platform().run_posted();
  }
  void TearDown() override {
    threads_testing::refuse_all = false;
    SurfaceShellTest::TearDown();
  }
  platform_double::Observations& reads() { return platform_double::Observations::get(); }
};

}  // namespace qm::frame::testing_support

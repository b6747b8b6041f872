#pragma once
// The application set up against the platform double, with the preview surface it made.
#include <memory>

#include <gtest/gtest.h>

#include "../shell/shell_fixture.h"
#include "frame/surface.h"

namespace qm::frame::testing_support {

class SurfaceShellTest : public shell::testing_support::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    start_app();
    surface_ = launch_->dispatch.surface;
    ASSERT_TRUE(surface_);
  }

  std::shared_ptr<Surface> surface_;
};

}  // namespace qm::frame::testing_support

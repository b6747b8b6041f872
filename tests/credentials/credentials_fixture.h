#pragma once
// Profile directories in resolved form and a fresh in-memory key store for every test.
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "double/credentials.h"

namespace qm::credentials::testing {

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_double::Keyring::get().reset();
    char pattern[] = "/tmp/qm-vault-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(pattern, resolved), nullptr);
    root_ = resolved;
  }
  void TearDown() override {
    platform_double::Keyring::get().reset();
    std::filesystem::remove_all(root_);
  }

  // A new directory under the test's root, by its resolved path.
  std::string profile(const std::string& name) const {
    const std::string path = root_ + "/" + name;
    std::filesystem::create_directory(path);
    return path;
  }

  static platform_double::Keyring& keyring() { return platform_double::Keyring::get(); }

  std::string root_;
};

}  // namespace qm::credentials::testing

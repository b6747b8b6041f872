#pragma once
// Removing a test's temporary home while the web processes it started are still ending: they write
// and rename files in their caches (Mesa's shader cache) until they have gone, so an entry can
// vanish between the listing and its removal. That is no failure; anything else is.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::gui_test {

inline void remove_tree(const std::string& path) {
  std::error_code error;
  // Each pass removes what it listed; an entry that vanished meanwhile costs one more pass.
  for (int pass = 0; pass < 100; ++pass) {
    std::filesystem::remove_all(path, error);
    if (!error || error != std::errc::no_such_file_or_directory) break;
  }
  EXPECT_FALSE(error) << "removing " << path << ": " << error.message();
}

}  // namespace qm::gui_test

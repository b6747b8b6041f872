#pragma once
// Removing a test's temporary home while WebKit's processes are still running or ending: they write
// and rename files in their caches (Mesa's shader cache, the network cache) until they have gone,
// so an entry can vanish between the listing and its removal, or a new one appear in a folder
// between its listing and the folder's removal. Neither is a failure; anything else is.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::gui_test {

inline void remove_tree(const std::string& path) {
  std::error_code error;
  // Each pass removes what it listed; an entry that vanished or appeared meanwhile costs one more pass.
  for (int pass = 0; pass < 100; ++pass) {
    std::filesystem::remove_all(path, error);
    if (error != std::errc::no_such_file_or_directory && error != std::errc::directory_not_empty) break;
  }
  EXPECT_FALSE(error) << "removing " << path << ": " << error.message();
}

}  // namespace qm::gui_test

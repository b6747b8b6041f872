#pragma once
// The device and inode numbers of a path as the project-folder checks compare them, for tests
// that register a folder and then move, replace or link it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace qm::testing_support {

struct Identity {
  std::int64_t device = 0;
  std::uint64_t inode = 0;
};

inline Identity identity(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::int64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace qm::testing_support

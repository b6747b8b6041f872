#pragma once
// The process's launch options and the refusal of launch arguments.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace qm::shell {

// Start of the line written to standard error when the launch fails (status 1).
inline constexpr std::string_view kLaunchFailedMarker = "QM_VREMO_LAUNCH_FAILED: ";

inline constexpr std::string_view kLaunchNotUnicode = "Vremo launch arguments must be valid Unicode.";
inline constexpr std::string_view kLaunchProfileOverride = "The release build does not accept a profile override.";
inline constexpr std::string_view kLaunchUnknownArgument = "Unknown Quillmere Desktop Vremo launch argument.";
inline constexpr std::string_view kProfilesDirectoryUnavailable = "The Quillmere profiles directory is unavailable.";

// The option name of a profile override (its 14 bytes include the "=").
inline constexpr std::string_view kProfileOverrideOption = "--profile-dir=";

struct Launch {
  // A profile directory other than the default one. Never set by this build.
  std::optional<std::string> profile_override;
  // A disposable project fixture for tests. Never set by this build.
  std::optional<std::string> fixture;

  // Reads the process arguments (the first is the program path). No further argument gives empty
  // options; otherwise only the first further argument is examined and refused with its sentence.
  static Result<Launch> parse(std::span<const std::string> arguments);

  // With an override, looks up the user's data directory and checks the override with the profile
  // guard before any window exists. `user_data_directory` answers none when there is none.
  static Result<void> preflight_profile_override(
      const Launch& options, const std::function<std::optional<std::string>()>& user_data_directory);

  // The fixture the options ask for; none in this build.
  static std::optional<std::string> fixture_of(const Launch& options);
};

}  // namespace qm::shell

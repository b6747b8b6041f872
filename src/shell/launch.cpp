/*
 * Turns the process arguments into launch options, which in this build are either empty or a
 * refusal, and checks a profile override against the profile guard before any window exists.
 */
#include "shell/launch.h"

#include "shell/profile.h"
#include "support/utf8.h"

namespace qm::shell {

Result<Launch> Launch::parse(std::span<const std::string> arguments) {
  if (arguments.size() <= 1) return Launch{};
  const std::string& first = arguments[1];
  if (!utf8::valid(first)) return fail(std::string(kLaunchNotUnicode));
  // An argument such as "--profile-dir=/tmp/p" gets the override sentence; "--profile-dir" alone,
  // 13 bytes, falls through to the unknown-argument one.
  if (first.size() >= kProfileOverrideOption.size() && first.starts_with(kProfileOverrideOption)) {
    return fail(std::string(kLaunchProfileOverride));
  }
  return fail(std::string(kLaunchUnknownArgument));
}

Result<void> Launch::preflight_profile_override(
    const Launch& options, const std::function<std::optional<std::string>()>& user_data_directory) {
  if (!options.profile_override) return {};
  const std::optional<std::string> data = user_data_directory();
  if (!data) return fail(std::string(kProfilesDirectoryUnavailable));
  auto guarded = profile::guarded_profile(*options.profile_override, *data);
  if (!guarded) return fail(guarded.error());
  return {};
}

std::optional<std::string> Launch::fixture_of(const Launch&) {
  // Fixtures belong to test builds of the product; this one never runs with one.
  return std::nullopt;
}

}  // namespace qm::shell

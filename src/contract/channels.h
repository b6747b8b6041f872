#pragma once
// The channel manifest: for every named channel of the shell page and the local Desktop service,
// the directions it may be used in and the classes of page that may use it in each. The entries
// come from channels.json, turned into a C++ table at build time (generate_channels.mjs); the
// page's copy is generated from the same file, so the two answer alike.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "support/json.h"

namespace qm::contract::channels {

enum class ChannelDirection : std::uint8_t {
  Invoke,  // "invoke": the page calls and awaits one answer
  Send,    // "send": the page posts and awaits nothing but delivery
  Event,   // "event": the native side or the service pushes to the page
};
inline constexpr std::size_t kDirectionCount = 3;

enum class CallerClass : std::uint8_t {
  Shell,           // "shell": the shell page
  SiteToast,       // "site-toast": the diagnostics toast rendered over a site
  PreviewToolbar,  // "preview-toolbar": granted by no entry
  Internal,        // "internal": never a page of this system
};
inline constexpr std::size_t kCallerClassCount = 4;

// Name enumerations: the exact name, in its case.
std::string_view direction_name(ChannelDirection direction);
std::optional<ChannelDirection> direction_from_name(std::string_view name);
std::string_view caller_class_name(CallerClass caller_class);
std::optional<CallerClass> caller_class_from_name(std::string_view name);

// Read as every name enumeration of the wires: the bare name in a string, or an object whose only
// key is the name with the value null.
std::optional<ChannelDirection> read_direction(const json::Value& v);
std::optional<CallerClass> read_caller_class(const json::Value& v);

// One entry of the manifest. Directions and classes are bit sets indexed by the enums above, so
// that an entry is plain constant data and a check is a couple of bit tests.
struct Channel {
  std::string_view name;
  std::uint8_t directions = 0;                       // bit d: the entry has direction d
  std::array<std::uint8_t, kDirectionCount> classes{};  // per direction, bit c: class c is granted

  constexpr bool has(ChannelDirection direction) const {
    return (directions >> static_cast<unsigned>(direction)) & 1U;
  }
  constexpr bool grants(ChannelDirection direction, CallerClass caller_class) const {
    return has(direction) &&
           ((classes[static_cast<std::size_t>(direction)] >> static_cast<unsigned>(caller_class)) & 1U);
  }
};

// Every entry of the built-in manifest, in the order of its source.
std::span<const Channel> manifest();

// The entry of a channel name; none when the manifest does not list it. The lookup map is built on
// first use, once, whichever thread gets there first.
const Channel* find_channel(std::string_view name);

// True exactly when the manifest lists the name with the direction and grants it to the shell page,
// the only class the native side ever answers for.
bool check_channel(std::string_view name, ChannelDirection direction);

}  // namespace qm::contract::channels

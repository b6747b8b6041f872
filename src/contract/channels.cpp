#include "contract/channels.h"

#include <string>
#include <unordered_map>

#include "support/wire.h"

namespace qm::contract::channels {
namespace {

constexpr std::array<std::string_view, kDirectionCount> kDirectionNames = {"invoke", "send", "event"};
constexpr std::array<std::string_view, kCallerClassCount> kCallerClassNames = {"shell", "site-toast",
                                                                              "preview-toolbar", "internal"};

template <class Enum, std::size_t N>
std::optional<Enum> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

using Index = std::unordered_map<std::string_view, const Channel*>;

// Keys view the table's names, which live as long as the program. A name listed twice keeps its
// last entry, as any reading of the manifest into a map would.
Index build_index() {
  Index index;
  const auto all = manifest();
  index.reserve(all.size());
  for (const Channel& channel : all) index.insert_or_assign(channel.name, &channel);
  return index;
}

}  // namespace

std::string_view direction_name(ChannelDirection direction) {
  return kDirectionNames[static_cast<std::size_t>(direction)];
}

std::optional<ChannelDirection> direction_from_name(std::string_view name) {
  return from_name<ChannelDirection>(kDirectionNames, name);
}

std::string_view caller_class_name(CallerClass caller_class) {
  return kCallerClassNames[static_cast<std::size_t>(caller_class)];
}

std::optional<CallerClass> caller_class_from_name(std::string_view name) {
  return from_name<CallerClass>(kCallerClassNames, name);
}

std::optional<ChannelDirection> read_direction(const json::Value& v) {
  const auto name = wire::enum_name(v);
  if (!name) return std::nullopt;
  return direction_from_name(*name);
}

std::optional<CallerClass> read_caller_class(const json::Value& v) {
  const auto name = wire::enum_name(v);
  if (!name) return std::nullopt;
  return caller_class_from_name(*name);
}

const Channel* find_channel(std::string_view name) {
  // A function-local static is built exactly once; concurrent first callers wait for it, and every
  // later call reads the finished map without a lock.
  static const Index index = build_index();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool check_channel(std::string_view name, ChannelDirection direction) {
  const Channel* channel = find_channel(name);
  return channel != nullptr && channel->grants(direction, CallerClass::Shell);
}

}  // namespace qm::contract::channels

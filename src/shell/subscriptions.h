#pragma once
// The event channels the shell page has subscribed to. The set only grows: a reload of the page
// keeps what an earlier load subscribed.
#include <set>
#include <string>
#include <string_view>

#include "support/guarded.h"

namespace qm::shell {

class Subscriptions {
 public:
  // False when the lock is poisoned.
  bool add(std::string_view channel) {
    return names_.with([&](std::set<std::string, std::less<>>& n) { n.emplace(channel); }).has_value();
  }
  // A poisoned lock counts as an empty set.
  bool contains(std::string_view channel) const {
    return names_.with([&](std::set<std::string, std::less<>>& n) { return n.count(channel) != 0; }).value_or(false);
  }

 private:
  mutable Guarded<std::set<std::string, std::less<>>> names_;
};

}  // namespace qm::shell

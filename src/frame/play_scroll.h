#pragma once
// Play scroll memory of the live preview frame: when Play of a saved site page is closed with the
// request to come back to the site, how far that page was scrolled is read and remembered; when the
// same page is played again and the frame is then placed at the same width, it is scrolled back
// there once. One page at a time; every step re-checks a counter so that late answers are harmless.
// The reading and scrolling is done by a fixed page script (`script`), run with its values passed
// as arguments.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "shell/context.h"
#include "support/json.h"
#include "support/url.h"

namespace qm::frame::play_scroll {

// How far a page was scrolled, in CSS pixels, and its viewport width when it was read.
struct Position {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;

  bool operator==(const Position&) const = default;
};

// The widest page viewport worth remembering (32000 CSS pixels) and the farthest scroll offset
// (2^24 CSS pixels): anything beyond is a page in a broken state, not a place to come back to.
inline constexpr double kMaxWidth = 32000.0;
inline constexpr double kMaxOffset = 16777216.0;
// A page narrower or wider than the remembered one by at most this (rounding of the layout) is
// still the same width.
inline constexpr double kWidthSlack = 1.0;

// {"x","y","width"}, each a JSON number, or [x, y, width]; none for anything else.
std::optional<Position> read(const json::Value& value);
json::Value to_json(const Position& position);
// 1 <= width <= 32000 and |x|, |y| <= 2^24; NaN fails every test.
bool storable(const Position& position);

// A closed page and the ticket its read must still match.
struct Closed {
  url::Url page;
  std::uint64_t ticket = 0;
};

// A restore to run: the open page, where it was, and the count the answer must still match.
struct Restore {
  url::Url page;
  Position position;
  std::uint64_t count = 0;
};

// One per live frame; touched only under the live frame's lock.
class History {
 public:
  History() = default;
  explicit History(std::optional<url::Url> open) : open_(std::move(open)) {}

  // A Play page opens (or, with none, a placement that must not restore anything).
  void open(std::optional<url::Url> page);
  // Play closes. Without keep the remembered page is forgotten; with keep the open page, if any,
  // is handed back with the ticket its read must present.
  std::optional<Closed> close(bool keep);
  // Stores a read position when the ticket is still current, no page is open and it is storable.
  void remember(const Closed& closed, const Position& position);
  // Starts the one restore of this open page at this width, when it is the remembered page.
  std::optional<Restore> begin_restore(double width);
  // A restore's answer: only for the same open page and an unchanged count. A success forgets the
  // position; anything else leaves it for the next qualifying placement.
  void finish_restore(const url::Url& page, std::uint64_t count, bool restored);

  const std::optional<url::Url>& open_page() const { return open_; }
  const std::optional<std::pair<url::Url, Position>>& remembered() const { return remembered_; }
  std::uint64_t count() const { return count_; }
  bool restoring() const { return restoring_; }

 private:
  std::optional<url::Url> open_;
  std::optional<std::pair<url::Url, Position>> remembered_;
  std::uint64_t count_ = 0;
  bool restoring_ = false;
};

// The play scroll script's text among the application's front-end assets: the body of an async
// function of (expected, operation, input); empty when the assets do not carry it.
std::string_view script(std::span<const shell::Asset> assets);

}  // namespace qm::frame::play_scroll

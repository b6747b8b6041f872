/*
 * Reads, writes and bounds-checks scroll positions, and keeps the per-frame History that pairs one
 * remembered page with its position. Each open and close bumps count_. That count is the ticket a
 * pending read must present and the count a pending restore must match, so an answer arriving
 * after another open or close is ignored.
 */
#include "frame/play_scroll.h"

#include <array>
#include <cmath>

#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::frame::play_scroll {

namespace {

constexpr std::array<struct_reader::Member, 3> kMembers = {{{"x", true}, {"y", true}, {"width", true}}};

// Where the front end's build puts the script among the assets.
constexpr std::string_view kScriptPath = "/page-scripts/play-scroll.js";

}  // namespace

std::optional<Position> read(const json::Value& value) {
  const auto m = struct_reader::read(value, kMembers);
  if (!m) return std::nullopt;
  const auto x = wire::number((*m)[0]);
  const auto y = wire::number((*m)[1]);
  const auto width = wire::number((*m)[2]);
  if (!x || !y || !width) return std::nullopt;
  return Position{*x, *y, *width};
}

json::Value to_json(const Position& position) {
  return json::Object{{"x", position.x}, {"y", position.y}, {"width", position.width}};
}

bool storable(const Position& p) {
  // Every test is written as a comparison that NaN fails. For example, width 0.5, or y of 2^24 +
  // 1, is not storable.
  return p.width >= 1.0 && p.width <= kMaxWidth && std::fabs(p.x) <= kMaxOffset && std::fabs(p.y) <= kMaxOffset;
}

void History::open(std::optional<url::Url> page) {
  ++count_;
  open_ = std::move(page);
  restoring_ = false;
}

std::optional<Closed> History::close(bool keep) {
  const std::uint64_t ticket = ++count_;
  std::optional<url::Url> closed = std::move(open_);
  open_.reset();
  restoring_ = false;
  if (!keep) {
    remembered_.reset();
    return std::nullopt;
  }
  // A fresh read of the closed page replaces what was remembered of it.
  if (remembered_ && closed && remembered_->first.href == closed->href) remembered_.reset();
  if (!closed) return std::nullopt;
  return Closed{std::move(*closed), ticket};
}

void History::remember(const Closed& closed, const Position& position) {
  // A read is kept only if no open or close happened since its close (ticket equals count_) and no
  // page is open now.
  if (count_ != closed.ticket || open_ || !storable(position)) return;
  remembered_.emplace(closed.page, position);
}

std::optional<Restore> History::begin_restore(double width) {
  // Only one restore runs at a time, and only for the page that is both open and remembered.
  if (!open_ || !remembered_ || remembered_->first.href != open_->href || restoring_) return std::nullopt;
  // The negated test also rejects NaN. For example, a remembered width of 1280 accepts 1279
  // through 1281.
  if (!(std::fabs(remembered_->second.width - width) <= kWidthSlack)) return std::nullopt;
  restoring_ = true;
  return Restore{*open_, remembered_->second, count_};
}

void History::finish_restore(const url::Url& page, std::uint64_t count, bool restored) {
  // An answer from an earlier open is ignored; that open and any close have already cleared
  // restoring_.
  if (!open_ || open_->href != page.href || count_ != count) return;
  restoring_ = false;
  // A failure keeps the position, and with restoring_ cleared the next begin_restore may try
  // again.
  if (restored) remembered_.reset();
}

std::string_view script(std::span<const shell::Asset> assets) { return shell::asset_text(assets, kScriptPath); }

}  // namespace qm::frame::play_scroll

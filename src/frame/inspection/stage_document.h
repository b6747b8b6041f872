#pragma once
// The live frame's current document as the drawing stage judges it: a generation that grows with
// every load the frame starts, and the URL of the load that last finished (none while one is under
// way). Only the live frame writes it; Pencil and Pan bindings and the stage mask read it to tell
// whether an answer still belongs to the document it was asked about.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "support/guarded.h"
#include "support/url.h"

namespace qm::frame {

struct StageDocument {
  std::optional<url::Url> finished_url;
  std::uint64_t generation = 0;

  void start() {
    ++generation;
    finished_url.reset();
  }
  // The generation of the finished document at exactly `url`; none while loading or elsewhere.
  std::optional<std::uint64_t> generation_at(std::string_view url) const {
    if (!finished_url || finished_url->href != url) return std::nullopt;
    return generation;
  }
  // The frame shows the finished document at `url` of exactly that generation.
  bool records(std::string_view url, std::uint64_t at) const { return generation_at(url) == at; }
};

using SharedStageDocument = std::shared_ptr<Guarded<StageDocument>>;

}  // namespace qm::frame

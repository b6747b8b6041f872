// Feeds arbitrary text to the stage scene and placement readers. Whatever reads must check, write,
// and read back to an equal value with the same written text and the same verdict; a placement
// that passes its check must hand back only non-empty regions inside its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contract/stage_placement.h"
#include "contract/stage_scene.h"
#include "support/json.h"

namespace {

using namespace qm;
using namespace qm::contract::stage;

[[noreturn]] void mismatch() { std::abort(); }

// Writes `value`, reads the text back and answers the value read, or aborts.
template <class T> T round_trip(const T& value, std::string& text) {
  text = json::write(value.serialize(), json::KeyOrder::Sorted);
  const auto again_value = json::read(text);
  if (!again_value) mismatch();
  auto again = T::deserialize(*again_value);
  if (!again || !(*again == value)) mismatch();
  if (json::write(again->serialize(), json::KeyOrder::Sorted) != text) mismatch();
  return std::move(*again);
}

void check_scene(const json::Value& value) {
  const auto scene = StageScene::deserialize(value);
  if (!scene) return;
  const bool valid = scene->is_valid();
  std::string text;
  const StageScene again = round_trip(*scene, text);
  if (again.is_valid() != valid) mismatch();
}

void check_regions(const StagePlacement& placement, const ValidatedContent& content) {
  const auto& b = placement.bounds;
  for (const StageContentRegion& region : content.regions()) {
    const auto& r = region.bounds;
    if (!(r.width > 0 && r.height > 0 && r.x >= b.x && r.y >= b.y && r.x + r.width <= b.x + b.width &&
          r.y + r.height <= b.y + b.height)) {
      mismatch();
    }
  }
}

void check_placement(const json::Value& value) {
  const auto placement = StagePlacement::deserialize(value);
  if (!placement) return;
  const auto content = placement->validated_content();
  if (content) check_regions(*placement, *content);
  std::string text;
  const StagePlacement again = round_trip(*placement, text);
  const auto again_content = again.validated_content();
  if (again_content.has_value() != content.has_value()) mismatch();
  if (content && again_content->regions().size() != content->regions().size()) mismatch();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The packed-content reader sees the raw text too: it is Base64, not JSON.
  (void)content::unpack(input);
  const auto value = json::read(input);
  if (!value) return 0;
  check_scene(*value);
  check_placement(*value);
  return 0;
}

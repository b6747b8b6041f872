#pragma once
// The drawing stage's labels as coverage masks: a label laid out by Pango on one line, drawn with
// cairo into an 8-bit alpha image at a raster scale (device pixels per world unit), then kept as a
// single-channel OpenGL texture in a bounded cache, so that zooming within one power-of-two band
// and redrawing the same scene reuse the masks.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm::gtk::stage_gl {

// Where a mask is drawn, in world units relative to the label's position (the top-left corner of
// its line box), y downwards.
struct MaskBounds {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// One rasterised label: coverage bytes, rows top first, `width` bytes each.
struct Coverage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  MaskBounds bounds;
};

// The raster scale of labels drawn at camera `scale` on a display of `device_scale`: the next power
// of two at or above the zoom (never below 1), times the display's pixel density.
double raster_scale(double scale, double device_scale);

// The longer side of a mask, margins aside: larger labels are rasterised at a reduced scale.
inline constexpr double kMaskSideMax = 2044.0;

// Where the label `text` at font size `size` (world units) has ink, relative to its position as
// mask bounds are; none when it has none. A mask at raster scale r covers this box and at most two
// pixels more on every side.
std::optional<MaskBounds> ink_bounds(const std::string& text, double size);

// The label `text` at font size `size` (world units) rasterised at `scale` device pixels per world
// unit, reduced so that the mask's longer side stays about 2044 pixels; none when the text has no
// ink (only spaces, say) or the image cannot be made.
std::optional<Coverage> rasterise(const std::string& text, double size, double scale);

// Drops the errors earlier calls left, so that the next check sees only its own call's.
void discard_gl_errors();

// A new single-channel texture holding `pixels` (rows `width` bytes, first row first), sampled
// linearly or by nearest texel and clamped at its edges; 0 when it cannot be made.
unsigned coverage_texture(int width, int height, const std::uint8_t* pixels, bool linear);
// Replaces the contents of such a texture.
void load_coverage(unsigned texture, int width, int height, const std::uint8_t* pixels);

// A mask in the cache: its texture and where it is drawn.
struct TextMask {
  unsigned texture = 0;
  MaskBounds bounds;
};

// Masks by size, requested raster scale and text, least recently used evicted first, bounded by
// count and by total pixels. Owns the textures; needs the context current for all its calls.
class TextCache {
 public:
  static constexpr std::size_t kCountLimit = 256;
  static constexpr std::size_t kCostLimit = 33'554'432;  // pixels, one byte each

  TextCache() = default;
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;
  ~TextCache();

  // The cached or new mask of the label at that raster scale; null when it cannot be rasterised.
  // The pointer stays valid until the next call.
  const TextMask* mask(const std::string& text, double size, double scale);

  // The context went, and the textures with it: forgets them without touching GL.
  void abandon();

  std::size_t count() const { return entries_.size(); }
  std::size_t cost() const { return cost_; }
  std::uint64_t rasterised() const { return rasterised_; }

 private:
  struct Entry {
    std::string key;
    TextMask mask;
    std::size_t cost = 0;
  };
  void evict_beyond_limits();

  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;
  std::size_t cost_ = 0;
  std::uint64_t rasterised_ = 0;
};

}  // namespace qm::gtk::stage_gl

// Stage labels rasterised by Pango and cairo into coverage masks, and their texture cache.
#include "stage_text_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <epoxy/gl.h>
#include <pango/pangocairo.h>

#include "canvas_line.h"

namespace qm::gtk::stage_gl {
namespace {

// A label laid out, with its glyph bounds G (y up from the baseline) and the line's ascent.
struct Line {
  // Owns the layout that canvas_line returns and unrefs it in the destructor; copying is deleted
  // so that the reference is released exactly once.
  PangoLayout* layout = nullptr;
  double ascent = 0.0;
  double min_x = 0.0;
  double max_x = 0.0;
  double min_y = 0.0;
  double max_y = 0.0;
  bool inked = false;

  Line(const std::string& text, double size) : layout(canvas_line(text.c_str(), size)) {
    PangoRectangle ink{};
    PangoRectangle logical{};
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), &ink, &logical);
    // Pango measures down from the baseline.
    ascent = -static_cast<double>(logical.y) / PANGO_SCALE;
    min_x = static_cast<double>(ink.x) / PANGO_SCALE;
    max_x = static_cast<double>(ink.x + ink.width) / PANGO_SCALE;
    // Flips Pango's downward y so that the bounds run y up from the baseline: ink.y = -10 and
    // height 12 (in points, scaled by PANGO_SCALE) give min_y = -2 and max_y = 10.
    min_y = -static_cast<double>(ink.y + ink.height) / PANGO_SCALE;
    max_y = -static_cast<double>(ink.y) / PANGO_SCALE;
    // A label without ink, such as one of spaces only, has zero width or height; both callers
    // answer nullopt for it.
    inked = ink.width > 0 && ink.height > 0;
  }
  ~Line() { g_object_unref(layout); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
};

// Rejects NaN, infinities, zero and negatives.
bool drawable_size(double size) { return std::isfinite(size) && size > 0.0; }

}  // namespace

// Zooms below 1 or non-finite count as 1, and the zoom is rounded up to a power of two, so zooms
// in (2, 4] share one raster scale: scale 3 with device_scale 2 gives 4 × 2 = 8.
double raster_scale(double scale, double device_scale) {
  const double zoom = std::isfinite(scale) ? std::max(scale, 1.0) : 1.0;
  const double density = std::isfinite(device_scale) && device_scale > 0.0 ? device_scale : 1.0;
  return std::exp2(std::ceil(std::log2(zoom))) * density;
}

std::optional<MaskBounds> ink_bounds(const std::string& text, double size) {
  if (!drawable_size(size)) return std::nullopt;
  const Line g(text, size);
  if (!g.inked) return std::nullopt;
  // The box has x from the origin, y measured down from the top of the line box, then width and
  // height: ascent 12 and max_y 10 give y = 2.
  return MaskBounds{g.min_x, g.ascent - g.max_y, g.max_x - g.min_x, g.max_y - g.min_y};
}

std::optional<Coverage> rasterise(const std::string& text, double size, double scale) {
  if (!drawable_size(size) || !drawable_size(scale)) return std::nullopt;
  const Line g(text, size);
  if (!g.inked) return std::nullopt;
  // Caps the resolution so that the longer ink side is at most kMaskSideMax pixels.
  const double r = std::min(scale, kMaskSideMax / std::max(g.max_x - g.min_x, g.max_y - g.min_y));
  // A pixel-aligned box with a one-pixel margin on every side.
  const double left = (std::floor(r * g.min_x) - 1.0) / r;
  const double bottom = (std::floor(r * g.min_y) - 1.0) / r;
  const double right = (std::ceil(r * g.max_x) + 1.0) / r;
  const double top = (std::ceil(r * g.max_y) + 1.0) / r;
  // With r = 2, min_x 0.3 and max_x 10.2: left = -0.5 and right = 10.5, so w = 22; lround absorbs
  // rounding error, since both edges are whole pixels divided by r.
  const int w = static_cast<int>(std::lround(r * (right - left)));
  const int h = static_cast<int>(std::lround(r * (top - bottom)));

  // An invalid size yields an error surface rather than null, so the status is checked and the
  // surface is still destroyed.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  // An opaque source makes the A8 surface hold plain coverage.
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
  cairo_scale(cr, r, r);
  // The line's origin at x = 0 and its baseline at y = ascent of the line box: in the mask the
  // origin lies `left` to the right of the image's left edge and `top` below its top edge.
  cairo_move_to(cr, -left, top);
  pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(g.layout, 0));
  cairo_destroy(cr);
  // Pending drawing must reach memory before the data is read directly.
  cairo_surface_flush(surface);

  Coverage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Cairo rows may be padded to its stride, so rows are copied one by one into a tightly packed
  // w-byte layout.
  for (int row = 0; row < h; ++row) {
    std::copy_n(data + static_cast<std::ptrdiff_t>(row) * stride, w,
                out.pixels.begin() + static_cast<std::ptrdiff_t>(row) * w);
  }
  cairo_surface_destroy(surface);
  // Same layout as ink_bounds: y is the distance from the top of the line box to the mask's top
  // edge.
  out.bounds = {left, g.ascent - top, right - left, top - bottom};
  return out;
}

void discard_gl_errors() {
  // Bounded: a lost context may answer with an error every time.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

unsigned coverage_texture(int width, int height, const std::uint8_t* pixels, bool linear) {
  // Clears stale errors so that the check after the upload reflects only this texture.
  discard_gl_errors();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A single level, so that the texture is complete without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  load_coverage(texture, width, height, pixels);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

void load_coverage(unsigned texture, int width, int height, const std::uint8_t* pixels) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows are packed bytes, not multiples of 4; the default alignment of 4 is restored afterwards.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TextCache::~TextCache() {
  // Needs the context current; after abandon, entries_ is empty and nothing is deleted.
  for (const Entry& e : entries_) glDeleteTextures(1, &e.mask.texture);
}

void TextCache::abandon() {
  by_key_.clear();
  entries_.clear();
  cost_ = 0;
}

const TextMask* TextCache::mask(const std::string& text, double size, double scale) {
  char numbers[64];
  // 17 significant digits keep distinct doubles distinct in the key, and the text follows the last
  // colon.
  std::snprintf(numbers, sizeof numbers, "%.17g:%.17g:", size, scale);
  std::string key = numbers + text;
  if (const auto found = by_key_.find(key); found != by_key_.end()) {
    // Moves the hit to the front as most recently used; splice keeps the list iterators stored in
    // by_key_ valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    return &found->second->mask;
  }
  const auto coverage = rasterise(text, size, scale);
  // Nothing is cached on failure, so the next call tries again.
  if (!coverage) return nullptr;
  ++rasterised_;
  const GLuint texture = coverage_texture(coverage->width, coverage->height, coverage->pixels.data(), true);
  if (texture == 0) return nullptr;
  const std::size_t cost = coverage->pixels.size();
  entries_.push_front({std::move(key), {texture, coverage->bounds}, cost});
  // key was moved into the entry, so the map copies the entry's key.
  by_key_.emplace(entries_.front().key, entries_.begin());
  cost_ += cost;
  // A pointer returned earlier may dangle once its entry is evicted here; the one returned now is
  // the front entry, which always stays.
  evict_beyond_limits();
  return &entries_.front().mask;
}

void TextCache::evict_beyond_limits() {
  // The newest entry stays even when it alone is over the cost limit: it is about to be drawn.
  while (entries_.size() > 1 && (entries_.size() > kCountLimit || cost_ > kCostLimit)) {
    const Entry& last = entries_.back();
    glDeleteTextures(1, &last.mask.texture);
    cost_ -= last.cost;
    // Erased before pop_back, because last.key dies with the entry.
    by_key_.erase(last.key);
    entries_.pop_back();
  }
}

}  // namespace qm::gtk::stage_gl

// Page thumbnails and component covers: one passive reader at 1280 x 800, the cover script in its
// own world, one snapshot of the viewport, and a JPEG within the kind's budget.
#include <cmath>
#include <memory>
#include <string>

#include "common/capture_plan.h"
#include "gtk/capture.h"
#include "gtk/jpeg.h"
#include "gtk/passive_page.h"
#include "support/json.h"

namespace qm::gtk {
namespace {

// A page thumbnail: 480 x 300 pixels at compression factor 0.65; a cover at 0.75.
constexpr int kThumbnailWidth = 480;
constexpr int kThumbnailHeight = 300;
constexpr double kThumbnailQuality = 0.65;
constexpr double kCoverQuality = 0.75;

// The state one capture carries from the entry point through read_cover into the snapshot
// callback; each lambda holds its own copy, while `answer` is shared so the caller hears back
// once.
struct Cover {
  std::shared_ptr<CaptureAnswer> answer;
  bool thumbnail = true;  // a page thumbnail, else a component cover
  std::string script;
  std::string file_json;  // the source file as JSON text, or null
};

// Checks that the snapshot fits the viewport, then copies the element's rectangle out of it. With
// scale 2, a rect {10, 20, 100, 50} is read from {20, 40, 200, 100} and drawn stretched over a
// white picture of the target size, then encoded as JPEG.
void snapshot_taken(const Cover& cover, const std::shared_ptr<QuillmerePassivePage>& page, cairo_surface_t* image,
                    double scale, const capture_plan::Rect& rect) {
  // The bound is the viewport's, in CSS pixels: on a scaled display the image has `scale` pixels
  // for each of them, and the element's rectangle is found there at the same scale.
  if (image == nullptr || !page->shows_target() || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_width(image) > QM_COVER_VIEWPORT_WIDTH * scale ||
      cairo_image_surface_get_height(image) > QM_COVER_VIEWPORT_HEIGHT * scale) {
    return page->reject(QM_COVER_UNBOUNDED);
  }
  // A thumbnail is always 480 x 300, whatever the rectangle's shape; a cover's size comes from the
  // rectangle.
  const capture_plan::Size size =
      cover.thumbnail ? capture_plan::Size{kThumbnailWidth, kThumbnailHeight} : capture_plan::cover_size(rect);
  cairo_surface_t* picture = white_image(static_cast<int>(size.width), static_cast<int>(size.height));
  const bool drawn =
      picture != nullptr && draw_scaled(picture, image, {rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale},
                                        {0, 0, double(size.width), double(size.height)});
  // A failed draw frees the picture if it was made, then refuses by kind: a thumbnail as a resize
  // failure, a cover as unbounded.
  if (!drawn) {
    if (picture != nullptr) cairo_surface_destroy(picture);
    return page->reject(cover.thumbnail ? QM_COVER_RESIZE : QM_COVER_UNBOUNDED);
  }
  const std::string jpeg = encode_jpeg(picture, cover.thumbnail ? kThumbnailQuality : kCoverQuality);
  cairo_surface_destroy(picture);
  const std::size_t budget = cover.thumbnail ? QM_THUMBNAIL_BUDGET : QM_COVER_BUDGET;
  // An empty encoding is refused the same way as one larger than the kind's budget.
  if (jpeg.empty() || jpeg.size() > budget) return page->reject(QM_COVER_OVER_BUDGET);
  // Bytes go to the caller only when retire() returns true; otherwise no answer is sent from here.
  if (page->retire()) cover.answer->bytes(jpeg);
}

// Runs the cover script with the expected target, the file JSON and the viewport size as
// arguments, reads its JSON result as a rectangle within the viewport, and snapshots the page only
// if that page still shows its target.
void read_cover(const Cover& cover, const std::shared_ptr<QuillmerePassivePage>& page) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(page->target().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "file", g_variant_new_string(cover.file_json.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "width", g_variant_new_double(QM_COVER_VIEWPORT_WIDTH));
  g_variant_builder_add(&arguments, "{sv}", "height", g_variant_new_double(QM_COVER_VIEWPORT_HEIGHT));
  page->run(QM_COVER_WORLD, cover.script, g_variant_builder_end(&arguments),
            [cover, page](page_call::Outcome outcome, const char* json) {
              const char* refused = cover.thumbnail ? QM_COVER_NO_THUMBNAIL : QM_COVER_NOT_VISIBLE;
              // A failed or unwritable result, or one with no JSON text, gives no rectangle and
              // takes the refusal below.
              const auto rect = outcome == page_call::Outcome::value && json != nullptr
                                    ? capture_plan::cover_rect(json, QM_COVER_VIEWPORT_WIDTH, QM_COVER_VIEWPORT_HEIGHT)
                                    : std::nullopt;
              if (!rect || !page->shows_target()) return page->reject(refused);
              // The rectangle is copied out of the optional into the snapshot callback, which runs
              // later.
              page->snapshot([cover, page, rect = *rect](cairo_surface_t* image, double scale) {
                snapshot_taken(cover, page, image, scale, rect);
              });
            });
}

}  // namespace

// The first of bytes() or error() answers; any later call on the same answer does nothing.
void CaptureAnswer::bytes(const std::string& jpeg) {
  if (std::exchange(answered_, true)) return;
  done_(context_, reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(), nullptr);
}

void CaptureAnswer::error(const char* message) {
  if (std::exchange(answered_, true)) return;
  done_(context_, nullptr, 0, message);
}

void open_capture(const std::shared_ptr<CaptureAnswer>& answer, const char* route, const char* origin, double width,
                  double height, QuillmerePassivePage::Ready ready) {
  // Errors from opening the page go to the shared answer, so they are dropped once it has
  // answered.
  QuillmerePassivePage::open({route, origin, std::nullopt, std::nullopt, width, height}, std::move(ready),
                             [answer](const char* message) { answer->error(message); });
}

}  // namespace qm::gtk

extern "C" void qm_capture_astro_thumbnail(const char* route, const char* origin, const char* source, const char* script,
                                           void* context, qm_capture_done done) {
  using namespace qm::gtk;
  // Without a callback there is no one to answer, so no page is opened.
  if (done == nullptr) return;
  auto answer = std::make_shared<CaptureAnswer>(context, done);
  // The script only needs to be non-null; a null source asks for a thumbnail, but an empty one is
  // invalid.
  if (route == nullptr || *route == '\0' || origin == nullptr || *origin == '\0' || script == nullptr ||
      (source != nullptr && *source == '\0')) {
    return answer->error(QM_COVER_INVALID);
  }
  // A null source makes a thumbnail with the JSON text null; a given source becomes a component
  // cover and replaces that text with the source written as a JSON string.
  Cover cover{answer, source == nullptr, script, "null"};
  if (source != nullptr) {
    cover.file_json.clear();
    qm::json::write_string(cover.file_json, source);
  }
  open_capture(answer, route, origin, QM_COVER_VIEWPORT_WIDTH, QM_COVER_VIEWPORT_HEIGHT,
               [cover](const std::shared_ptr<QuillmerePassivePage>& page) { read_cover(cover, page); });
}

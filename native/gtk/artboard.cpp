// Project artboards: the whole page, top to bottom, at desktop or mobile width, drawn strip by strip
// into one small bitmap that keeps the page's proportions, then written as one JPEG. One step at a
// time on the main thread: each script or snapshot completion starts the next one, and the
// reader's limit on the whole read covers every strip.
#include <memory>
#include <string>

#include "common/capture_plan.h"
#include "gtk/capture.h"
#include "gtk/jpeg.h"
#include "gtk/passive_page.h"

namespace qm::gtk {
namespace {

// The artboard's compression factor.
constexpr double kArtboardQuality = 0.72;

}  // namespace

// Builds one artboard. Kept alive only by its pending script call or snapshot.
class QuillmereArtboardRaster : public std::enable_shared_from_this<QuillmereArtboardRaster> {
 public:
  QuillmereArtboardRaster(std::shared_ptr<QuillmerePassivePage> page, std::uint32_t width, std::uint32_t height,
                          std::shared_ptr<CaptureAnswer> answer, std::string strip_script)
      : page_(std::move(page)), width_(width), height_(height), answer_(std::move(answer)), strip_script_(std::move(strip_script)) {
    // The bitmap's size comes from the page's width and measured height; a failed allocation
    // leaves buffer_ null, which allocated() reports.
    const capture_plan::Size size = capture_plan::artboard_size(width, height);
    raster_width_ = size.width;
    raster_height_ = size.height;
    buffer_ = white_image(static_cast<int>(raster_width_), static_cast<int>(raster_height_));
  }
  // Runs when the last pending callback lets go of the raster.
  ~QuillmereArtboardRaster() {
    if (buffer_ != nullptr) cairo_surface_destroy(buffer_);
  }
  QuillmereArtboardRaster(const QuillmereArtboardRaster&) = delete;
  QuillmereArtboardRaster& operator=(const QuillmereArtboardRaster&) = delete;

  bool allocated() const { return buffer_ != nullptr; }

  // Takes the next strip, or finishes.
  void capture() {
    // Stops once the page reports finished.
    if (page_->finished()) return;
    // row_ counts CSS rows already drawn; at the page's height the bitmap is complete.
    if (row_ >= height_) return finish();
    // The viewport height is read from the view's allocation at each strip.
    const auto viewport = static_cast<std::uint32_t>(gtk_widget_get_allocated_height(GTK_WIDGET(page_->view())));
    // The plan turns the next row, page height, viewport and bitmap height into a scroll position,
    // an offset and height within the viewport, and the bitmap rows to fill.
    const capture_plan::Strip strip = capture_plan::strip(row_, height_, viewport, raster_height_);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(strip.scroll));
    g_variant_builder_add(&arguments, "{sv}", "height", g_variant_new_double(height_));
    // The callback holds the raster, keeping it alive until the snapshot completes.
    page_->run(QM_ARTBOARD_WORLD, strip_script_, g_variant_builder_end(&arguments),
               [self = shared_from_this(), strip](page_call::Outcome outcome, const char* json) {
                 // The strip script must answer exactly the JSON text true; anything else,
                 // including true with spaces, counts as a changed layout.
                 if (outcome != page_call::Outcome::value || json == nullptr || std::string_view(json) != "true") {
                   return self->page_->reject(QM_ARTBOARD_LAYOUT_CHANGED);
                 }
                 self->page_->snapshot(
                     [self, strip](cairo_surface_t* image, double scale) { self->draw(image, scale, strip); });
               });
  }

 private:
  // The strip is measured in CSS pixels and cut from the snapshot in its own, `scale` to each.
  void draw(cairo_surface_t* image, double scale, const capture_plan::Strip& strip) {
    if (image == nullptr || !page_->shows_target()) return page_->reject(QM_ARTBOARD_NO_IMAGE);
    // A strip that fills no bitmap row skips drawing but still advances. The source is scaled to
    // device pixels: at scale 2 a strip at offset 100, 400 high, is cut from y 200, 800 high, and
    // squeezed into rows first_row to end_row.
    if (strip.end_row > strip.first_row &&
        !draw_scaled(buffer_, image, {0, strip.offset * scale, width_ * scale, strip.height * scale},
                     {0, double(strip.first_row), double(raster_width_), double(strip.end_row - strip.first_row)})) {
      return page_->reject(QM_ARTBOARD_NO_IMAGE);
    }
    // The next strip starts from this completion, one step at a time on the main thread.
    row_ += strip.height;
    capture();
  }

  void finish() {
    const std::string jpeg = encode_jpeg(buffer_, kArtboardQuality);
    // An empty encoding, a failure, is answered as over budget like an oversized one.
    if (jpeg.empty() || jpeg.size() > QM_THUMBNAIL_BUDGET) return page_->reject(QM_ARTBOARD_OVER_BUDGET);
    // Bytes go to the caller only when retire() reports true.
    if (page_->retire()) answer_->bytes(jpeg);
  }

  std::shared_ptr<QuillmerePassivePage> page_;
  std::uint32_t width_;
  std::uint32_t height_;
  // Bitmap size, keeping the page's proportions.
  std::uint32_t raster_width_ = 0;
  std::uint32_t raster_height_ = 0;
  // Next CSS row of the page to capture.
  std::uint32_t row_ = 0;
  cairo_surface_t* buffer_ = nullptr;
  std::shared_ptr<CaptureAnswer> answer_;
  std::string strip_script_;
};

namespace {

// Runs the prepare script with the target URL and width; its answer must give the page's height.
void prepare(const std::shared_ptr<QuillmerePassivePage>& page, std::uint32_t width, const std::string& prepare_script,
             const std::string& strip_script, const std::shared_ptr<CaptureAnswer>& answer) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(page->target().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "width", g_variant_new_double(width));
  page->run(QM_ARTBOARD_WORLD, prepare_script, g_variant_builder_end(&arguments),
            [page, width, strip_script, answer](page_call::Outcome outcome, const char* json) {
              // Any other outcome, or a height the plan cannot read, is unmeasured.
              const auto height = outcome == page_call::Outcome::value && json != nullptr
                                      ? capture_plan::measured_height(json)
                                      : std::nullopt;
              if (!height) return page->reject(QM_ARTBOARD_UNMEASURED);
              // The raster is built only once the height is known, since its bitmap size depends
              // on it.
              auto raster = std::make_shared<QuillmereArtboardRaster>(page, width, *height, answer, strip_script);
              if (!raster->allocated()) return page->reject(QM_ARTBOARD_ALLOCATION);
              raster->capture();
            });
}

}  // namespace
}  // namespace qm::gtk

extern "C" void qm_capture_project_artboard(const char* route, const char* origin, uint32_t width, const char* prepare,
                                            const char* strip, void* context, qm_capture_done done) {
  using namespace qm::gtk;
  if (done == nullptr) return;
  auto answer = std::make_shared<CaptureAnswer>(context, done);
  // Null strings become empty and are left to open_capture; the viewport height is derived from
  // the width.
  open_capture(answer, route != nullptr ? route : "", origin != nullptr ? origin : "", width,
               qm::capture_plan::artboard_viewport_height(width),
               [width, prepare_script = std::string(prepare ? prepare : ""), strip_script = std::string(strip ? strip : ""),
                answer](const std::shared_ptr<QuillmerePassivePage>& page) {
                 qm::gtk::prepare(page, width, prepare_script, strip_script, answer);
               });
}

// Brand specimens: one brand package reader (proof header, light or dark) at the requested width
// and 900 high, the specimen script in its own world, one snapshot of the sample's rectangle at
// most 900 points wide, and a PNG within its budget.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "common/capture_plan.h"
#include "gtk/jpeg.h"
#include "gtk/passive_page.h"
#include "qm/appearance.h"
#include "support/json.h"
#include "support/url.h"

namespace qm::gtk {
namespace {

// The caller's callback, called exactly once.
class SpecimenAnswer {
 public:
  SpecimenAnswer(void* context, qm_brand_done done) : context_(context), done_(done) {}
  // specimen and error share the flag, so only the first reaches the caller.
  void specimen(const std::string& png, const std::string& observation) {
    if (std::exchange(answered_, true)) return;
    done_(context_, reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), observation.c_str(), nullptr);
  }
  void error(const char* message) {
    if (!std::exchange(answered_, true)) done_(context_, nullptr, 0, nullptr, message);
  }

 private:
  void* context_;
  qm_brand_done done_;
  bool answered_ = false;
};

// Everything a read needs, copied into each callback along the way.
struct Specimen {
  std::shared_ptr<SpecimenAnswer> answer;
  std::string program;
  std::string sample_id;
  bool dark = false;
  std::uint16_t width = 0;
};

// Cairo's stream callback: appends each chunk to the string and never reports failure.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string encode_png(cairo_surface_t* image) {
  std::string png;
  // A failed write answers an empty string, which the caller treats as too large.
  if (cairo_surface_write_to_png_stream(image, append, &png) != CAIRO_STATUS_SUCCESS) png.clear();
  return png;
}

void snapshot_taken(const Specimen& specimen, const std::shared_ptr<QuillmerePassivePage>& page, cairo_surface_t* image,
                    double scale, const capture_plan::Rect& rect, const std::string& observation) {
  // Only an image surface can be drawn from; anything else, a missing image or a page off its
  // target is unbounded.
  if (image == nullptr || !page->shows_target() || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) {
    return page->reject(QM_BRAND_UNBOUNDED);
  }
  // The snapshot is of the whole viewport in the view's device pixels; the specimen is one pixel a
  // point, whatever the display's scale, so that it is the same picture everywhere.
  const double points = std::min(rect.width, double(QM_BRAND_SNAPSHOT_WIDTH));
  const int width = static_cast<int>(std::lround(points));
  const int height = static_cast<int>(std::lround(rect.height * points / rect.width));
  // Sizes under one pixel or beyond QM_BRAND_MAX_PIXELS either way are refused.
  if (width < 1 || height < 1 || width > QM_BRAND_MAX_PIXELS || height > QM_BRAND_MAX_PIXELS) {
    return page->reject(QM_BRAND_UNBOUNDED);
  }
  cairo_surface_t* picture = white_image(width, height);
  // The rect, in CSS points, is scaled into the snapshot's device pixels and drawn over the white
  // picture's full size.
  const bool drawn =
      picture != nullptr && draw_scaled(picture, image, {rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale},
                                        {0, 0, double(width), double(height)});
  const std::string png = drawn ? encode_png(picture) : std::string();
  // The picture is freed before any answer, on every path.
  if (picture != nullptr) cairo_surface_destroy(picture);
  // A failed draw is unbounded, a failed or oversized encoding too large.
  if (!drawn) return page->reject(QM_BRAND_UNBOUNDED);
  if (png.empty() || png.size() > QM_BRAND_PNG_LIMIT) return page->reject(QM_BRAND_TOO_LARGE);
  // The caller gets the PNG and observation text only when retire() reports true.
  if (page->retire()) specimen.answer->specimen(png, observation);
}

void measured(const Specimen& specimen, const std::shared_ptr<QuillmerePassivePage>& page, page_call::Outcome outcome,
              const char* json) {
  // The script must answer an object with a rect and an observation object.
  const auto value = outcome == page_call::Outcome::value && json != nullptr ? json::read(json)
                                                                            : Result<json::Value>(fail(std::string()));
  const json::Object* result = value && value->is_object() ? &value->get_object() : nullptr;
  const json::Value* rect_value = result != nullptr ? result->if_contains("rect") : nullptr;
  const json::Value* observed = result != nullptr ? result->if_contains("observation") : nullptr;
  // The rect is checked against the specimen width and viewport height; cover_rect may refuse it,
  // leaving nothing.
  const auto rect = rect_value != nullptr
                        ? capture_plan::cover_rect(json::write(*rect_value), specimen.width, QM_BRAND_VIEWPORT_HEIGHT)
                        : std::nullopt;
  // An observation missing or not an object leaves this text empty, which is refused below.
  const std::string observation = observed != nullptr && observed->is_object() ? json::write(*observed) : std::string();
  // The serialised observation also has a size limit, and the page must still show its target.
  if (!rect || observation.empty() || observation.size() > QM_BRAND_OBSERVATION_LIMIT || !page->shows_target()) {
    return page->reject(QM_BRAND_NOT_VISIBLE);
  }
  // The snapshot callback carries its own copies of the specimen, rect and observation.
  page->snapshot([specimen, page, rect = *rect, observation](cairo_surface_t* image, double scale) {
    snapshot_taken(specimen, page, image, scale, rect, observation);
  });
}

void read_specimen(const Specimen& specimen, const std::shared_ptr<QuillmerePassivePage>& page) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  // The script receives the target URL, width, sample id and light or dark mode.
  g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(page->target().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "width", g_variant_new_double(specimen.width));
  g_variant_builder_add(&arguments, "{sv}", "sampleId", g_variant_new_string(specimen.sample_id.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "mode", g_variant_new_string(specimen.dark ? "dark" : "light"));
  page->run(QM_BRAND_WORLD, specimen.program, g_variant_builder_end(&arguments),
            [specimen, page](page_call::Outcome outcome, const char* json) { measured(specimen, page, outcome, json); });
}

}  // namespace
}  // namespace qm::gtk

extern "C" void qm_capture_brand_specimen(const char* page, const char* origin, const char* proof, unsigned sample,
                                          bool dark, uint16_t width, const char* program, void* context,
                                          qm_brand_done done) {
  using namespace qm::gtk;
  // Without a callback nothing is done.
  if (done == nullptr) return;
  auto answer = std::make_shared<SpecimenAnswer>(context, done);
  // Width must be exactly the mobile or desktop width; origin and proof must be non-empty and
  // sample below QM_BRAND_SAMPLES.
  if (page == nullptr || !qm::url::parse(page) || origin == nullptr || *origin == '\0' || sample >= QM_BRAND_SAMPLES ||
      proof == nullptr || *proof == '\0' || (width != QM_BRAND_MOBILE_WIDTH && width != QM_BRAND_DESKTOP_WIDTH) ||
      program == nullptr || *program == '\0') {
    return answer->error(QM_BRAND_INVALID);
  }
  // The requested appearance is emulated inside this reader alone (its colour scheme by the reader,
  // the page's scheme conditions by the specimen script), so it is always available.
  Specimen specimen{answer, program, "sample-" + std::to_string(sample), dark, width};
  // The proof header and the appearance go to the reader; its viewport is the specimen width by
  // the brand viewport height.
  QuillmerePassivePage::open({page, origin, std::string(proof), dark ? QM_APPEARANCE_DARK : QM_APPEARANCE_LIGHT, double(width),
                              QM_BRAND_VIEWPORT_HEIGHT},
                             [specimen](const std::shared_ptr<QuillmerePassivePage>& reader) { read_specimen(specimen, reader); },
                             [answer](const char* message) { answer->error(message); });
}

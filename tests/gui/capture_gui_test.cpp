// Page thumbnails, component covers and project artboards of the real Astro test site, through
// the platform's capture entries and the embedded page scripts; the JPEGs are decoded with the
// library that wrote them and compared with what the page shows.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gtk/passive_page.h"
#include "jpeg_pixels.h"
#include "passive_site.h"
#include "qm/passive_page.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using gtk::QuillmerePassivePage;

constexpr std::array<int, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 160, 0}, kYellow{255, 255, 0},
    kPurple{128, 0, 128}, kOrange{255, 128, 0};

// Collects what one capture reported through its C callback; calls counts every answer, so a test
// can check that exactly one came.
struct Captured {
  std::optional<std::string> bytes;
  std::optional<std::string> error;
  int calls = 0;
  bool done() const { return calls > 0; }
};

// Matches the capture entries' C callback, with the Captured passed back as context; the bytes are
// copied into a string the test owns.
void heard(void* context, const std::uint8_t* bytes, std::size_t count, const char* error) {
  auto* captured = static_cast<Captured*>(context);
  ++captured->calls;
  if (error != nullptr) captured->error = error;
  if (bytes != nullptr) captured->bytes = std::string(reinterpret_cast<const char*>(bytes), count);
}

class CaptureGui : public PassiveSiteGui {
 protected:
  void SetUp() override {
    PassiveSiteGui::SetUp();
    // The base fixture may fail without throwing, so this return stops the setup before it builds
    // the page URL against a site that is not there.
    if (HasFatalFailure()) return;
    page_ = url("/capture");
  }
  // Pumps until the capture answers, then checks that it answered once, with no error, with no
  // leftover rule folders and no passive page still live. With no bytes it returns an empty
  // Decoded, so the size checks that follow fail instead of reading nothing.
  Decoded settled(Captured& captured) {
    EXPECT_TRUE(pump_for([&] { return captured.done(); }));
    EXPECT_EQ(captured.calls, 1);
    EXPECT_FALSE(captured.error) << captured.error.value_or("");
    EXPECT_TRUE(rule_folders().empty());
    EXPECT_EQ(QuillmerePassivePage::live(), 0u);
    return captured.bytes ? decode_jpeg(*captured.bytes) : Decoded{};
  }
  // Reads the page in a reader of its own: a script's JSON answer, and the viewport's pixels with
  // their number to a CSS pixel (2 on a display scaled to 200 %).
  std::string read_page(const char* body, cairo_surface_t** snapshot = nullptr, double* scale = nullptr) {
    // Set either by the page's answer or by the open's failure message; the pump below stops as
    // soon as it is set.
    std::optional<std::string> answer;
    QuillmerePassivePage::open(
        {page_, site_->origin(), std::nullopt, std::nullopt, 1280, 800},
        [&](const std::shared_ptr<QuillmerePassivePage>& page) {
          // Without a snapshot the answer is set at once; otherwise it is set only inside the
          // snapshot's callback, so the pump waits for the pixels too.
          page->run("Quillmere Test World", body, nullptr, [&, page](page_call::Outcome, const char* json) {
            if (snapshot == nullptr) {
              answer = json ? json : "null";
              page->retire();
              return;
            }
            // The JSON text is copied into the lambda, because the snapshot answers in a later
            // callback.
            page->snapshot([&, page, json = std::string(json ? json : "null")](cairo_surface_t* image, double pixels) {
              // The reference keeps the surface alive after the callback; the caller destroys it.
              if (image != nullptr) *snapshot = cairo_surface_reference(image);
              if (scale != nullptr) *scale = pixels;
              answer = json;
              page->retire();
            });
          });
        },
        [&](const char* message) { answer = std::string("failed: ") + message; });
    EXPECT_TRUE(pump_for([&] { return answer.has_value(); }));
    return answer.value_or("");
  }

  std::string page_;
};

// Reads a 32-bit image pixel at (x, y): the row starts at y times the stride, and the shifts take
// red, green and blue out of the pixel word. The flush first puts any pending drawing into the
// data.
std::array<int, 3> pixel(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const auto* row = cairo_image_surface_get_data(image) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image);
  const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
  return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

TEST_F(CaptureGui, APageThumbnailIsTheViewportAt480By300) {
  Captured captured;
  qm_capture_astro_thumbnail(page_.c_str(), site_->origin().c_str(), nullptr, script("/page-scripts/cover.js").c_str(),
                             &captured, heard);
  const Decoded thumbnail = settled(captured);
  ASSERT_EQ(thumbnail.width, 480);
  ASSERT_EQ(thumbnail.height, 300);
  ASSERT_LE(captured.bytes->size(), std::size_t{QM_THUMBNAIL_BUDGET});

  cairo_surface_t* shown = nullptr;
  double scale = 0;
  read_page("return 0;", &shown, &scale);
  ASSERT_NE(shown, nullptr);
  // The viewport is 1280 CSS pixels wide, times the device scale.
  ASSERT_EQ(cairo_image_surface_get_width(shown), 1280 * scale);
  for (const auto& [x, y] : {std::pair{240, 12}, {240, 150}, {30, 280}, {450, 60}}) {
    // Maps a thumbnail point onto the viewport in integer steps. For example, (30, 280) gives 30 *
    // 1280 / 480 = 80 and 280 * 800 / 300 = 746, each then times the scale.
    const auto page = pixel(shown, int(x * 1280 / 480 * scale), int(y * 800 / 300 * scale));
    EXPECT_TRUE(alike(thumbnail.at(x, y), page)) << x << "," << y;
  }
  EXPECT_TRUE(alike(thumbnail.at(240, 12), kRed));
  EXPECT_TRUE(alike(thumbnail.at(240, 150), kBlue));
  cairo_surface_destroy(shown);
}

TEST_F(CaptureGui, AComponentCoverFindsItsElementBySourceFileAtHalfSize) {
  const std::string file =
      read_page("return document.querySelector('[data-astro-source-file$=\"/components/CaptureCard.astro\"]')"
                "?.getAttribute('data-astro-source-file') ?? null;");
  // A found path comes back as a JSON string, so it begins with a quote and a slash; a missing
  // element would give null here.
  ASSERT_TRUE(file.starts_with("\"/")) << file;
  const auto source = json::read(file);
  ASSERT_TRUE(source);
  Captured captured;
  qm_capture_astro_thumbnail(page_.c_str(), site_->origin().c_str(), std::string(source->get_string()).c_str(),
                             script("/page-scripts/cover.js").c_str(), &captured, heard);
  const Decoded cover = settled(captured);
  // The card is 600 x 300 and lies 2000 pixels down: scrolled to, then snapshot at half its width.
  ASSERT_EQ(cover.width, 300);
  ASSERT_EQ(cover.height, 150);
  EXPECT_TRUE(alike(cover.at(150, 120), kPurple));
  EXPECT_TRUE(alike(cover.at(280, 140), kOrange));  // the card's bottom right corner
  EXPECT_TRUE(alike(cover.at(200, 100), kPurple));

  Captured missing;
  qm_capture_astro_thumbnail(page_.c_str(), site_->origin().c_str(), "/nowhere/Missing.astro",
                             script("/page-scripts/cover.js").c_str(), &missing, heard);
  // No element matches this source file, so the capture answers with the not-visible error and
  // leaves no rule folders.
  ASSERT_TRUE(pump_for([&] { return missing.done(); }));
  EXPECT_EQ(missing.error, QM_COVER_NOT_VISIBLE);
  EXPECT_TRUE(rule_folders().empty());
}

TEST_F(CaptureGui, AnArtboardOfALongPageShowsItsFixedHeaderOnce) {
  Captured captured;
  qm_capture_project_artboard(page_.c_str(), site_->origin().c_str(), 1200,
                              script("/page-scripts/artboard-prepare.js").c_str(),
                              script("/page-scripts/artboard-strip.js").c_str(), &captured, heard);
  const Decoded artboard = settled(captured);
  // 1200 x 3000 CSS pixels in strips of 800: 160 x 400 pixels.
  ASSERT_EQ(artboard.width, 160);
  ASSERT_EQ(artboard.height, 400);
  EXPECT_TRUE(alike(artboard.at(80, 4), kRed));
  // Row 14 is about 105 CSS pixels down, so no red from here to the bottom means the fixed header
  // was drawn only at the top of the first strip.
  for (int y = 14; y < artboard.height; ++y) EXPECT_FALSE(alike(artboard.at(120, y), kRed)) << "row " << y;
  EXPECT_TRUE(alike(artboard.at(120, 112), kBlue));    // where the second strip begins
  EXPECT_TRUE(alike(artboard.at(120, 200), kGreen));
  EXPECT_TRUE(alike(artboard.at(140, 300), kYellow));
  EXPECT_TRUE(alike(artboard.at(40, 285), kPurple));   // the card, 2000 pixels down
  EXPECT_TRUE(alike(artboard.at(120, 396), kYellow));  // the last strip, taken at the page's end
}

}  // namespace
}  // namespace qm::gui_test

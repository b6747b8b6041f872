// Brand specimens end to end against a local brand package server of the tests (a process of its
// own): light and dark at both widths with the PNG's pixels checked against the sample's colours,
// the measurements, the proof header, the samples that cannot be captured, and an application page
// beside the reader that keeps its own appearance while a dark specimen is read.
#include <cairo.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gtk/passive_page.h"
#include "passive_fixture.h"
#include "process_table.h"
#include "qm/appearance.h"
#include "shell/assets.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using gtk::QuillmerePassivePage;

constexpr const char* kToken = "0f8e2d1c-3b4a-4c5d-9e6f-7a8b9c0d1e2f";
constexpr const char* kProof = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kBare = "2b3c4d5e-6f70-4182-9a3b-4c5d6e7f8091";

struct Specimen {
  std::optional<std::string> png;
  std::optional<std::string> observation;
  std::optional<std::string> error;
  int calls = 0;
};

void heard(void* context, const std::uint8_t* png, std::size_t count, const char* observation, const char* error) {
  auto* s = static_cast<Specimen*>(context);
  ++s->calls;
  if (png) s->png = std::string(reinterpret_cast<const char*>(png), count);
  if (observation) s->observation = observation;
  if (error) s->error = error;
}

// A decoded PNG, read back by the library that wrote it.
struct Picture {
  cairo_surface_t* image = nullptr;
  explicit Picture(const std::string& png) {
    struct Reader {
      const std::string* bytes;
      std::size_t at = 0;
    } reader{&png};
    image = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->bytes->data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
  }
  ~Picture() { cairo_surface_destroy(image); }
  bool ok() const { return cairo_surface_status(image) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(image); }
  int height() const { return cairo_image_surface_get_height(image); }
  std::string at(int x, int y) const {
    cairo_surface_flush(image);
    const auto* row = cairo_image_surface_get_data(image) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return "rgb(" + std::to_string((p >> 16) & 0xff) + ", " + std::to_string((p >> 8) & 0xff) + ", " +
           std::to_string(p & 0xff) + ")";
  }
};

// An application page beside the readers, with its own scripts on: what it sees of the appearance.
class ApplicationPage {
 public:
  ApplicationPage() {
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_,
                              "<script>window.changes = 0; matchMedia('(prefers-color-scheme: dark)')"
                              ".addEventListener('change', () => { window.changes++; });</script>",
                              "http://127.0.0.1/");
    pump_for([&] { return !webkit_web_view_is_loading(view_); });
  }
  ~ApplicationPage() { gtk_widget_destroy(window_); }
  // [whether it prefers dark, how many changes it heard]
  std::string seen() {
    std::optional<std::string> out;
    webkit_web_view_evaluate_javascript(
        view_, "JSON.stringify([matchMedia('(prefers-color-scheme: dark)').matches, window.changes])", -1, nullptr,
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          auto* seen = static_cast<std::optional<std::string>*>(data);
          if (value == nullptr) {
            *seen = "failed";
            return;
          }
          char* text = jsc_value_to_string(value);
          *seen = text;
          g_free(text);
          g_object_unref(value);
        },
        &out);
    pump_for([&] { return out.has_value(); });
    return out.value_or("");
  }

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
};

class BrandSpecimenGui : public PassiveGui {
 protected:
  BrandSpecimenGui() { serve_ = false; }
  void SetUp() override {
    PassiveGui::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_.start(QM_BRAND_SERVER, {kToken, kProof, kBare})) << "the brand package server did not start";
  }
  Specimen capture(unsigned sample, bool dark, std::uint16_t width, const char* token = kToken,
                   const char* proof = kProof, const char* file = "index.html") {
    const std::string page = server_.url("/" + std::string(token) + "/" + file);
    const std::string program(shell::embedded_text("/page-scripts/brand-specimen.js"));
    Specimen specimen;
    qm_capture_brand_specimen(page.c_str(), server_.origin().c_str(), proof, sample, dark, width, program.c_str(),
                              &specimen, heard);
    EXPECT_TRUE(pump_for([&] { return specimen.calls > 0; }));
    EXPECT_EQ(specimen.calls, 1);
    EXPECT_TRUE(rule_folders().empty());
    EXPECT_EQ(QuillmerePassivePage::live(), 0u);
    return specimen;
  }
};

TEST_F(BrandSpecimenGui, LightAndDarkAtBothWidthsShowTheSamplesColours) {
  const struct {
    unsigned sample;
    bool dark;
    std::uint16_t width;
    const char* tag;
    const char* background;
    const char* ink;
    int x, y;  // where the PNG shows the sample's background
  } cases[] = {
      {0, true, 390, "button", "rgb(10, 10, 80)", "rgb(240, 240, 240)", 20, 34},
      {0, false, 1440, "button", "rgb(250, 250, 250)", "rgb(20, 20, 20)", 20, 34},
      {0, false, 390, "button", "rgb(250, 250, 250)", "rgb(20, 20, 20)", 20, 34},
      // Far down the page: scrolled to the middle first; its colour follows the root's class.
      {1, true, 1440, "span", "rgb(200, 40, 40)", "rgb(240, 240, 240)", 110, 40},
      {1, false, 390, "span", "rgb(40, 200, 40)", "rgb(20, 20, 20)", 110, 40},
  };
  for (const auto& c : cases) {
    const Specimen specimen = capture(c.sample, c.dark, c.width);
    ASSERT_FALSE(specimen.error) << *specimen.error;
    ASSERT_TRUE(specimen.png && specimen.observation);
    const auto observation = json::read(*specimen.observation);
    ASSERT_TRUE(observation) << *specimen.observation;
    const auto& o = observation->get_object();
    EXPECT_EQ(o.at("sampleId"), json::Value("sample-" + std::to_string(c.sample)));
    EXPECT_EQ(o.at("mode"), json::Value(c.dark ? "dark" : "light"));
    EXPECT_EQ(o.at("prefersDark"), json::Value(c.dark)) << c.sample << " " << c.width;
    EXPECT_EQ(o.at("tag"), json::Value(c.tag));
    EXPECT_EQ(o.at("width").to_number<double>(), c.width);
    EXPECT_EQ(o.at("rootFontSize").to_number<double>(), 18);
    EXPECT_EQ(o.at("measurements").at("background-color"), json::Value(c.background)) << *specimen.observation;
    EXPECT_EQ(o.at("measurements").at("color"), json::Value(c.ink));
    EXPECT_EQ(o.at("measurements").at("border-top-left-radius"), json::Value(c.sample == 0 ? "12px" : "4px"));

    ASSERT_LE(specimen.png->size(), std::size_t{QM_BRAND_PNG_LIMIT});
    const Picture picture(*specimen.png);
    ASSERT_TRUE(picture.ok());
    // The sample and 4 pixels round it, clipped to the viewport: both samples lie at its left edge
    // and the button at its top (the page cannot scroll it to the middle). The button is 200 x 60,
    // the chip 120 x 40.
    EXPECT_EQ(picture.width(), c.sample == 0 ? 204 : 124);
    EXPECT_EQ(picture.height(), c.sample == 0 ? 64 : 48);
    EXPECT_EQ(picture.at(c.x, c.y), c.background) << c.sample << " " << c.dark << " " << c.width;
    // The padding shows the page.
    EXPECT_EQ(picture.at(picture.width() - 2, picture.height() / 2), "rgb(255, 255, 255)");
  }
}

TEST_F(BrandSpecimenGui, DarkRulesOfAnImportedSheetAndADarkPictureSourceAreShownInADarkSpecimen) {
  // The imported sheet arrives long after the page was parsed; the picture chooses its source by
  // the colour-scheme preference. Light requests show the light rules and source.
  const struct {
    unsigned sample;
    bool dark;
    const char* background;  // the sample's computed background
    const char* pixel;       // what the PNG shows in the sample's middle
  } cases[] = {
      {6, true, "rgb(30, 30, 160)", "rgb(30, 30, 160)"},
      {6, false, "rgb(40, 200, 40)", "rgb(40, 200, 40)"},
      {7, true, "rgba(0, 0, 0, 0)", "rgb(120, 20, 120)"},
      {7, false, "rgba(0, 0, 0, 0)", "rgb(20, 120, 20)"},
  };
  for (const auto& c : cases) {
    const Specimen specimen = capture(c.sample, c.dark, 390, kToken, kProof, "imported.html");
    ASSERT_FALSE(specimen.error) << *specimen.error;
    ASSERT_TRUE(specimen.png && specimen.observation);
    const auto observation = json::read(*specimen.observation);
    ASSERT_TRUE(observation) << *specimen.observation;
    const auto& o = observation->get_object();
    EXPECT_EQ(o.at("prefersDark"), json::Value(c.dark)) << c.sample;
    EXPECT_EQ(o.at("measurements").at("background-color"), json::Value(c.background))
        << c.sample << " " << c.dark;
    const Picture picture(*specimen.png);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture.at(picture.width() / 2, picture.height() / 2), c.pixel) << c.sample << " " << c.dark;
  }
}

TEST_F(BrandSpecimenGui, AWebProcessThatEndsWhileTheScriptRunsStopsTheReader) {
  // The script lets the test know that it runs, then waits; its web process is killed under it.
  // The script's call fails before the engine reports that the process ended.
  const std::string page = server_.url("/" + std::string(kToken) + "/index.html");
  Specimen specimen;
  qm_capture_brand_specimen(page.c_str(), server_.origin().c_str(), kProof, 0, true, 390,
                            "fetch('/running'); return await new Promise(() => {});", &specimen, heard);
  ASSERT_TRUE(pump_for([&] { return server_.requested("/running"); }));
  const auto web_processes = descendants_named("WebKitWebProces");
  ASSERT_EQ(web_processes.size(), 1u);
  ASSERT_EQ(::kill(std::stoi(web_processes[0]), SIGKILL), 0);
  ASSERT_TRUE(pump_for([&] { return specimen.calls > 0; }));
  EXPECT_EQ(specimen.error.value_or("(none)"), QM_PASSIVE_STOPPED);
  EXPECT_FALSE(specimen.png);
  EXPECT_EQ(specimen.calls, 1);
  EXPECT_TRUE(rule_folders().empty());
  EXPECT_EQ(QuillmerePassivePage::live(), 0u);
}

TEST_F(BrandSpecimenGui, TheApplicationKeepsItsAppearanceWhileADarkSpecimenIsRead) {
  ApplicationPage application;
  ASSERT_EQ(application.seen(), "[false,0]");
  gboolean before = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &before, nullptr);
  const Specimen specimen = capture(0, true, 390);
  ASSERT_FALSE(specimen.error) << *specimen.error;
  EXPECT_NE(specimen.observation->find("\"prefersDark\":true"), std::string::npos);
  EXPECT_EQ(application.seen(), "[false,0]");
  gboolean after = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &after, nullptr);
  EXPECT_EQ(before, after);
}

TEST_F(BrandSpecimenGui, EveryFailureIsOneSentenceAndLeavesNothingBehind) {
  const struct {
    unsigned sample;
    std::uint16_t width;
    const char* token;
    const char* proof;
    const char* error;
  } cases[] = {
      {0, 390, kToken, "9a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", QM_PASSIVE_BRAND_CHANGED},  // another proof
      {0, 390, kBare, kProof, QM_PASSIVE_BRAND_CHANGED},                                 // no proof header
      {3, 390, kToken, kProof, QM_BRAND_NOT_VISIBLE},   // only a style and a script in the wrapper
      {4, 390, kToken, kProof, QM_BRAND_NOT_VISIBLE},   // hidden
      {5, 390, kToken, kProof, QM_BRAND_NOT_VISIBLE},   // two wrappers
      {9, 390, kToken, kProof, QM_BRAND_NOT_VISIBLE},   // none
      {2, 1440, kToken, kProof, QM_BRAND_TOO_LARGE},    // noise does not fit 192 KiB
      {32, 390, kToken, kProof, QM_BRAND_INVALID},
      {0, 1200, kToken, kProof, QM_BRAND_INVALID},
      {0, 390, kToken, "", QM_BRAND_INVALID},
  };
  for (const auto& c : cases) {
    const Specimen specimen = capture(c.sample, false, c.width, c.token, c.proof);
    EXPECT_EQ(specimen.error.value_or("(none)"), c.error) << c.sample << " " << c.width << " " << c.token;
    EXPECT_FALSE(specimen.png);
  }
}

}  // namespace
}  // namespace qm::gui_test

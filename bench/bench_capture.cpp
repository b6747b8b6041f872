// A page thumbnail of the Astro test site end to end: the host-call's handler in (reader side), the
// admission, the main-thread hop, the hidden reader with its rule list, the cover script, the
// snapshot, the JPEG, the worker's check and the data URL out. Beside it, in the same run, a bare
// WebKitGTK offscreen view loads the same page, snapshots it and writes the same 480 x 300 JPEG,
// which is what the capture cannot do without. Prints the p50 of both and the goal line.
//
// `--benchmark_min_time=...` (as the test run passes it) asks for a short run.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "astro_site.h"
#include "bench_support.h"
#include "capture/thumbnail.h"
#include "frame/surface.h"
#include "gui_bench_support.h"
#include "gtk/jpeg.h"
#include "qm/app.h"
#include "shell/assets.h"
#include "shell/context.h"

namespace {

// The most the capture may cost beside the bare load, snapshot and encode.
constexpr double kGoal = 1.3;

double microseconds_since(gint64 start) { return static_cast<double>(g_get_monotonic_time() - start); }

// One bare capture: a new in-memory context and view in an offscreen window, the page loaded, the
// viewport snapshot, scaled to 480 x 300 on white and written as JPEG.
std::size_t bare_capture(const std::string& url) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_widget_set_size_request(GTK_WIDGET(view), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(view, url.c_str());
  qm::bench::pump_until([&] { return loaded; });
  struct Shot {
    cairo_surface_t* image = nullptr;
    bool done = false;
  } shot;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               +[](GObject* source, GAsyncResult* result, gpointer raw) {
                                 auto* s = static_cast<Shot*>(raw);
                                 s->image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                                 s->done = true;
                               },
                               &shot);
  qm::bench::pump_until([&] { return shot.done; });
  std::size_t size = 0;
  if (shot.image != nullptr) {
    cairo_surface_t* small = qm::gtk::white_image(480, 300);
    qm::gtk::draw_scaled(small, shot.image, {0, 0, 1280, 800}, {0, 0, 480, 300});
    size = qm::gtk::encode_jpeg(small, 0.65).size();
    cairo_surface_destroy(small);
    cairo_surface_destroy(shot.image);
  }
  gtk_widget_destroy(window);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  bool brief = false;
  for (int i = 1; i < argc; ++i) brief = brief || std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
  const int samples = brief ? 3 : 15;
  qm::bench::PrivateHome home("bench-capture");
  if (!qm_app_init()) {
    std::fprintf(stderr, "bench_capture: no display\n");
    return 1;
  }
  std::string error;
  auto site = qm::gui_test::AstroSite::start(error);
  if (!site) {
    std::fprintf(stderr, "bench_capture: the Astro site did not start: %s\n", error.c_str());
    return 1;
  }
  const std::string page = site->origin() + "/capture";

  const qm::shell::Context context = qm::shell::generated_context(qm::shell::embedded_assets(), "app.quillmere.bench");
  qm::shell::App app(context);
  auto window = app.create_window(qm::shell::WindowSpec{"desktop", "bench", 800, 600, 400, 300});
  if (!window) {
    std::fprintf(stderr, "bench_capture: no window: %s\n", window.error().c_str());
    return 1;
  }
  auto surface = std::make_shared<qm::frame::Surface>(**window);
  surface->observe_state(qm::json::Object{{"project", qm::json::Object{{"root", "/bench"}}},
                                          {"phase", "running"},
                                          {"url", site->origin() + "/"}});
  qm::bench::pump_until([&] { return surface->runtime_admission().with([](auto& a) { return a.primary().has_value(); }).value_or(false); });

  std::vector<double> captured, bare;
  for (int i = 0; i < samples; ++i) {
    std::atomic<bool> answered = false;
    std::string answer;
    const qm::json::Array args{"/bench", qm::json::String(page)};
    const gint64 start = g_get_monotonic_time();
    qm::frame::thumbnail::project_thumbnail(surface, args, [&](qm::Result<qm::json::Value> r) {
      answer = r ? std::string(std::string_view(r->get_string()).substr(0, 23)) : r.error();
      answered = true;
      g_main_context_wakeup(nullptr);  // the answer comes from a thread of its own
    });
    qm::bench::pump_until([&] { return answered.load(); });
    captured.push_back(microseconds_since(start));
    if (answer != "data:image/jpeg;base64,") {
      std::fprintf(stderr, "bench_capture: the thumbnail failed: %s\n", answer.c_str());
      return 1;
    }
    const gint64 bare_start = g_get_monotonic_time();
    if (bare_capture(page) == 0) {
      std::fprintf(stderr, "bench_capture: the bare capture failed\n");
      return 1;
    }
    bare.push_back(microseconds_since(bare_start));
  }
  const double p50_captured = qm::bench::percentile(captured, 0.5);
  const double p50_bare = qm::bench::percentile(bare, 0.5);
  std::printf("page thumbnail, host-call in to reply out: p50 %.1f ms (%d samples)\n", p50_captured / 1000, samples);
  std::printf("bare offscreen load + snapshot + JPEG: p50 %.1f ms\n", p50_bare / 1000);
  std::printf("goal thumbnail: %.2f <= %.1f\n", p50_captured / p50_bare, kGoal);
  return 0;
}

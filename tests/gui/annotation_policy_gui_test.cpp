// The development toolbar rule in real WebKitGTK, against the real Astro development server of
// the test site: a preview made with the prepared configuration shows the page without the
// toolbar, a webview without it shows the toolbar, and the compiled list's temporary folder goes
// once nothing uses it.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "astro_site.h"
#include "frame/annotation_policy.h"
#include "gtk/configuration.h"
#include "qm/app.h"

namespace qm::gui_test {
namespace {

namespace policy = frame::annotation_policy;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class AnnotationPolicyGui : public ::testing::Test {
 public:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "run one gui test per process (ctest does)";
    used = true;
    char pattern[] = "/tmp/qm-annotation-gui-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    // GLib reads the temporary directory once: it is set before anything asks for it.
    temp_ = home_ / temp_name();
    if (temp_name() == "tmp") std::filesystem::create_directory(temp_);
    ::setenv("TMPDIR", temp_.c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ASSERT_TRUE(qm_app_init()) << "no display";
    ASSERT_EQ(std::filesystem::path(g_get_tmp_dir()), temp_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  // The name of the temporary directory inside the test's home.
  virtual std::string temp_name() const { return "tmp"; }

  // Runs the main loop until `done` holds or `limit` has passed; a wake-up every 50 ms lets the
  // limit be noticed while nothing else happens.
  static bool pump_until(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  // The folders of compiled rule lists now in the temporary directory.
  std::vector<std::string> rule_folders() const {
    std::vector<std::string> out;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(temp_, failed)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("qm-annotation-rules-")) out.push_back(name);
    }
    return out;
  }

  struct Answer {
    bool called = false;
    std::optional<policy::Configuration> configuration;
  };
  static void request(const std::string& url, Answer& answer) {
    policy::prepare(url, [&answer](std::optional<policy::Configuration> c) {
      answer.called = true;
      answer.configuration = std::move(c);
    });
  }

  // The JSON of a script's value in the page, or "error: ..." (a page between loads answers so).
  static std::string eval(WebKitWebView* view, const std::string& script) {
    std::optional<std::string> out;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer raw) {
          auto* target = static_cast<std::optional<std::string>*>(raw);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            *target = std::string("error: ") + (error ? error->message : "");
          } else {
            char* json = jsc_value_to_json(value, 0);
            *target = json ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
          if (error) g_error_free(error);
        },
        &out);
    // A script that does not answer within 30 s counts as an error.
    if (!pump_until([&] { return out.has_value(); }, 30s)) return "error: no answer";
    return *out;
  }

  // Evaluates until the page answers `expected`, for at most `limit`: the page may still be
  // loading, hydrating its island, or reloading once after the server optimised a dependency.
  static bool eval_until(WebKitWebView* view, const std::string& script, const std::string& expected,
                         Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (eval(view, script) == expected) return true;
      // Asked again after the page has had a moment (100 ms) to move on.
      pump_until([] { return false; }, 100ms);
    }
    return false;
  }

  std::filesystem::path home_;
  std::filesystem::path temp_;
};

// The page is loaded, its island hydrated, and no reload is pending.
constexpr char kPageReady[] =
    "document.readyState === 'complete' && !!document.querySelector('astro-island') && "
    "!document.querySelector('astro-island[ssr]') && !!document.getElementById('counter')";
constexpr char kToolbarShown[] = "!!document.querySelector('astro-dev-toolbar')";
// Scripts of the toolbar that the page fetched, by its resource list.
constexpr char kToolbarFetched[] =
    "performance.getEntriesByType('resource').some(e => e.name.includes('dev-toolbar'))";
// The server offered the toolbar's entry script in the page.
constexpr char kToolbarOffered[] =
    "[...document.scripts].some(s => s.src.includes('dev-toolbar/entrypoint.js'))";

TEST_F(AnnotationPolicyGui, APreviewMadeWithThePreparedConfigurationShowsThePageWithoutTheToolbar) {
  std::string error;
  const auto site = AstroSite::start(error);
  ASSERT_TRUE(site) << error;
  const std::string page = site->origin() + "/";

  Answer answer;
  request(page, answer);
  // The compilation's own limit is 3 s; the answer comes by then whatever happens.
  ASSERT_TRUE(pump_until([&] { return answer.called; }, 10s));
  ASSERT_TRUE(answer.configuration.has_value());
  EXPECT_EQ(rule_folders().size(), 1u);

  // Off screen: the webviews load and run as shown ones do, and no window of this test takes the
  // keyboard focus from the windows of gui tests running beside it on the same display.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_widget_set_size_request(window, 1000, 600);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  WebKitWebView* preview = gtk::new_configured_view(answer.configuration->get());
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(webkit_web_view_is_ephemeral(preview));
  // The control: the same page in a webview without the rule.
  WebKitWebContext* plain_context = webkit_web_context_new_ephemeral();
  auto* plain = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(plain_context));
  g_object_unref(plain_context);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(preview), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(plain), TRUE, TRUE, 0);
  gtk_widget_show_all(window);
  // The configuration may go: the webview keeps what it needs.
  answer.configuration.reset();
  webkit_web_view_load_uri(preview, page.c_str());
  webkit_web_view_load_uri(plain, page.c_str());

  // Loading, hydrating and showing the toolbar take long on a cold, loaded server: 60 s each.
  ASSERT_TRUE(eval_until(plain, kPageReady, "true", 60s)) << site->log();
  ASSERT_TRUE(eval_until(plain, kToolbarShown, "true", 60s)) << site->log();
  EXPECT_EQ(eval(plain, kToolbarFetched), "true");

  ASSERT_TRUE(eval_until(preview, kPageReady, "true", 60s)) << site->log();
  EXPECT_EQ(eval(preview, "document.getElementById('heading').textContent"), "\"Quillmere test site\"");
  EXPECT_EQ(eval(preview, kToolbarOffered), "true");
  // The page has had at least as long as the control needed to show the toolbar.
  EXPECT_EQ(eval(preview, kToolbarShown), "false");
  EXPECT_EQ(eval(preview, kToolbarFetched), "false");

  // Once the webviews are gone, so is the compiled list's folder.
  gtk_widget_destroy(window);
  EXPECT_TRUE(pump_until([&] { return rule_folders().empty(); }, 20s));
  EXPECT_EQ(policy::compiling(), 0u);

  site->stop();
  EXPECT_FALSE(site->running());
}

TEST_F(AnnotationPolicyGui, TwoRequestsForOneOriginCompileOnceAndEachGetsAConfiguration) {
  Answer first, second, other;
  request("http://127.0.0.1:4321/", first);
  request("http://127.0.0.1:4321/about/", second);
  EXPECT_EQ(policy::compiling(), 1u);
  EXPECT_EQ(rule_folders().size(), 1u);
  request("http://127.0.0.1:4322/", other);
  EXPECT_EQ(rule_folders().size(), 2u);
  ASSERT_TRUE(pump_until([&] { return first.called && second.called && other.called; }, 10s));
  ASSERT_TRUE(first.configuration && second.configuration && other.configuration);
  EXPECT_NE(first.configuration->get(), second.configuration->get());
  ASSERT_EQ(rule_folders().size(), 2u);
  for (const std::string& name : rule_folders()) EXPECT_EQ(name.size(), std::string("qm-annotation-rules-XXXXXX").size());
  first.configuration.reset();
  other.configuration.reset();
  ASSERT_EQ(rule_folders().size(), 1u);

  // Links inside the folder are removed, never followed: what they point to stays.
  const auto folder = temp_ / rule_folders()[0];
  const auto outside = home_ / "outside";
  std::filesystem::create_directory(outside);
  std::ofstream(outside / "keep") << "kept";
  std::filesystem::create_directory_symlink(outside, folder / "folder-link");
  std::filesystem::create_symlink(outside / "keep", folder / "file-link");
  std::filesystem::create_directories(folder / "nested" / "deeper");
  std::filesystem::create_directory_symlink(outside, folder / "nested" / "deeper" / "link");
  second.configuration.reset();
  EXPECT_TRUE(rule_folders().empty());
  EXPECT_TRUE(std::filesystem::exists(outside / "keep"));

  // Pages that are not loopback preview pages get nothing and leave nothing.
  for (const char* url : {"http://localhost:4321/", "http://127.0.0.1/", "https://127.0.0.1:4321/"}) {
    Answer refused;
    request(url, refused);
    EXPECT_TRUE(refused.called && !refused.configuration) << url;
  }
  EXPECT_TRUE(rule_folders().empty());
  EXPECT_EQ(policy::compiling(), 0u);
}

// A temporary directory that does not exist: no folder can be created in it.
class AnnotationPolicyWithoutTemporaryDirectory : public AnnotationPolicyGui {
  std::string temp_name() const override { return "missing"; }
};

TEST_F(AnnotationPolicyWithoutTemporaryDirectory, GivesNoConfigurationWithinThreeSeconds) {
  const auto started = Clock::now();
  Answer answer;
  request("http://127.0.0.1:4321/", answer);
  ASSERT_TRUE(pump_until([&] { return answer.called; }, 10s));
  EXPECT_LT(Clock::now() - started, policy::kCompileLimit);
  EXPECT_FALSE(answer.configuration.has_value());
  EXPECT_EQ(policy::compiling(), 0u);
  EXPECT_FALSE(std::filesystem::exists(temp_));
}

}  // namespace
}  // namespace qm::gui_test

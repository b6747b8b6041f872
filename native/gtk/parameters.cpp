// Island parameters in WebKitGTK: the fixed script runs in the page's own world of the main frame,
// with the three members of the input as its arguments.
#include "qm/parameters.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "gtk/internal.h"
#include "qm/app.h"
#include "support/json.h"

namespace qm::gtk {
namespace {

// Compares the page with `expected` (origin, query and path without one trailing "/"; never the
// fragment) and the body's island occurrence; then raises the cancelable event. 0: not the page,
// 1: a listener cancelled it, 2: nobody did.
constexpr const char* kScript =
    "const target = new URL(expected);\n"
    "const trim = (path) => (path.endsWith('/') ? path.slice(0, -1) : path);\n"
    "const body = document.body;\n"
    "if (!body || location.origin !== target.origin || location.search !== target.search ||\n"
    "    trim(location.pathname) !== trim(target.pathname) ||\n"
    "    body.dataset.quillmereIsolatedIsland !== occurrence) return 0;\n"
    "const event = new CustomEvent('quillmere:parameters', {cancelable: true, detail: {values}});\n"
    "return window.dispatchEvent(event) ? 2 : 1;\n";

struct Pending {
  void* context;
  qm_parameters_done done;
};

// The page's world answers: only the exact codes 0, 1 and 2 count; anything else is a failure.
void on_done(void* raw, const char* json, const char*) {
  auto* pending = static_cast<Pending*>(raw);
  std::int32_t code = QM_PARAMETERS_FAILED;
  if (json != nullptr) {
    const std::string_view text(json);
    if (text == "0") code = QM_PARAMETERS_NOT_DELIVERED;
    if (text == "1") code = QM_PARAMETERS_APPLIED;
    if (text == "2") code = QM_PARAMETERS_IGNORED;
  }
  pending->done(pending->context, code);
  delete pending;
}

bool in_window(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return top != nullptr && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top);
}

// The input's members as the script's arguments: two texts and an object of texts; none when the
// input has another shape.
GVariant* arguments(const json::Value& input) {
  if (!input.is_object()) return nullptr;
  const json::Object& o = input.get_object();
  const auto* expected = o.if_contains("expected");
  const auto* occurrence = o.if_contains("occurrence");
  const auto* values = o.if_contains("values");
  if (!expected || !expected->is_string() || !occurrence || !occurrence->is_string() || !values ||
      !values->is_object()) {
    return nullptr;
  }
  GVariantBuilder members;
  g_variant_builder_init(&members, G_VARIANT_TYPE("a{sv}"));
  for (const auto& member : values->get_object()) {
    // Texts go to the page as C strings: one holding a NUL byte would arrive cut short.
    if (!member.value().is_string() || std::string_view(member.value().get_string()).find('\0') != std::string_view::npos ||
        std::string_view(member.key()).find('\0') != std::string_view::npos) {
      g_variant_builder_clear(&members);
      return nullptr;
    }
    const std::string key(member.key());
    g_variant_builder_add(&members, "{sv}", key.c_str(), g_variant_new_string(member.value().get_string().c_str()));
  }
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&all, "{sv}", "expected", g_variant_new_string(expected->get_string().c_str()));
  g_variant_builder_add(&all, "{sv}", "occurrence", g_variant_new_string(occurrence->get_string().c_str()));
  g_variant_builder_add(&all, "{sv}", "values", g_variant_builder_end(&members));
  return g_variant_builder_end(&all);
}

}  // namespace
}  // namespace qm::gtk

extern "C" void qm_apply_island_parameters(qm_webview webview, const char* input, void* context,
                                           qm_parameters_done done) {
  using namespace qm::gtk;
  if (done == nullptr) return;
  WebviewEntry* entry = find_webview(webview);
  if (!qm_app_on_main_thread() || entry == nullptr || !in_window(entry->view) ||
      webkit_web_view_is_loading(entry->view)) {
    return done(context, QM_PARAMETERS_NOT_DELIVERED);
  }
  const auto parsed = input ? qm::json::read(input) : qm::Result<qm::json::Value>(qm::fail("no input"));
  GVariant* args = parsed ? arguments(*parsed) : nullptr;
  if (args == nullptr) return done(context, QM_PARAMETERS_FAILED);
  auto* pending = new Pending{context, done};
  if (!evaluate(webview, kScript, args, nullptr, on_done, pending)) {
    delete pending;
    done(context, QM_PARAMETERS_FAILED);
  }
}

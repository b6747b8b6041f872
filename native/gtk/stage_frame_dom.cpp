// The frame script runner on WebKitGTK: webkit_web_view_call_async_javascript_function in the named
// world "Quillmere Island Stage" of the main frame, the values handed over as the function's
// arguments. `input` goes in as its JSON text; the fixed scripts parse it inside the world.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstring>

#include "internal.h"
#include "qm/app.h"
#include "qm/stage_frame_dom.h"
#include "support/json.h"

namespace qm::gtk {
namespace {

// The private world of the fixed scripts: apart from the page's own scripts and from the selection's.
constexpr char kWorld[] = "Quillmere Island Stage";
// Largest result handed back (393,216 bytes of JSON): the scripts answer small records.
constexpr std::size_t kMaxResult = 0x60000;

struct FrameRun {
  void* context;
  qm_stage_frame_done done;
};

void on_frame_run(GObject* source, GAsyncResult* result, gpointer raw) {
  const FrameRun run = *static_cast<FrameRun*>(raw);
  delete static_cast<FrameRun*>(raw);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    if (error != nullptr) g_error_free(error);
    run.done(run.context, nullptr, QM_STAGE_FRAME_FAILED);
    return;
  }
  char* json = jsc_value_is_undefined(value) || jsc_value_is_null(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
  g_object_unref(value);
  if (json == nullptr || std::strlen(json) > kMaxResult) {
    g_free(json);
    run.done(run.context, nullptr, QM_STAGE_FRAME_TOO_LARGE);
    return;
  }
  run.done(run.context, json, nullptr);
  g_free(json);
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

void qm_stage_frame_dom(qm_webview webview, const char* script, const char* expected, const char* operation,
                        const char* input, void* context, qm_stage_frame_done done) {
  if (done == nullptr) return;
  if (input == nullptr || !qm::json::read(input)) return done(context, nullptr, QM_STAGE_FRAME_BAD_ARGUMENTS);
  qm::gtk::WebviewEntry* entry = qm_app_on_main_thread() ? qm::gtk::find_webview(webview) : nullptr;
  if (entry == nullptr || script == nullptr || expected == nullptr || operation == nullptr) {
    return done(context, nullptr, QM_STAGE_FRAME_FAILED);
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(expected));
  g_variant_builder_add(&arguments, "{sv}", "operation", g_variant_new_string(operation));
  g_variant_builder_add(&arguments, "{sv}", "input", g_variant_new_string(input));
  webkit_web_view_call_async_javascript_function(entry->view, script, -1, g_variant_builder_end(&arguments),
                                                 qm::gtk::kWorld, nullptr, nullptr, qm::gtk::on_frame_run,
                                                 new qm::gtk::FrameRun{context, done});
}

}  // extern "C"

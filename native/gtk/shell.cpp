// The shell webview's page bridge. The handler "quillmereHost" lives in a private script world
// that page scripts cannot reach. A user script in that world, injected into the top frame only,
// carries the page's requests to it and adds the frame's own URL, so every message the handler
// receives comes from the main frame of this webview, and says at which page. The page's world gets
// `window.webkit.messageHandlers.quillmereHost.postMessage` from a second top-frame script, which
// hands requests over through DOM events that only carry text. Both scripts come from the front end
// through the install call.
#include <cmath>
#include <string>

#include "internal.h"
#include "qm/app.h"
#include "qm/shell.h"
#include "common/page_bridge.h"

namespace qm::gtk {

// Per-webview bridge state, reached through entry.bridge: qm_install_shell creates it and
// forget_bridge destroys it. It holds a reference to `content` so the signal `handler` can be
// disconnected later, and `context` is the value given to both `request` and `release`.
struct ShellBridge {
  qm_webview webview = 0;
  WebKitUserContentManager* content = nullptr;
  gulong handler = 0;
  void* context = nullptr;
  qm_shell_request request = nullptr;
  qm_shell_release release = nullptr;
};

}  // namespace qm::gtk

// Keeps a reference to the pending reply and to its JavaScript context, so the page can be
// answered after on_message has returned; drop_handle gives both references back.
struct qm_reply_handle {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

namespace qm::gtk {
namespace {

// The private world of the bridge; page scripts run in the default world and never see it.
constexpr const char* kBridgeWorld = "quillmere-bridge";

// Reads array[index] as text. `present` is true only when the item exists and is a string; in
// every other case the result is empty. The item's reference is dropped either way.
std::string string_at(JSCValue* array, guint index, bool& present) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::string out;
  present = item != nullptr && jsc_value_is_string(item);
  if (present) {
    char* text = jsc_value_to_string(item);
    out = text ? text : "";
    g_free(text);
  }
  if (item) g_object_unref(item);
  return out;
}

// Expects the carrier's message as [frame URL, top flag, body]. Any other value leaves the URL
// empty, top false and the body absent, and pb::admit then judges it. Returning TRUE means this
// handler owns the reply, whether it answers now or later.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer raw) {
  auto* bridge = static_cast<ShellBridge*>(raw);
  namespace pb = qm::page_bridge;
  std::string frame_url;
  bool top = false;
  std::optional<std::string> body;
  if (jsc_value_is_array(value)) {
    bool has_url = false, has_body = false;
    frame_url = string_at(value, 0, has_url);
    JSCValue* top_value = jsc_value_object_get_property_at_index(value, 1);
    // Top is true only with a string URL and a real boolean true at index 1: a number 1 or the
    // string "true" there gives false.
    top = has_url && top_value != nullptr && jsc_value_is_boolean(top_value) && jsc_value_to_boolean(top_value);
    if (top_value) g_object_unref(top_value);
    std::string text = string_at(value, 2, has_body);
    if (has_body) body = std::move(text);
  }
  // The webview is this bridge's by construction: its content manager belongs to no other webview.
  const pb::Sender sender{true, top, frame_url};
  auto admitted = pb::admit(sender, body ? std::optional<std::string_view>(*body) : std::nullopt);
  // A refused request gets its error text back at once, and no handle is made for it.
  if (!admitted) {
    webkit_script_message_reply_return_error_message(reply, admitted.error().c_str());
    return TRUE;
  }
  // The handle is made only after admission and goes to the request callback; qm_reply consumes it
  // and frees it afterwards.
  auto* handle = new qm_reply_handle{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Both strings point at locals of this call, so they stay valid only until on_message returns.
  bridge->request(bridge->context, frame_url.c_str(), admitted->c_str(), handle);
  return TRUE;
}

void drop_handle(qm_reply_handle* handle) {
  webkit_script_message_reply_unref(handle->reply);
  g_object_unref(handle->context);
  delete handle;
}

struct Completion {
  qm_reply_handle* handle;
  qm::page_bridge::ReplyOutcome outcome;
};

}  // namespace

// entry.bridge is cleared before teardown begins. The handler is disconnected before the content
// reference is dropped. `release` runs once, and only when both it and the context are set.
void forget_bridge(WebviewEntry& entry) {
  ShellBridge* bridge = entry.bridge;
  if (bridge == nullptr) return;
  entry.bridge = nullptr;
  g_signal_handler_disconnect(bridge->content, bridge->handler);
  g_object_unref(bridge->content);
  if (bridge->release != nullptr && bridge->context != nullptr) bridge->release(bridge->context);
  delete bridge;
}

}  // namespace qm::gtk

extern "C" {

bool qm_install_shell(qm_webview webview, void* context, qm_shell_request request, qm_shell_release release,
                      const char* carrier_script, const char* page_script) {
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  // Install fails if the webview is unknown, if it already has a bridge, if it has no navigation
  // hook, if there is no request callback, or if either script is empty.
  if (entry == nullptr || request == nullptr || entry->hooks.navigation == nullptr || entry->bridge != nullptr ||
      carrier_script == nullptr || *carrier_script == '\0' || page_script == nullptr || *page_script == '\0') {
    return false;
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(entry->view);
  // Registering the handler in the private world must succeed before anything is allocated; on
  // failure nothing is left to undo.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, std::string(qm::page_bridge::kHandlerName).c_str(), qm::gtk::kBridgeWorld)) {
    return false;
  }
  // The background is set to black, opaque, before the bridge exists.
  qm_set_shell_background(webview, 0, 0, 0);
  auto* bridge = new qm::gtk::ShellBridge{webview, content, 0, context, request, release};
  // Balanced by the unref in forget_bridge.
  g_object_ref(content);
  // The "::quillmereHost" detail limits this connection to messages sent to that handler name.
  bridge->handler = g_signal_connect(content, "script-message-with-reply-received::quillmereHost",
                                     G_CALLBACK(qm::gtk::on_message), bridge);
  // The carrier runs in the private world, and the page script runs in the default world. Both go
  // into the top frame only, at document start, with the carrier added first.
  WebKitUserScript* carrier = webkit_user_script_new_for_world(
      carrier_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      qm::gtk::kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* page = webkit_user_script_new(page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, carrier);
  webkit_user_content_manager_add_script(content, page);
  // The content manager keeps its own references to the scripts, so the local ones can be dropped
  // here.
  webkit_user_script_unref(carrier);
  webkit_user_script_unref(page);
  entry->bridge = bridge;
  return true;
}

// A null handle is ignored. Otherwise the outcome is computed now and the answer is posted through
// qm_app_post. The second callback only frees the handle and the completion, without answering the
// page. The caller must not use `reply` after this call.
void qm_reply(qm_reply_handle* reply, const char* json, const char* error) {
  if (reply == nullptr) return;
  auto* completion = new qm::gtk::Completion{reply, qm::page_bridge::reply_outcome(json, error)};
  qm_app_post(
      [](void* raw) {
        auto* c = static_cast<qm::gtk::Completion*>(raw);
        if (c->outcome.ok) {
          // A successful outcome reaches the page as a JavaScript string in the handle's context,
          // not as a parsed object.
          JSCValue* value = jsc_value_new_string(c->handle->context, c->outcome.text.c_str());
          webkit_script_message_reply_return_value(c->handle->reply, value);
          g_object_unref(value);
        } else {
          webkit_script_message_reply_return_error_message(c->handle->reply, c->outcome.text.c_str());
        }
        qm::gtk::drop_handle(c->handle);
        delete c;
      },
      [](void* raw) {
        auto* c = static_cast<qm::gtk::Completion*>(raw);
        qm::gtk::drop_handle(c->handle);
        delete c;
      },
      completion);
}

void qm_set_shell_background(qm_webview webview, uint8_t red, uint8_t green, uint8_t blue) {
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  if (entry == nullptr) return;
  // Each channel is scaled to 0..1; for example 255 becomes 1.0 and 128 becomes about 0.502.
  const GdkRGBA colour{red / 255.0, green / 255.0, blue / 255.0, 1.0};
  webkit_web_view_set_background_color(entry->view, &colour);
  qm::gtk::WindowEntry* window = qm::gtk::find_window(entry->window);
  if (window == nullptr) return;
  // The window's CSS provider is created and attached once, at application priority. Later calls
  // only reload its rule, e.g. "window { background-color: rgb(0,0,0); }".
  if (window->background == nullptr) {
    window->background = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window->window)),
                                   GTK_STYLE_PROVIDER(window->background), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = "window { background-color: rgb(" + std::to_string(red) + "," + std::to_string(green) + "," +
                          std::to_string(blue) + "); }";
  gtk_css_provider_load_from_data(window->background, css.c_str(), -1, nullptr);
}

bool qm_shell_drop_css_point(qm_window window, qm_webview webview, double* css_x, double* css_y, double x, double y) {
  // Works only on the main thread, with finite coordinates and both output pointers present.
  if (!qm_app_on_main_thread() || !std::isfinite(x) || !std::isfinite(y) || css_x == nullptr || css_y == nullptr) {
    return false;
  }
  qm::gtk::WindowEntry* owner = qm::gtk::find_window(window);
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  // The webview must belong to the given window.
  if (owner == nullptr || entry == nullptr || entry->window != window) return false;
  GtkWidget* view = GTK_WIDGET(entry->view);
  GtkWidget* content = GTK_WIDGET(owner->overlay);
  if (gtk_widget_get_parent(view) != content || !gtk_widget_is_visible(view)) return false;
  const double width = gtk_widget_get_allocated_width(content);
  const double height = gtk_widget_get_allocated_height(content);
  // Written as !(x > 0) so that a NaN size is also rejected.
  if (!(width > 0) || !(height > 0)) return false;
  int origin_x = 0, origin_y = 0;
  if (!gtk_widget_translate_coordinates(view, content, 0, 0, &origin_x, &origin_y)) return false;
  const double zoom = webkit_web_view_get_zoom_level(entry->view);
  if (!std::isfinite(zoom) || !(zoom > 0)) return false;
  // Example: a view at (10,20) in the overlay with x=30, y=40 and zoom 2 gives dx=40, dy=60, and
  // the result is (20,30).
  const double dx = origin_x + x;
  const double dy = origin_y + y;
  // The bounds are half-open: a point exactly at the overlay's width or height is outside.
  if (!(dx >= 0 && dx < width && dy >= 0 && dy < height)) return false;
  const double rx = dx / zoom;
  const double ry = dy / zoom;
  // The outputs are written only on success; every failure leaves them untouched.
  if (!std::isfinite(rx) || !std::isfinite(ry)) return false;
  *css_x = rx;
  *css_y = ry;
  return true;
}

}  // extern "C"

#pragma once
// A bare WebKitGTK webview in a shown window that loads small fixture pages from memory and runs
// the selection script in its private content world, each value passed as a call argument, with
// pointer and key input given to the webview as GDK events, the way the toolkit hands it input from
// the X server, so the page sees trusted events. (Driving the X pointer with xdotool works for one
// test alone, but gui tests run in parallel on one X server: their windows overlap and share the
// one pointer, so clicks land in the other test's window.) Shared by the selection gui tests and
// the selection benchmark; it waits for what it needs with generous bounds and never sleeps.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "frame/selection/script.h"
#include "support/json.h"

namespace qm::selection_test {

inline constexpr const char* kScheme = "qmfixture";
// How long anything the page or the X server does may take: the gui tests share two cores.
inline constexpr gint64 kPatience = 60 * G_USEC_PER_SEC;

// One script call's outcome: the result as JSON text, or "error: " and the reason.
using Outcome = std::shared_ptr<std::optional<std::string>>;

// A pointer event at a point of the webview (its own coordinates), given to it as the toolkit
// hands it input from the X server, so the page sees a trusted event.
inline void send_pointer(WebKitWebView* view, GdkEventType type, std::pair<double, double> at, guint state,
                         guint32 time) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(type);
  const auto fill = [&](auto& e) {
    e.window = GDK_WINDOW(g_object_ref(target));
    e.time = time;
    e.x = at.first;
    e.y = at.second;
    e.x_root = origin_x + at.first;
    e.y_root = origin_y + at.second;
    e.state = state;
  };
  if (type == GDK_MOTION_NOTIFY) {
    fill(event->motion);
  } else {
    fill(event->button);
    event->button.button = 1;
  }
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// A click of the first button at a point of the webview: the pointer moves there, presses and
// lets go, each event a tick after the last.
inline void click_at(WebKitWebView* view, std::pair<double, double> at, guint32& time) {
  send_pointer(view, GDK_MOTION_NOTIFY, at, 0, ++time);
  send_pointer(view, GDK_BUTTON_PRESS, at, 0, ++time);
  send_pointer(view, GDK_BUTTON_RELEASE, at, GDK_BUTTON1_MASK, ++time);
}

class SelectionHarness {
 public:
  // False when there is no display.
  bool open() {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context_, kScheme, serve, this, nullptr);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // Wakes the loop now and then, so that a deadline is noticed while nothing else happens.
    tick_ = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    gtk_widget_show_all(window_);
    return pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view_)) != 0; });
  }

  ~SelectionHarness() {
    if (tick_ != 0) g_source_remove(tick_);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  void add_page(const std::string& path, std::string html) { pages_[path] = std::move(html); }

  // Runs the main loop until the condition holds; false when the patience runs out.
  static bool pump_until(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + kPatience;
    while (!done()) {
      if (g_get_monotonic_time() > deadline) return false;
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }

  // Loads a page and answers its URL as the page sees it, once loaded; empty on failure.
  std::string load(const std::string& path) {
    finished_ = false;
    const std::string url = std::string(kScheme) + "://site" + path;
    webkit_web_view_load_uri(view_, url.c_str());
    if (!pump_until([&] { return finished_; }) || !pointer_ready()) return {};
    const auto href = page("return location.href");
    return href.size() > 2 ? href.substr(1, href.size() - 2) : std::string();
  }

  // Starts one operation of the selection script.
  Outcome start(const std::string& expected, const std::string& operation, const std::string& lease,
                const std::string& revision, const std::string& input = "null") {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    const std::pair<const char*, const std::string*> named[] = {
        {"expected", &expected}, {"operation", &operation}, {"lease", &lease}, {"revision", &revision}, {"input", &input}};
    for (const auto& [name, value] : named) g_variant_builder_add(&arguments, "{sv}", name, g_variant_new_string(value->c_str()));
    const std::string world(frame::selection::kWorld);
    const auto text = frame::selection::script(shell::embedded_assets());
    return call(std::string(text), g_variant_builder_end(&arguments), world.c_str());
  }

  // Runs one operation to its end.
  std::string run(const std::string& expected, const std::string& operation, const std::string& lease,
                  const std::string& revision, const std::string& input = "null") {
    return finish(start(expected, operation, lease, revision, input));
  }

  // An async function body in the page's own world, or in the selection world.
  std::string page(const std::string& body) { return finish(call(body, nullptr, nullptr)); }
  std::string in_selection_world(const std::string& body) {
    const std::string world(frame::selection::kWorld);
    return finish(call(body, nullptr, world.c_str()));
  }

  static std::string finish(const Outcome& outcome) {
    if (!pump_until([&] { return outcome->has_value(); })) return "error: no answer in time";
    return **outcome;
  }

  // A primary click at the centre of the first element for the selector: motion, press, release.
  bool click(const std::string& selector) {
    const auto point = view_point(selector);
    if (!point) return false;
    pointer(GDK_MOTION_NOTIFY, *point, 0);
    pointer(GDK_BUTTON_PRESS, *point, 0);
    pointer(GDK_BUTTON_RELEASE, *point, GDK_BUTTON1_MASK);
    return true;
  }

  // A key press and release, given to the webview as its focused widget.
  bool key(guint keyval) {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) ||
        count == 0) {
      return false;
    }
    const guint16 code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
      event->key.send_event = FALSE;
      event->key.time = next_time();
      event->key.keyval = keyval;
      event->key.hardware_keycode = code;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_widget_event(GTK_WIDGET(view_), event);
      gdk_event_free(event);
    }
    return true;
  }

  WebKitWebView* view() const { return view_; }

 private:
  Outcome call(const std::string& body, GVariant* arguments, const char* world) {
    auto outcome = std::make_shared<std::optional<std::string>>();
    webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()), arguments,
                                                   world, nullptr, nullptr, on_called, new Outcome(outcome));
    return outcome;
  }

  static void on_called(GObject* source, GAsyncResult* result, gpointer raw) {
    std::unique_ptr<Outcome> outcome(static_cast<Outcome*>(raw));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
      **outcome = std::string("error: ") + (error != nullptr ? error->message : "failed");
    } else {
      char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
      const std::string json_text = text != nullptr ? text : "null";
      // Keys sorted, so that results compare as text.
      const auto read = json::read(json_text);
      **outcome = read ? json::write(*read, json::KeyOrder::Sorted) : json_text;
      g_free(text);
      g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer raw) {
    auto* self = static_cast<SelectionHarness*>(raw);
    const auto found = self->pages_.find(webkit_uri_scheme_request_get_path(request));
    if (found == self->pages_.end()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such fixture page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const std::string& html = found->second;
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(html.data(), html.size()),
                                                               static_cast<gssize>(html.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
    g_object_unref(stream);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer raw) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<SelectionHarness*>(raw)->finished_ = true;
  }

  // The page takes input once it has laid out: move the pointer over it until it hears the move.
  bool pointer_ready() {
    page("window.qmPointerSeen = false; addEventListener('mousemove', () => { window.qmPointerSeen = true; }); return null");
    int step = 0;
    return pump_until([&] {
      const auto point = view_point("body");
      if (!point) return false;
      pointer(GDK_MOTION_NOTIFY, {point->first + (++step % 2), point->second}, 0);
      return page("return window.qmPointerSeen") == "true";
    });
  }

  // The centre of the first element for the selector, in the webview's own coordinates.
  std::optional<std::pair<double, double>> view_point(const std::string& selector) {
    std::string body = "const e = document.querySelector(";
    json::write_string(body, selector);
    body += "); if (!e) return null; e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
            " return [r.x + r.width / 2, r.y + r.height / 2];";
    const auto answer = json::read(page(body));
    if (!answer || !answer->is_array() || answer->as_array().size() != 2) return std::nullopt;
    const auto& a = answer->as_array();
    return std::pair{a[0].to_number<double>(), a[1].to_number<double>()};
  }

  guint32 next_time() { return time_ += 10; }

  void pointer(GdkEventType type, std::pair<double, double> at, guint state) {
    send_pointer(view_, type, at, state, next_time());
  }

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  guint tick_ = 0;
  guint32 time_ = 1000;
  bool finished_ = false;
  std::map<std::string, std::string> pages_;
};

}  // namespace qm::selection_test

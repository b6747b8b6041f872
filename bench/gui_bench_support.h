#pragma once
// What the benchmarks that run the real shell share: a private home, the main loop, scripts run
// in the shell page, and a bare WebKitGTK message echo to hold the shell's page bridge against.
#include <glib.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"

namespace qm::bench {

// A temporary home (with XDG data and cache inside) for the run, removed when this goes.
class PrivateHome {
 public:
  explicit PrivateHome(const std::string& name) {
    std::string pattern = "/tmp/qm-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ + "/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path_ + "/cache").c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  bool made() const { return !path_.empty(); }

 private:
  std::string path_;
};

inline void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs an async function body in the shell page; its JSON result or "error: ...".
inline std::string run_in_page(const shell::Webview& page, const std::string& body) {
  std::optional<std::string> out;
  const bool asked = page.evaluate(body, [&](std::optional<std::string> json, std::optional<std::string> error) {
    out = json ? *json : "error: " + error.value_or("");
  });
  if (!asked) return "error: not evaluated";
  pump_until([&] { return out.has_value(); });
  return *out;
}

// A shown WebKit view of its own whose handler `name` answers every message with the value it got:
// what WebKitGTK's message with reply costs by itself, both ways, with nothing of ours in between.
class BareEcho {
 public:
  explicit BareEcho(const char* name) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + name).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) {
                       webkit_script_message_reply_return_value(reply, value);
                       return TRUE;
                     }),
                     nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Shown like the shell, so that neither side is throttled as hidden.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    bool loaded = false;
    const gulong handler = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer raw) {
                                              if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(raw) = true;
                                            }),
                                            &loaded);
    webkit_web_view_load_html(view_, "<!doctype html><title>echo</title>", "http://127.0.0.1/");
    pump_until([&] { return loaded; });
    g_signal_handler_disconnect(view_, handler);
  }
  ~BareEcho() { gtk_widget_destroy(window_); }
  BareEcho(const BareEcho&) = delete;
  BareEcho& operator=(const BareEcho&) = delete;

  // Runs an async function body in the view; its JSON result or "error: ...".
  std::string run(const std::string& body) {
    std::optional<std::string> out;
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer raw) {
          auto* slot = static_cast<std::optional<std::string>*>(raw);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            *slot = std::string("error: ") + (error ? error->message : "?");
          } else {
            char* json = jsc_value_to_json(value, 0);
            *slot = json ? json : "null";
            g_free(json);
            g_object_unref(value);
          }
          if (error) g_error_free(error);
        },
        &out);
    pump_until([&] { return out.has_value(); });
    return *out;
  }

 private:
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

}  // namespace qm::bench

// The shared pieces of hidden, throw-away webviews on WebKitGTK.
#include "gtk/hidden_view.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "gtk/sandbox_cleanup.h"
#include "support/json.h"

namespace qm::gtk::hidden {
namespace {

// Removes the folder with everything in it and forgets it; a failure is ignored.
void remove_folder(std::string& folder) {
  if (folder.empty()) return;
  // A compiled list WebKit has mapped stays readable to it after its file is gone.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  folder.clear();
}

void on_ran(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<Ran> done(static_cast<Ran*>(raw));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return (*done)(page_call::Outcome::failed, nullptr);
  if (jsc_value_is_undefined(value)) {
    (*done)(page_call::Outcome::value, nullptr);
  } else {
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) jsc_context_clear_exception(jsc_value_get_context(value));
    (*done)(text != nullptr ? page_call::Outcome::value : page_call::Outcome::unwritable, text);
    g_free(text);
  }
  g_object_unref(value);
}

}  // namespace

std::string rules_json(std::initializer_list<std::string_view> allowed) {
  const auto rule = [](std::string_view filter, std::string_view action) {
    return json::Value(
        json::Object{{"trigger", json::Object{{"url-filter", filter}}}, {"action", json::Object{{"type", action}}}});
  };
  json::Array rules{rule(".*", "block")};
  for (const std::string_view filter : allowed) rules.push_back(rule(filter, "ignore-previous-rules"));
  return json::write(rules);
}

struct RuleFolder::State {
  std::string folder;
  WebKitUserContentFilterStore* store = nullptr;
  std::function<void(WebKitUserContentFilter*)> compiled;
  bool compiling = false;
  bool released = false;

  static void on_saved(GObject* source, GAsyncResult* result, gpointer raw) {
    std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(raw));
    State& state = **held;
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    if (error != nullptr) g_error_free(error);
    state.compiling = false;
    if (state.released) {
      if (filter != nullptr) webkit_user_content_filter_unref(filter);
      return remove_folder(state.folder);
    }
    // Taken out first: the callee may release the folder, which lets go of it.
    const auto compiled = std::move(state.compiled);
    state.compiled = nullptr;
    compiled(filter);
  }
};

bool RuleFolder::compile(const char* name_template, const char* identifier, const std::string& rules,
                         std::function<void(WebKitUserContentFilter*)> compiled) {
  release();
  gchar* path = g_build_filename(g_get_tmp_dir(), name_template, nullptr);
  const bool made = g_mkdtemp_full(path, 0700) != nullptr;
  if (made) {
    state_ = std::make_shared<State>();
    state_->folder = path;
  }
  g_free(path);
  if (!made) return false;
  state_->store = webkit_user_content_filter_store_new(state_->folder.c_str());
  state_->compiled = std::move(compiled);
  state_->compiling = true;
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(state_->store, identifier, source, nullptr, State::on_saved,
                                        new std::shared_ptr<State>(state_));
  g_bytes_unref(source);
  return true;
}

void RuleFolder::release() {
  if (!state_) return;
  const std::shared_ptr<State> state = std::move(state_);
  state_.reset();
  state->released = true;
  state->compiled = nullptr;
  // The compilation in flight holds the store until it answers.
  if (state->store != nullptr) g_object_unref(std::exchange(state->store, nullptr));
  if (!state->compiling) remove_folder(state->folder);
}

View open_view(WebKitUserContentFilter* filter, int width, int height,
               const std::function<void(WebKitUserContentManager*)>& prepare) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Web content runs in WebKit's sandbox, on before the context's first web process starts.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_filter(content, filter);
  if (prepare) prepare(content);
  // The page's own scripts never run; the scripts run in named worlds still do.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
  View out;
  out.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  // Before its first load, which starts its web process: the folders the sandbox leaves for it go
  // once that process has ended.
  follow_sandbox(out.view);
  // The offscreen window lays the view out and lets it paint and snapshot; it is never on screen.
  out.window = gtk_offscreen_window_new();
  gtk_widget_set_size_request(GTK_WIDGET(out.view), width, height);
  gtk_container_add(GTK_CONTAINER(out.window), GTK_WIDGET(out.view));
  gtk_widget_show_all(out.window);
  return out;
}

void close_view(View& view, gpointer owner) {
  if (view.view != nullptr) {
    g_signal_handlers_disconnect_by_data(view.view, owner);
    webkit_web_view_stop_loading(view.view);
    view.view = nullptr;
  }
  if (view.window != nullptr) {
    g_idle_add(
        [](gpointer window) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(window));
          return G_SOURCE_REMOVE;
        },
        std::exchange(view.window, nullptr));
  }
}

void run(WebKitWebView* view, const char* world, std::string_view body, GVariant* arguments, Ran done) {
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), arguments, world,
                                                 nullptr, nullptr, on_ran, new Ran(std::move(done)));
}

void after(unsigned milliseconds, std::function<void()> work) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds,
      [](gpointer raw) -> gboolean {
        (*static_cast<std::function<void()>*>(raw))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer raw) { delete static_cast<std::function<void()>*>(raw); });
}

}  // namespace qm::gtk::hidden

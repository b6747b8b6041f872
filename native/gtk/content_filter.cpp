// Compiled content rule lists on WebKitGTK: a WebKitUserContentFilterStore in a folder created for
// one compilation alone, and web-view configurations that each hold a user content manager with
// the compiled list and in-memory website data. The folder's holder is shared by the list and by
// every user content manager made from it, so the folder is removed once the last of them goes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "gtk/configuration.h"
#include "qm/app.h"
#include "qm/content_filter.h"

namespace qm::gtk {
namespace {

// The data key under which a user content manager holds its folder.
constexpr char kFolderKey[] = "qm-content-filter-folder";

// Empties the open folder `fd` (taken over) without following a link: links and files are
// unlinked, folders opened with O_NOFOLLOW and emptied in turn. Errors are ignored.
void empty_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const int at = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) empty_folder(child);
      ::unlinkat(at, entry->d_name, AT_REMOVEDIR);
    } else {
      ::unlinkat(at, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// The holder of one compilation's folder: removes it, with everything in it, when it goes.
class QuillmereAnnotationRulesDirectory {
 public:
  explicit QuillmereAnnotationRulesDirectory(std::string path) : path_(std::move(path)) {}
  ~QuillmereAnnotationRulesDirectory() {
    // Only the folder that was created is opened; a link put in its place is never followed.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) empty_folder(fd);
    ::rmdir(path_.c_str());
  }
  QuillmereAnnotationRulesDirectory(const QuillmereAnnotationRulesDirectory&) = delete;
  QuillmereAnnotationRulesDirectory& operator=(const QuillmereAnnotationRulesDirectory&) = delete;
  const std::string& url() const { return path_; }

 private:
  std::string path_;
};

using Folder = std::shared_ptr<QuillmereAnnotationRulesDirectory>;

// One compilation in flight.
struct Compiling {
  Folder folder;
  WebKitUserContentFilterStore* store = nullptr;
  void* context = nullptr;
  qm_content_filter_compiled compiled = nullptr;
};

// The suffix a template must end in, replaced by the unique part of the folder's name.
constexpr std::string_view kUniqueSuffix = "XXXXXX";

bool is_folder_template(std::string_view name) {
  return name.size() > kUniqueSuffix.size() && name.ends_with(kUniqueSuffix) && name.find('/') == std::string_view::npos &&
         name != "." && name != "..";
}

}  // namespace
}  // namespace qm::gtk

struct qm_content_filter_s {
  WebKitUserContentFilter* filter;
  qm::gtk::Folder folder;
};

struct qm_webview_configuration_s {
  WebKitUserContentManager* content;
  WebKitWebsiteDataManager* data;
};

namespace qm::gtk {
namespace {

// The compiler answers on the main context it was started from, so this runs on the main thread.
void on_saved(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<Compiling> compiling(static_cast<Compiling*>(raw));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(compiling->store);
  qm_content_filter out = nullptr;
  if (filter != nullptr) out = new qm_content_filter_s{filter, compiling->folder};
  // Without a list nothing holds the folder any more: it goes before the caller hears.
  compiling->folder.reset();
  compiling->compiled(compiling->context, out);
}

}  // namespace

WebKitWebView* new_configured_view(qm_webview_configuration configuration) {
  if (configuration == nullptr) return nullptr;
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(configuration->data);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", configuration->content, nullptr));
  g_object_unref(context);
  return view;
}

WebKitWebsiteDataManager* configured_data(qm_webview_configuration configuration) { return configuration->data; }
WebKitUserContentManager* configured_content(qm_webview_configuration configuration) { return configuration->content; }

}  // namespace qm::gtk

extern "C" {

void qm_compile_content_filter(const char* folder_template, const char* identifier, const char* rules_json,
                               void* context, qm_content_filter_compiled compiled) {
  if (compiled == nullptr) return;
  if (!qm_app_on_main_thread() || folder_template == nullptr || identifier == nullptr || rules_json == nullptr ||
      !qm::gtk::is_folder_template(folder_template)) {
    compiled(context, nullptr);
    return;
  }
  // Created exclusively and private to the user: a name that exists already is never reused.
  gchar* path = g_build_filename(g_get_tmp_dir(), folder_template, nullptr);
  if (g_mkdtemp_full(path, 0700) == nullptr) {
    g_free(path);
    compiled(context, nullptr);
    return;
  }
  auto* compiling = new qm::gtk::Compiling;
  compiling->folder = std::make_shared<qm::gtk::QuillmereAnnotationRulesDirectory>(path);
  compiling->store = webkit_user_content_filter_store_new(path);
  compiling->context = context;
  compiling->compiled = compiled;
  g_free(path);
  GBytes* source = g_bytes_new(rules_json, std::char_traits<char>::length(rules_json));
  webkit_user_content_filter_store_save(compiling->store, identifier, source, nullptr, qm::gtk::on_saved, compiling);
  g_bytes_unref(source);
}

void qm_content_filter_release(qm_content_filter filter) {
  if (filter == nullptr) return;
  webkit_user_content_filter_unref(filter->filter);
  delete filter;
}

qm_webview_configuration qm_webview_configuration_new(qm_content_filter filter) {
  if (filter == nullptr || !qm_app_on_main_thread()) return nullptr;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_filter(content, filter->filter);
  g_object_set_data_full(G_OBJECT(content), qm::gtk::kFolderKey, new qm::gtk::Folder(filter->folder),
                         [](gpointer raw) { delete static_cast<qm::gtk::Folder*>(raw); });
  return new qm_webview_configuration_s{content, webkit_website_data_manager_new_ephemeral()};
}

void qm_webview_configuration_release(qm_webview_configuration configuration) {
  if (configuration == nullptr) return;
  g_object_unref(configuration->content);
  g_object_unref(configuration->data);
  delete configuration;
}

}  // extern "C"

#pragma once
// The pieces a hidden, throw-away webview is built from, shared by the passive page reader and the
// raster preview: a content rule list compiled into a private folder of its own, a webview with
// in-memory website data, its own user content manager and the page's scripts off, inside an
// offscreen window that never joins the application's window; an async function run in a named
// script world; and the teardown that lets the view and the folder go. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/page_call.h"

namespace qm::gtk::hidden {

// A rule list that blocks every load, then lets through the URLs that match one of `allowed`
// (regular expressions, in order).
std::string rules_json(std::initializer_list<std::string_view> allowed);

// A content rule list compiled into a folder private to the user, made exclusively from a
// "...XXXXXX" template in the user's temporary folder (so that a folder that exists already is never
// reused). WebKit writes the compiled list into a temporary file of the temporary folder and moves it
// into the rule folder when it is done; a folder removed before then leaves that file behind, so
// the folder goes only once the compiler has answered.
class RuleFolder {
 public:
  RuleFolder() = default;
  ~RuleFolder() { release(); }
  RuleFolder(const RuleFolder&) = delete;
  RuleFolder& operator=(const RuleFolder&) = delete;

  // Makes the folder and compiles `rules` into it as `identifier`; false, with nothing made, when
  // the folder cannot be made. `compiled` is called once on the main thread with the list (nullptr
  // on failure; a list is the callee's to unref), unless the folder was released before.
  bool compile(const char* name_template, const char* identifier, const std::string& rules,
               std::function<void(WebKitUserContentFilter*)> compiled);
  // Lets the rule store go and removes the folder with everything in it: at once, or, while the
  // compiler is still at work, as soon as it answers. Releasing twice does nothing.
  void release();

 private:
  struct State;  // shared with the compiler's answer
  std::shared_ptr<State> state_;
};

// A hidden view: the offscreen window that lays it out and the webview in it.
struct View {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A webview in a fresh ephemeral context with WebKit's sandbox on (its folders go once its web
// process has ended, as a shown webview's do), its own content manager holding `filter` (and
// whatever `prepare` adds), the page's own scripts and its page cache off, laid out at width x
// height in an offscreen window of its own, which is shown but never on screen.
View open_view(WebKitUserContentFilter* filter, int width, int height,
               const std::function<void(WebKitUserContentManager*)>& prepare = {});
// Disconnects the view's signal handlers of `owner`, stops its loading and lets the window go (and
// the view and its web process with it) on the next turn of the loop: this may run inside one of the
// view's own signals, and WebKit goes on using the view after some of them have returned.
void close_view(View& view, gpointer owner);

// Runs `body` as an async function of `arguments` (an a{sv} vardict; a floating one is sunk) in
// `world` of the view's main frame; `done` gets the outcome and the result's JSON text, once.
using Ran = std::function<void(page_call::Outcome outcome, const char* json)>;
void run(WebKitWebView* view, const char* world, std::string_view body, GVariant* arguments, Ran done);

// Runs `work` once on the main loop after `milliseconds`; the timer is never cancelled.
void after(unsigned milliseconds, std::function<void()> work);

}  // namespace qm::gtk::hidden

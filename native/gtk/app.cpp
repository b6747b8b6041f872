// The application, its main loop and the posting of work to it.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <mutex>
#include <string>
#include <unordered_set>

#include "internal.h"
#include "qm/app.h"

namespace {

struct PostedTask {
  qm_task run;
  qm_task drop;
  void* data;
  GSource* source = nullptr;
  bool ran = false;
};

GThread* g_main_thread = nullptr;

// Work posted and not yet run, and whether posting is open. Any thread may post for as long as the
// process lives, also while it ends: a thread still at work then (a late reply, the start-up watch)
// posts after the destructors of static objects have run, and a set destroyed by then is corrupt
// memory to it. So the state is made once and never destroyed.
struct Posts {
  std::mutex mutex;
  bool accepting = false;
  std::unordered_set<PostedTask*> pending;
};

Posts& posts() {
  static Posts* const state = new Posts;
  return *state;
}

// The application's identifier, as the windows carry it (main thread).
std::string& identifier() {
  static std::string* const value = new std::string;
  return *value;
}

qm_task g_terminate = nullptr;
void* g_terminate_data = nullptr;

gboolean run_task(gpointer raw) {
  auto* task = static_cast<PostedTask*>(raw);
  {
    std::lock_guard lock(posts().mutex);
    posts().pending.erase(task);
  }
  task->ran = true;
  task->run(task->data);
  return G_SOURCE_REMOVE;
}

void finish_task(gpointer raw) {
  auto* task = static_cast<PostedTask*>(raw);
  if (!task->ran && task->drop) task->drop(task->data);
  delete task;
}

// Queues the task on the main context behind `source` (taken over), or gives it back at once when
// the loop has ended.
bool post(GSource* source, qm_task run, qm_task drop, void* data) {
  Posts& state = posts();
  std::unique_lock lock(state.mutex);
  if (!state.accepting) {
    lock.unlock();
    g_source_unref(source);
    if (drop) drop(data);
    return false;
  }
  auto* task = new PostedTask{run, drop, data};
  task->source = source;
  g_source_set_priority(task->source, G_PRIORITY_DEFAULT);
  g_source_set_callback(task->source, run_task, task, finish_task);
  state.pending.insert(task);
  g_source_attach(task->source, nullptr);
  g_source_unref(task->source);
  return true;
}

gboolean on_signal(gpointer) {
  if (g_terminate) g_terminate(g_terminate_data);
  return G_SOURCE_CONTINUE;
}

}  // namespace

namespace qm::gtk {
void run_terminate_handler() {
  if (g_terminate) g_terminate(g_terminate_data);
}

const std::string& application_identifier() { return identifier(); }
}  // namespace qm::gtk

extern "C" {

bool qm_app_init(void) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  g_main_thread = g_thread_self();
  std::lock_guard lock(posts().mutex);
  posts().accepting = true;
  return true;
}

void qm_app_set_identifier(const char* value) { identifier() = value != nullptr ? value : ""; }

bool qm_app_on_main_thread(void) { return g_main_thread != nullptr && g_thread_self() == g_main_thread; }

bool qm_app_post(qm_task run, qm_task drop, void* data) { return post(g_idle_source_new(), run, drop, data); }

bool qm_app_post_after(uint32_t milliseconds, qm_task run, qm_task drop, void* data) {
  return post(g_timeout_source_new(milliseconds), run, drop, data);
}

void qm_app_run(void) {
  gtk_main();
  std::unordered_set<PostedTask*> left;
  {
    std::lock_guard lock(posts().mutex);
    posts().accepting = false;
    left.swap(posts().pending);
  }
  // Work that will never run is given back to its owner.
  for (PostedTask* task : left) g_source_destroy(task->source);
}

void qm_app_stop(void) {
  if (gtk_main_level() > 0) gtk_main_quit();
}

void qm_app_on_terminate(qm_task handler, void* data) {
  static bool installed = false;
  g_terminate = handler;
  g_terminate_data = data;
  if (installed) return;
  installed = true;
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
}

}  // extern "C"

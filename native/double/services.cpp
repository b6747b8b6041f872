// The in-memory clipboard, chooser, link opener, folder helpers and link delivery.
#include "double/services.h"

#include <algorithm>
#include <memory>

#include "common/stage_clipboard.h"
#include "double/double.h"
#include "qm/app.h"
#include "qm/clipboard.h"
#include "support/utf8.h"

namespace qm::platform_double {

// A function-local static shared by all tests and cleared by reset.
Services& Services::get() {
  static Services services;
  return services;
}

// Open choosers and waiting reads are moved out under the lock and answered after it is released,
// so their callbacks may call back into Services without blocking. Each chooser gets null; each
// read ends as not owned, with no bytes.
void Services::reset() {
  std::vector<Chooser> open;
  // Reads still waiting end as a view that lost the clipboard would see them.
  std::vector<ClipboardRead> reads;
  {
    std::lock_guard lock(mutex);
    open.swap(choosers_);
    reads.swap(clipboard_reads_);
    clipboard_texts_.clear();
    clipboard_contents.reset();
    canvas_owns_clipboard = true;
    defer_clipboard_reads = false;
    external_urls_.clear();
    folder_calls_.clear();
    links_id_.reset();
    links_receiver_ = nullptr;
    links_context_ = nullptr;
    clipboard_accepts = opens_external = folder_helpers_succeed = links_reach_the_application = true;
  }
  for (const Chooser& c : open) c.selected(c.context, nullptr);
  for (const ClipboardRead& r : reads) r.done(r.context, false, nullptr, 0);
}

// The contents are copied under the lock and the guard is asked unlocked. Bytes go out only when
// the view owns the clipboard and stage_clipboard::acceptable_paste accepts the text. Otherwise
// done gets the ownership answer and no bytes, so true with null means nothing to paste and false
// means the clipboard was lost.
void Services::end_clipboard_read(const ClipboardRead& read) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex);
    text = clipboard_contents;
  }
  const bool owned = read.guard(read.context);
  if (owned && text && stage_clipboard::acceptable_paste(*text)) {
    read.done(read.context, true, reinterpret_cast<const uint8_t*>(text->data()), text->size());
  } else {
    read.done(read.context, owned, nullptr, 0);
  }
}

// The oldest read is removed before it ends, so its done may start another read without that read
// being taken here.
bool Services::finish_clipboard_read() {
  ClipboardRead read{};
  {
    std::lock_guard lock(mutex);
    if (clipboard_reads_.empty()) return false;
    read = clipboard_reads_.front();
    clipboard_reads_.erase(clipboard_reads_.begin());
  }
  end_clipboard_read(read);
  return true;
}

std::size_t Services::waiting_clipboard_reads() const {
  std::lock_guard lock(mutex);
  return clipboard_reads_.size();
}

std::vector<std::string> Services::clipboard_texts() const {
  std::lock_guard lock(mutex);
  return clipboard_texts_;
}

std::vector<std::string> Services::external_urls() const {
  std::lock_guard lock(mutex);
  return external_urls_;
}

// Only the windows, in the order their choosers were shown.
std::vector<qm_window> Services::choosers() const {
  std::lock_guard lock(mutex);
  std::vector<qm_window> out;
  for (const Chooser& c : choosers_) out.push_back(c.window);
  return out;
}

std::optional<Services::Shown> Services::shown(qm_window window) const {
  std::lock_guard lock(mutex);
  for (const Chooser& c : choosers_) {
    if (c.window == window) return Shown{c.kind, c.name};
  }
  return std::nullopt;
}

// With a null selected callback nothing is recorded or answered. An unknown window, or one already
// showing a chooser, is answered with null at once, outside the lock.
void Services::show(Chooser chooser) {
  if (chooser.selected == nullptr) return;
  bool refused = Platform::get().window(chooser.window) == nullptr;
  {
    std::lock_guard lock(mutex);
    refused = refused || std::any_of(choosers_.begin(), choosers_.end(),
                                     [&](const Chooser& c) { return c.window == chooser.window; });
    if (!refused) choosers_.push_back(chooser);
  }
  if (refused) chooser.selected(chooser.context, nullptr);
}

// The chooser is removed before selected runs, so the callback can show a new chooser for the same
// window.
bool Services::close_chooser(qm_window window, std::optional<std::string> path) {
  Chooser closing{};
  {
    std::lock_guard lock(mutex);
    const auto it = std::find_if(choosers_.begin(), choosers_.end(), [&](const Chooser& c) { return c.window == window; });
    if (it == choosers_.end()) return false;
    closing = *it;
    choosers_.erase(it);
  }
  closing.selected(closing.context, path ? path->c_str() : nullptr);
  return true;
}

std::vector<FolderCall> Services::folder_calls() const {
  std::lock_guard lock(mutex);
  return folder_calls_;
}

// A null path is stored as empty, while a null profile stays absent rather than empty. The answer
// is the setting at the moment of the call, and the call is recorded whether or not it succeeds.
bool Services::folder_helper(const char* action, const char* path, std::int64_t device, std::uint64_t inode,
                             const char* profile) {
  FolderCall call{action, path ? path : "", device, inode, std::nullopt};
  if (profile) call.profile = profile;
  std::lock_guard lock(mutex);
  folder_calls_.push_back(call);
  return folder_helpers_succeed;
}

std::optional<std::string> Services::links_application_id() const {
  std::lock_guard lock(mutex);
  return links_id_;
}

// The receiver is read under the lock and called outside it. The text pointers point into urls and
// hold only for the call. Nothing happens while no receiver is set.
void Services::open_links(const std::vector<std::string>& urls) {
  qm_links_opened receiver = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex);
    receiver = links_receiver_;
    context = links_context_;
  }
  if (receiver == nullptr) return;
  std::vector<const char*> texts;
  for (const std::string& url : urls) texts.push_back(url.c_str());
  receiver(context, texts.data(), texts.size());
}

}  // namespace qm::platform_double

using qm::platform_double::Services;

extern "C" {

// Text is refused off the main thread, when empty, over 131072 bytes, not valid UTF-8, or holding
// a NUL byte. Text the clipboard refuses is not recorded. Accepted text is appended and becomes
// what the clipboard holds.
bool qm_clipboard_write_text(const uint8_t* bytes, size_t length) {
  Services& s = Services::get();
  if (!qm_app_on_main_thread() || bytes == nullptr || length == 0 || length > 131'072) return false;
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  if (!qm::utf8::valid(text) || text.find('\0') != std::string::npos) return false;
  std::lock_guard lock(s.mutex);
  if (!s.clipboard_accepts) return false;
  s.clipboard_texts_.push_back(text);
  s.clipboard_contents = text;
  return true;
}

// The guard is asked here, and a false answer fails the call without done. A deferred read waits
// for finish_clipboard_read or reset. Otherwise the read ends at once, and end_clipboard_read asks
// the guard a second time.
bool qm_clipboard_read_drawing_if(qm_clipboard_guard guard, qm_clipboard_drawing_read done, void* context) {
  Services& s = Services::get();
  if (!qm_app_on_main_thread() || guard == nullptr || done == nullptr || context == nullptr) return false;
  if (!guard(context)) return false;
  const Services::ClipboardRead read{guard, done, context};
  {
    std::lock_guard lock(s.mutex);
    if (s.defer_clipboard_reads) {
      s.clipboard_reads_.push_back(read);
      return true;
    }
  }
  s.end_clipboard_read(read);
  return true;
}

namespace {

// One read for the canvas view: its guard asks the double whether the view owns the clipboard.
struct ViewRead {
  // The caller's own callback and context, handed on when the read ends.
  qm_clipboard_drawing_read done;
  void* context;
};

// Ignores its context and reads the test's ownership flag under the lock.
bool view_owns(void*) {
  Services& s = Services::get();
  std::lock_guard lock(s.mutex);
  return s.canvas_owns_clipboard;
}

// Takes ownership of the heap record, so it is freed after the caller's callback however the read
// ends, including at reset.
void view_read_done(void* context, bool owned, const uint8_t* bytes, size_t length) {
  const std::unique_ptr<ViewRead> read(static_cast<ViewRead*>(context));
  read->done(read->context, owned, bytes, length);
}

}  // namespace

// The heap record carries the caller's done and context through the read, which needs a non-null
// context even when the caller's is null. When the read is refused, done never ran, so the record
// is freed here.
bool qm_clipboard_read_stage_drawing(qm_canvas_view* view, qm_clipboard_drawing_read done, void* context) {
  if (view == nullptr || done == nullptr) return false;
  auto* read = new ViewRead{done, context};
  if (qm_clipboard_read_drawing_if(view_owns, view_read_done, read)) return true;
  delete read;
  return false;
}

// The chooser is shown or answered through show, as kind "folder".
void qm_choose_project(qm_window window, void* context, qm_folder_selected selected) {
  Services::get().show({window, context, selected, "folder", ""});
}

// A null name becomes an empty preset name.
void qm_save_board_backup(qm_window window, const char* name, void* context, qm_backup_chosen chosen) {
  Services::get().show({window, context, chosen, "save-backup", name ? name : ""});
}

void qm_choose_board_backup(qm_window window, void* context, qm_backup_chosen chosen) {
  Services::get().show({window, context, chosen, "open-backup", ""});
}

// A non-null URL is recorded even when opens_external makes the call fail.
bool qm_open_external(const char* url) {
  Services& s = Services::get();
  std::lock_guard lock(s.mutex);
  if (url == nullptr) return false;
  s.external_urls_.emplace_back(url);
  return s.opens_external;
}

// The helper's answer is folder_helpers_succeed, and the call is recorded either way.
bool qm_open_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  return Services::get().folder_helper("open", path, device, inode, profile);
}

void qm_reveal_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile, void* context,
                              qm_folder_revealed revealed) {
  // revealed runs before this returns, with the helper's answer.
  revealed(context, Services::get().folder_helper("reveal", path, device, inode, profile));
}

// Recorded as a "trash" call, with the same answer rule.
bool qm_trash_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  return Services::get().folder_helper("trash", path, device, inode, profile);
}

// Each call replaces the receiver, and a null receiver clears the context too. The identifier is
// kept from the first call that gives one together with a receiver; later identifiers are ignored.
// The call succeeds only while links reach the application and some call has registered an
// identifier.
bool qm_app_receive_links(const char* application_id, qm_links_opened opened, void* context) {
  Services& s = Services::get();
  std::lock_guard lock(s.mutex);
  s.links_receiver_ = opened;
  s.links_context_ = opened ? context : nullptr;
  if (opened && !s.links_id_ && application_id) s.links_id_ = application_id;
  return s.links_reach_the_application && s.links_id_.has_value();
}

}  // extern "C"

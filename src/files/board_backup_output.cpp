#include "files/board_backup_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <utility>

#include "support/threads.h"
#include "support/token.h"

namespace qm::shell::board_backup::output {
namespace {

std::string fail_text(std::string_view sentence) { return std::string(sentence); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The parts of an absolute path as the panel gives it: trailing separators ignored, the parent
// (itself "/" for a file at the root) and the last part. "." and ".." are no file names.
struct Split {
  std::string parent;
  std::string name;
};
std::optional<Split> split(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Split out{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
  if (out.parent.empty()) out.parent = "/";
  if (out.name.empty() || out.name == "." || out.name == "..") return std::nullopt;
  return out;
}

// The file name's extension is exactly "json" in any letter case. A name that only starts with a
// dot (".json") has no extension.
bool json_extension(std::string_view path) {
  const auto parts = split(path);
  if (!parts) return false;
  const std::string_view name = parts->name;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  constexpr std::string_view kJson = "json";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kJson[i]) return false;
  }
  return true;
}

int retry(int (*call)(int), int fd) {
  int r;
  do {
    r = call(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Publishes `from` in `from_dir` as `to` in `to_dir` without ever replacing anything. Where the
// file system refuses the exclusive rename, the file is linked (which never replaces either) and
// its temporary name removed.
int publish_exclusively(int from_dir, const char* from, int to_dir, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  (void)::unlinkat(from_dir, from, 0);
  return 0;
}

}  // namespace

std::string token() { return qm::token::random_hex(); }

void remove_temp_dir(int parent_dir, int temp_dir, std::string_view temp_name) {
  const std::string name(temp_name);
  struct stat held {}, named {};
  if (::fstat(temp_dir, &held) != 0) return;
  if (::fstatat(parent_dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!same_file(held, named)) return;
  (void)::unlinkat(parent_dir, name.c_str(), AT_REMOVEDIR);
}

Result<std::unique_ptr<Output>> Output::open(std::string_view path, std::uint64_t size) {
  if (size < 1 || size > kMaxSize || !path.starts_with('/') || !json_extension(path)) {
    return fail(fail_text(kTransferInvalid));
  }
  const auto parts = split(path);
  if (!parts) return fail(fail_text(kCannotSave));
  char resolved[PATH_MAX];
  if (::realpath(parts->parent.c_str(), resolved) == nullptr) return fail(fail_text(kCannotSave));
  const std::string parent(resolved);
  const std::string target = (parent == "/" ? parent : parent + "/") + parts->name;

  // Anything at all under the name - a file, a folder, even a dangling link - is never replaced.
  struct stat there {};
  if (::lstat(target.c_str(), &there) == 0) return fail(fail_text(kExists));
  if (errno != ENOENT) return fail(fail_text(kCannotSave));
  if (parts->name.find('\0') != std::string::npos) return fail(fail_text(kCannotSave));

  std::unique_ptr<Output> out(new Output());
  out->parent_ = parent;
  out->name_ = parts->name;
  out->remaining_ = size;
  out->parent_dir_ = Fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out->parent_dir_) return fail(fail_text(kCannotSave));
  const std::string temp_name = std::string(kTempPrefix) + token() + std::string(kTempSuffix);
  if (::mkdirat(out->parent_dir_.get(), temp_name.c_str(), 0700) != 0) return fail(fail_text(kCannotSave));
  out->temp_name_ = temp_name;
  out->temp_dir_ =
      Fd(::openat(out->parent_dir_.get(), temp_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out->temp_dir_) {
    (void)::unlinkat(out->parent_dir_.get(), temp_name.c_str(), AT_REMOVEDIR);
    out->temp_name_.clear();  // nothing left for the drop to remove
    return fail(fail_text(kCannotSave));
  }
  out->file_ = Fd(::openat(out->temp_dir_.get(), std::string(kFileName).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A failure drops the output here: its folder, still empty, goes.
  if (!out->file_) return fail(fail_text(kCannotSave));
  return out;
}

Output::~Output() {
  if (!temp_dir_) return;
  if (!committed_ && file_) (void)::unlinkat(temp_dir_.get(), std::string(kFileName).c_str(), 0);
  if (parent_dir_ && !temp_name_.empty()) remove_temp_dir(parent_dir_.get(), temp_dir_.get(), temp_name_);
}

std::optional<std::string> Output::accept(std::uint64_t offset, std::string_view text) const {
  return files::next_chunk(written_ + remaining_, written_, offset, text);
}

bool Output::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(written_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  remaining_ -= bytes.size();
  written_ += bytes.size();
  return true;
}

Result<void> Output::publish() {
  if (remaining_ != 0) return fail(fail_text(kTransferInvalid));
  if (retry(::fsync, file_.get()) != 0) return fail(fail_text(kCannotSave));
  // The folder chosen in the panel must still be the one the file is published into: a folder
  // moved, replaced or swapped for a link since then is refused.
  struct stat held {}, named {};
  if (::fstat(parent_dir_.get(), &held) != 0) return fail(fail_text(kCannotSave));
  if (::lstat(parent_.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || !same_file(held, named)) {
    return fail(fail_text(kCannotSave));
  }
  const int error = publish_exclusively(temp_dir_.get(), std::string(kFileName).c_str(), parent_dir_.get(), name_.c_str());
  if (error == EEXIST) return fail(fail_text(kExists));
  if (error != 0) return fail(fail_text(kCannotSave));
  committed_ = true;
  // The new name is durable only once its folder is; a failure here changes nothing for the caller.
  (void)retry(::fsync, parent_dir_.get());
  return {};
}

Outputs::Outputs(Timing timing, std::function<void()> cleared)
    : timing_(std::move(timing)), cleared_(std::move(cleared)) {}

Writing* Outputs::live_writing(std::optional<Grant>& grant, std::string_view token, Clock::time_point now) {
  if (!grant) return nullptr;
  auto* writing = std::get_if<Writing>(&*grant);
  if (writing == nullptr || writing->token != token || !(now < writing->deadline)) return nullptr;
  return writing;
}

Result<std::string> Outputs::choose() {
  const Clock::time_point now = timing_.now();
  std::optional<Result<std::string>> answer = grant_.with([&](std::optional<Grant>& grant) -> Result<std::string> {
    if (grant) {
      const Clock::time_point deadline = std::visit([](const auto& g) { return g.deadline; }, *grant);
      if (now < deadline) return fail(fail_text(kBusy));
    }
    std::string chosen = token();
    // An expired grant goes; an expired writing grant takes its files with it.
    grant.reset();
    grant = Choosing{chosen, now + kChoosingLimit};
    return chosen;
  });
  if (!answer) return fail(fail_text(kExpired));
  return std::move(*answer);
}

Result<std::optional<std::string>> Outputs::selected(std::string_view token, std::optional<std::string_view> path,
                                                     std::uint64_t size) {
  using Answer = Result<std::optional<std::string>>;
  std::optional<std::string> started;
  std::optional<Answer> answer = grant_.with([&](std::optional<Grant>& grant) -> Answer {
    const Clock::time_point now = timing_.now();
    const auto* choosing = grant ? std::get_if<Choosing>(&*grant) : nullptr;
    if (choosing == nullptr || choosing->token != token || !(now < choosing->deadline)) {
      return fail(fail_text(kExpired));
    }
    grant.reset();
    if (!path) return std::optional<std::string>();
    auto opened = Output::open(*path, size);
    if (!opened) return fail(std::move(opened.error()));
    std::string transfer = output::token();
    grant = Writing{transfer, std::move(*opened), now + kWritingLimit};
    started = transfer;
    return std::optional<std::string>(transfer);
  });
  if (!answer) return fail(fail_text(kExpired));
  if (started) start_expiry(*started);
  return std::move(*answer);
}

void Outputs::start_expiry(const std::string& token) {
  std::weak_ptr<Outputs> weak = weak_from_this();
  const auto sleep = timing_.sleep;
  const bool started = start_detached([weak, token, sleep] {
    if (sleep) {
      sleep(kWritingLimit);
    } else {
      std::this_thread::sleep_for(kWritingLimit);
    }
    if (auto outputs = weak.lock()) outputs->cancel(token);
  });
  // Without the thread nothing would remove the files of a save the service abandons: the
  // save ends now rather than later.
  if (!started) cancel(token);
}

Result<void> Outputs::append(std::string_view token, std::uint64_t offset, std::string_view text) {
  std::optional<Result<void>> answer = grant_.with([&](std::optional<Grant>& grant) -> Result<void> {
    Writing* writing = live_writing(grant, token, timing_.now());
    if (writing == nullptr) return fail(fail_text(kExpired));
    const auto bytes = writing->output->accept(offset, text);
    if (!bytes) {
      grant.reset();
      return fail(fail_text(kTransferInvalid));
    }
    if (!writing->output->write(*bytes)) {
      grant.reset();
      return fail(fail_text(kCannotSave));
    }
    return {};
  });
  if (!answer) return fail(fail_text(kExpired));
  return std::move(*answer);
}

Result<void> Outputs::finish(std::string_view token) {
  std::optional<Result<void>> answer = grant_.with([&](std::optional<Grant>& grant) -> Result<void> {
    Writing* writing = live_writing(grant, token, timing_.now());
    if (writing == nullptr) return fail(fail_text(kExpired));
    // Whatever follows, the save ends here; a failure drops the file and its folder.
    std::unique_ptr<Output> output = std::move(writing->output);
    grant.reset();
    return output->publish();
  });
  if (!answer) return fail(fail_text(kExpired));
  return std::move(*answer);
}

void Outputs::cancel(std::string_view token) {
  (void)grant_.with([&](std::optional<Grant>& grant) {
    if (!grant) return;
    const std::string& held = std::visit([](const auto& g) -> const std::string& { return g.token; }, *grant);
    if (held == token) grant.reset();
  });
}

void Outputs::clear() {
  if (cleared_) cleared_();
  (void)grant_.with([](std::optional<Grant>& grant) { grant.reset(); });
}

}  // namespace qm::shell::board_backup::output

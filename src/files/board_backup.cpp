/*
 * Handles the two backup host-calls: it parses the save request, runs data steps on short worker
 * threads and drives the native save and open panels on the main thread. A choose validates the
 * proposed name and size, reserves a token from Outputs and posts to the main thread. The panel's
 * C callback (destination or selected) reclaims the heap box, keeps the path only when it is valid
 * UTF-8, and passes it to a step that replies from a new thread. Every path ends in answer, which
 * wraps the result in a BrokerResult for the sidecar.
 */
#include "files/board_backup.h"

#include <array>
#include <utility>

#include "contract/broker_result.h"
#include "qm/app.h"
#include "qm/board_backup.h"
#include "shell/app.h"
#include "sidecar/sidecar.h"
#include "support/threads.h"
#include "support/utf8.h"
#include "support/wire.h"

namespace qm::shell::board_backup {
namespace {

using contract::broker::BrokerResult;
using Service = std::shared_ptr<sidecar::Sidecar>;

template <std::size_t N> using Names = std::array<std::string_view, N>;

// The choose alternative carries exactly "name" and "size" in that order; a non-string name or a
// size that is not an unsigned 64-bit integer rejects the whole request.
std::optional<Save> read_choose(const json::Value& v) {
  const auto m = wire::variant(v, Names<2>{"name", "size"});
  if (!m) return std::nullopt;
  auto name = wire::string((*m)[0]);
  auto size = wire::uint64((*m)[1]);
  if (!name || !size) return std::nullopt;
  return Save{Save::Choose{std::move(*name), *size}};
}

bool name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Starts `work` on a short thread of its own; a system that refuses the thread gets it done here.
template <class Work> void on_worker(Work work) {
  // The work sits behind a shared_ptr so the thread's lambda captures only a copyable handle. If
  // the thread is refused, the same object runs inline instead.
  auto held = std::make_shared<Work>(std::move(work));
  if (!start_detached([held] { (*held)(); })) (*held)();
}

// The main window as the panels know it; 0 when there is none.
qm_window native_window(const std::shared_ptr<Window>& window) { return window ? window->id() : 0; }

}  // namespace

// Only "choose" is read here; any other tag goes to files::read_step, whose alternative is
// rewrapped into Save by the visit.
std::optional<Save> Save::read(const json::Value& value) {
  const auto kind = wire::tag(value);
  if (!kind) return std::nullopt;
  if (*kind == "choose") return read_choose(value);
  auto step = files::read_step(value);
  if (!step) return std::nullopt;
  return std::visit([](auto&& s) { return Save{std::move(s)}; }, std::move(*step));
}

bool valid_name(std::string_view name) {
  if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix)) return false;
  // "plotweave-backup.json" (21 bytes) passes both affix tests by sharing its hyphen but is
  // shorter than 10 + 12. It is refused here, before the middle's length is computed.
  if (name.size() < kNamePrefix.size() + kNameSuffix.size()) return false;
  const std::string_view middle = name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - kNameSuffix.size());
  // The middle may be empty, so "plotweave--backup.json" is valid.
  if (middle.size() > kNameMiddleMax) return false;
  for (char c : middle) {
    if (!name_character(c)) return false;
  }
  return true;
}

bool valid_size(std::uint64_t size) { return size >= 1 && size <= output::kMaxSize; }

void answer(const Service& sidecar, const std::string& id, Result<json::Value> result) {
  BrokerResult reply = result ? BrokerResult::success(std::move(*result)) : BrokerResult::failure(std::move(result.error()));
  // Only a reply with no thread to carry it is written on the main thread, and never waits long.
  std::optional<std::chrono::milliseconds> limit;
  if (qm_app_on_main_thread()) limit = sidecar::kMainThreadWriteLimit;
  sidecar->reply(id, std::move(reply), limit);
}

void save(const std::shared_ptr<Window>& window, const std::shared_ptr<Outputs>& outputs, const Service& sidecar,
          const std::string& id, const json::Array& args) {
  std::optional<Save> request;
  if (args.size() == 1) request = Save::read(args[0]);
  if (!request) return answer(sidecar, id, fail(std::string(kRequestInvalid)));

  // Append, finish and cancel each run on their own worker, so the reader thread returns at once.
  // Finish answers true; append and cancel answer null.
  if (auto* step = std::get_if<Save::Append>(&request->step)) {
    return on_worker([outputs, sidecar, id, step = std::move(*step)] {
      auto done = outputs->append(step.id, step.offset, step.base64url);
      answer(sidecar, id, done ? Result<json::Value>(nullptr) : fail(std::move(done.error())));
    });
  }
  if (auto* step = std::get_if<Save::Finish>(&request->step)) {
    return on_worker([outputs, sidecar, id, token = std::move(step->id)] {
      auto done = outputs->finish(token);
      answer(sidecar, id, done ? Result<json::Value>(true) : fail(std::move(done.error())));
    });
  }
  if (auto* step = std::get_if<Save::Cancel>(&request->step)) {
    return on_worker([outputs, sidecar, id, token = std::move(step->id)] {
      outputs->cancel(token);
      answer(sidecar, id, json::Value(nullptr));
    });
  }

  // After the three branches above only Choose is left, so std::get cannot throw.
  const auto& wanted = std::get<Save::Choose>(request->step);
  if (!valid_name(wanted.name) || !valid_size(wanted.size)) return answer(sidecar, id, fail(std::string(kNameInvalid)));
  // The token is reserved before any panel is shown. A refused post cancels it, and a missing
  // window or a panel result still reaches Outputs::selected through complete.
  auto token = outputs->choose();
  if (!token) return answer(sidecar, id, fail(std::move(token.error())));
  SaveChoice choice{*token, outputs, id, sidecar, wanted.size};
  // The posted task captures a shared handle. On the main thread the choice moves into a raw heap
  // box whose ownership passes through qm_save_board_backup back to destination.
  auto held = std::make_shared<SaveChoice>(std::move(choice));
  const bool posted = App::post([window, name = wanted.name, held] {
    const qm_window native = native_window(window);
    if (native == 0) return SaveChoice::complete(std::move(*held), std::nullopt);
    qm_save_board_backup(native, name.c_str(), new SaveChoice(std::move(*held)), destination);
  });
  // The host-call still gets its one reply when the main thread will not take the task.
  if (!posted) {
    outputs->cancel(*token);
    answer(sidecar, id, json::Value(nullptr));
  }
}

void SaveChoice::complete(SaveChoice choice, std::optional<std::string> path) {
  on_worker([choice = std::move(choice), path = std::move(path)] {
    std::optional<std::string_view> chosen;
    if (path) chosen = *path;
    // Outputs::selected gets the token, the path or none, and the size announced at choose. An
    // error becomes a failure sentence, an empty result becomes null, and otherwise the path
    // string is sent back.
    auto selected = choice.outputs->selected(choice.token, chosen, choice.size);
    if (!selected) return answer(choice.sidecar, choice.id, fail(std::move(selected.error())));
    answer(choice.sidecar, choice.id, *selected ? json::Value(json::String(**selected)) : json::Value(nullptr));
  });
}

void destination(void* raw, const char* path) {
  std::unique_ptr<SaveChoice> choice(static_cast<SaveChoice*>(raw));
  std::optional<std::string> chosen;
  // A null path or one that is not valid UTF-8 is carried on as no path rather than failing the
  // reply.
  if (path != nullptr && utf8::valid(path)) chosen = path;
  SaveChoice::complete(std::move(*choice), std::move(chosen));
}

void choose(const std::shared_ptr<Window>& window, const Service& sidecar, const std::string& id) {
  // This uses the same shared-handle-then-heap-box handoff as save; the box is reclaimed in
  // selected.
  auto held = std::make_shared<Reply>(Reply{id, sidecar});
  const bool posted = App::post([window, held] {
    const qm_window native = native_window(window);
    if (native == 0) return Reply::selected(std::move(*held), std::nullopt);
    qm_choose_board_backup(native, new Reply(std::move(*held)), selected);
  });
  if (!posted) answer(sidecar, id, json::Value(nullptr));
}

void Reply::selected(Reply reply, std::optional<std::string> path) {
  on_worker([reply = std::move(reply), path = std::move(path)] {
    answer(reply.sidecar, reply.id, path ? json::Value(json::String(*path)) : json::Value(nullptr));
  });
}

void selected(void* raw, const char* path) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(raw));
  std::optional<std::string> chosen;
  if (path != nullptr && utf8::valid(path)) chosen = path;
  Reply::selected(std::move(*reply), std::move(chosen));
}

}  // namespace qm::shell::board_backup

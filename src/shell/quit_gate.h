#pragma once
// The quit gate: the shell page approves or refuses every attempt to end the application (the Quit
// command, an exit request of the event loop without a status, the main window's close), and no
// attempt passes while a source save of the schematic editor is in flight. An attempt never waits
// for the page: the gate answers it at once, and while the page must be asked it cancels the attempt
// and sends the page a ticket; the page's approval of that ticket ends the application.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class QuitGate;
class Webview;

inline constexpr std::string_view kQuitRequestedChannel = "shell-quit:requested";
inline constexpr std::string_view kQuitDecisionChannel = "shell-quit:decision";
// The only requests counted as source saves: "save" actions on this channel.
inline constexpr std::string_view kSchematicDraftChannel = "composition:schematic-draft";

inline constexpr std::string_view kQuitUnavailable = "Quit is unavailable.";
inline constexpr std::string_view kQuitDecisionInvalid = "The quit decision is invalid.";
inline constexpr std::string_view kQuitNotCurrent = "This quit request is no longer current.";
inline constexpr std::string_view kQuitWhileSaving =
    "Plotweave is still saving. Keep this window open and try Quit again after the save finishes.";
inline constexpr std::string_view kQuitAlreadyApproved = "Quit has already been approved.";
inline constexpr std::string_view kQuitHookRefused =
    "Could not initialize macOS Quit protection. Reopen Quillmere Desktop and include this startup report if it "
    "recurs.";

// The page's answer on "shell-quit:decision".
struct Decision {
  std::uint32_t ticket = 0;
  bool proceed = false;
};
// An object {"ticket", "proceed"} or the array [ticket, proceed]; none on anything else.
std::optional<Decision> read_decision(const json::Value& value);

// One source save in flight: keeps quitting from passing until it is dropped. Made only by
// `QuitGate::write`; any thread may drop it.
class SourceSave {
 public:
  SourceSave(SourceSave&& other) noexcept = default;
  SourceSave& operator=(SourceSave&& other) noexcept;
  SourceSave(const SourceSave&) = delete;
  SourceSave& operator=(const SourceSave&) = delete;
  ~SourceSave();

 private:
  friend class QuitGate;
  explicit SourceSave(std::shared_ptr<QuitGate> gate) : gate_(std::move(gate)) {}
  void release();
  std::shared_ptr<QuitGate> gate_;
};

class QuitGate : public std::enable_shared_from_this<QuitGate> {
 public:
  struct State {
    std::optional<std::uint32_t> pending;  // the ticket the page has been asked about
    std::uint64_t saves = 0;               // live SourceSave guards
    std::uint32_t counter = 0;             // the last ticket handed out
    bool enabled = false;                  // the page has subscribed at least once
    bool subscribed = false;               // ... since the last page-load start
    bool approved = false;                 // from now on every attempt passes
    bool failed_startup = false;           // the start-up recovery view has been shown
  };

  // An attempt to end the application; true cancels it now. Main thread.
  bool request(const Webview& shell);
  // The page subscribed to "shell-quit:requested".
  Result<void> subscribe();
  // The page's "shell-quit:decision": whether the application is to end now (the caller answers
  // the page first, then exits with status 0).
  Result<bool> decide(const json::Array& args);
  // Before a page invoke is forwarded to the service: a guard for a source save, none for any other
  // request, or the refusal (the request is then not forwarded).
  Result<std::optional<SourceSave>> write(std::string_view channel, const json::Array& args);
  // A page-load start of the shell (also the end of its web process): the new page has not
  // subscribed and no ticket of the old one counts.
  void reset();
  // The start-up recovery view is shown: quitting no longer waits for a page that never subscribed.
  void mark_failed_startup();
  // Routes the application's terminate requests through `request` with the shell webview. Once,
  // from the shell set-up; the gate must be held by a shared handle.
  Result<void> install_app_quit(const Webview& shell);

  // A copy of the state; none when the lock is poisoned.
  std::optional<State> state() const;

 private:
  friend class SourceSave;
  mutable Guarded<State> state_;
};

namespace quit {

// The context handed to the native quit guard.
struct AppQuit {
  std::shared_ptr<Webview> shell;
  std::shared_ptr<QuitGate> gate;
};

// The native guard's callbacks: `app_quit` answers true to cancel; `release_app_quit` frees the box.
bool app_quit(void* context);
void release_app_quit(void* context);

}  // namespace quit

}  // namespace qm::shell

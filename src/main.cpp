// The process entry: refuse launch arguments, build the configuration on its own thread, set up
// the application and run its event loop.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "broker/service.h"
#include "qm/app.h"
#include "qm/paths.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/configure.h"
#include "shell/context.h"
#include "shell/launch.h"
#include "shell/project_link.h"
#include "shell/run_event.h"

#ifndef QM_BUNDLE_IDENTIFIER
#error "QM_BUNDLE_IDENTIFIER names the application's bundle identifier"
#endif

namespace {

// Writes the marker and the text as one line to stderr and flushes it before the process ends,
// then exits with status 1.
[[noreturn]] void launch_failed(const std::string& text) {
  const std::string line = std::string(qm::shell::kLaunchFailedMarker) + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

// The same without the marker, and with exit status kPanicStatus instead of 1, so the two kinds of
// failure can be told apart.
[[noreturn]] void panicked(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(qm::shell::kPanicStatus);
}

// The platform hands the path to the callback, which copies it into `out`; a failed call or an
// empty path gives none.
std::optional<std::string> user_data_directory() {
  std::string out;
  const bool ok = qm_paths_user_data_directory(
      [](void* raw, const char* text, std::size_t length) { static_cast<std::string*>(raw)->assign(text, length); },
      &out);
  if (!ok || out.empty()) return std::nullopt;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qm::shell;
  const std::vector<std::string> arguments(argv, argv + argc);
  auto options = Launch::parse(arguments);
  if (!options) launch_failed(options.error());
  // The function itself is passed, not its result.
  if (auto preflight = Launch::preflight_profile_override(*options, user_data_directory); !preflight) {
    launch_failed(preflight.error());
  }

  // The context is built on another thread; the outcome is either that thread's refusal (its error
  // number worded by strerror), a panic inside the build, or the Context.
  ContextOutcome outcome =
      build_on_own_thread([] { return generated_context(embedded_assets(), QM_BUNDLE_IDENTIFIER); });
  if (const auto* refused = std::get_if<ThreadRefused>(&outcome)) {
    panicked(std::string(kThreadRefusedText) + ": " + std::strerror(refused->error));
  }
  if (std::holds_alternative<BuildPanicked>(outcome)) panicked(std::string(kContextPanicked));
  // Reached only when neither failure was held, since panicked never returns.
  const Context context = std::get<Context>(std::move(outcome));

  // Declared before `app`, so it is destroyed after it and outlives every run-event handler call
  // that uses it.
  project_link::Ingress ingress;

  // The platform is initialized before the App constructor registers the identifier and scheme
  // with it.
  if (!qm_app_init()) launch_failed("failed to initialize the display");
  App app(context);
  Wiring wiring;
  wiring.start_service = qm::broker::sidecar_service();
  // A failed step comes back already prefixed with kSetupFailedPrefix by App::setup.
  if (auto built = app.setup([&](App& a) { return configure(a, *options, wiring); }); !built) {
    launch_failed(built.error());
  }
  // The status App::run answers becomes the process's exit status.
  return app.run([&](App& a, RunEvent& event) { handle_run_event(a, event, ingress); });
}

// A 48 MiB board backup through the four steps of "native:save-plotweave-backup" - the host-calls
// coming from a service process as the service sends them, one chunk at a time, through the real
// dispatch, the registry and the file - beside a plain write and fsync of the same bytes into the
// same folder, in one run. The save panel is the platform double's, answered at once.
//
// Prints the save's time from the chosen destination to the finished file, the plain write's,
// their ratio, and `goal backup: RATIO <= 3`. The save must also finish well inside its 16 s
// writing deadline: its time is printed beside that limit.
// `--benchmark_min_time=...` (as the test run passes it) asks for a short run: one round of 4 MiB.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "broker/dispatch.h"
#include "contract/caller.h"
#include "double/double.h"
#include "double/services.h"
#include "files/board_backup_output.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/service.h"
#include "sidecar/client.h"
#include "sidecar/sidecar.h"

#ifndef QM_BENCH_BACKUP_RESOURCES
#error "QM_BENCH_BACKUP_RESOURCES must name the resource directory of the backup service"
#endif

namespace {

namespace fs = std::filesystem;
using namespace qm;
using Clock = std::chrono::steady_clock;

std::string bytes_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7) % 251);
  return out;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "bench_backup: %s\n", why.c_str());
  std::exit(1);
}

// A plain write of the bytes and an fsync of the file and its folder: what any careful save costs.
double plain_write(const fs::path& folder, const std::string& bytes) {
  const auto started = Clock::now();
  const fs::path path = folder / "plain.json";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) give_up("the plain file could not be created");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) give_up("the plain write failed");
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
  const double elapsed = millis(Clock::now() - started);
  fs::remove(path);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick_run(argc, argv);
  const std::size_t size = quick ? 4u << 20 : static_cast<std::size_t>(shell::board_backup::output::kMaxSize);
  const int rounds = quick ? 1 : 5;

  std::string pattern = (fs::temp_directory_path() / "qm-bench-backup-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) give_up("no temporary folder");
  const fs::path root = fs::canonical(pattern);
  fs::create_directories(root / "profile");
  fs::create_directories(root / "saved");

  auto& platform = platform_double::Platform::get();
  platform.reset();
  static const std::vector<shell::Asset> kNoAssets;
  shell::Context context = shell::generated_context(kNoAssets, "bench.backup.vremo");
  shell::App app(context);
  auto window = app.create_window(shell::WindowSpec{"desktop", "bench", 400, 300, 100, 100});
  if (!window) give_up(window.error());

  shell::DispatchContext dispatch;
  dispatch.window = *window;
  dispatch.outputs = std::make_shared<shell::board_backup::output::Outputs>();
  auto started = sidecar::Sidecar::start(
      QM_BENCH_BACKUP_RESOURCES, root / "profile", std::nullopt,
      [dispatch](std::shared_ptr<sidecar::Sidecar> record, contract::broker::BrokerMessage message) {
        broker::dispatch(dispatch, std::move(record), std::move(message));
      },
      nullptr);
  if (!started) give_up(started.error());
  const std::shared_ptr<sidecar::Sidecar> service = *started;
  const std::string bytes = bytes_of(size);

  std::vector<double> saves, plains;
  for (int round = 0; round < rounds; ++round) {
    const fs::path target = root / "saved" / ("backup-" + std::to_string(round) + ".json");
    // The service's save runs on a thread of its own, as a page's request would wait; this thread
    // plays the main thread, where the panel is answered.
    std::optional<Result<json::Value>> answer;
    std::mutex mutex;
    std::thread waiter([&] {
      auto got = sidecar::request(service, {}, "desktop:state", json::Array{"backup", size},
                                  contract::caller::shell_caller(), std::chrono::seconds(120));
      std::lock_guard lock(mutex);
      answer = std::move(got);
    });
    const auto done = [&] {
      std::lock_guard lock(mutex);
      return answer.has_value();
    };
    while (!done()) {
      platform.run_posted();
      if (!platform_double::Services::get().choosers().empty()) {
        platform_double::Services::get().close_chooser((*window)->id(), target.string());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    waiter.join();
    platform.run_posted();
    if (!*answer) give_up(answer->error());
    const json::Value& result = **answer;
    if (result.at("finished") != json::Value(true)) give_up("the backup was not finished");
    saves.push_back(result.at("milliseconds").to_number<double>());
    plains.push_back(plain_write(root / "saved", bytes));
    std::error_code ignored;
    if (fs::file_size(target, ignored) != size) give_up("the backup has the wrong size");
    fs::remove(target, ignored);
  }

  const double save = bench::percentile(saves, 0.5);
  const double plain = bench::percentile(plains, 0.5);
  std::printf("backup of %zu bytes in %zu appends, median of %d rounds\n", size,
              (size + shell::board_backup::output::kChunk - 1) / shell::board_backup::output::kChunk, rounds);
  std::printf("  host-calls: choice to finished file  %9.1f ms (writing deadline %lld ms)\n", save,
              static_cast<long long>(std::chrono::milliseconds(shell::board_backup::output::kWritingLimit).count()));
  std::printf("  plain write + fsync                  %9.1f ms\n", plain);
  std::printf("goal backup: %.2f <= 3\n", plain > 0 ? save / plain : 0.0);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

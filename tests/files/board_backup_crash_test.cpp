// A save killed outright (SIGKILL) at every point: after the destination is chosen, between
// appends, and while it finishes. Whatever the moment, the chosen name is either absent or holds
// the complete bytes, and a file that was already there is untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "backup_files.h"
#include "files/board_backup_output.h"

namespace qm::shell::board_backup::output {
namespace {

using namespace testing_support;

// Runs one save in a child process that reports each step on `report` before taking it. After
// the choice it waits for a byte on `hold` (when given), so that the parent may act first.
[[noreturn]] void run_save(int report, int hold, const std::string& path, const std::string& bytes) {
  const auto note = [report](char step) {
    if (::write(report, &step, 1) != 1) ::_exit(2);
  };
  auto outputs = std::make_shared<Outputs>();
  auto choosing = outputs->choose();
  auto token = outputs->selected(*choosing, path, bytes.size());
  if (!token || !*token) ::_exit(3);
  note('s');
  char go = 0;
  if (hold >= 0 && ::read(hold, &go, 1) != 1) ::_exit(5);
  for (const Chunk& c : chunks_of(bytes)) {
    if (!outputs->append(**token, c.offset, c.text)) ::_exit(4);
    note('a');
  }
  note('f');
  const bool finished = outputs->finish(**token).has_value();
  note(finished ? 'd' : 'x');
  ::_exit(0);
}

// Starts the save and kills it once it has reported `steps` steps, `delay` microseconds later.
// Answers the steps it reported in all.
std::string kill_after(std::size_t steps, useconds_t delay, const std::string& path, const std::string& bytes,
                       const std::function<void()>& at_selection = {}) {
  int fds[2], gate[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::close(gate[1]);
    run_save(fds[1], gate[0], path, bytes);
  }
  ::close(fds[1]);
  ::close(gate[0]);
  std::string seen;
  char step = 0;
  while (seen.size() < steps && ::read(fds[0], &step, 1) == 1) {
    seen.push_back(step);
    if (seen.size() != 1) continue;
    if (at_selection) at_selection();
    EXPECT_EQ(::write(gate[1], "g", 1), 1);
  }
  if (delay > 0) ::usleep(delay);
  ::kill(child, SIGKILL);
  ::close(gate[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  while (::read(fds[0], &step, 1) == 1) seen.push_back(step);
  ::close(fds[0]);
  return seen;
}

TEST(BackupCrash, AKilledSaveLeavesTheChosenNameAbsentOrComplete) {
  const std::string bytes = backup_bytes(3 * kChunk + 17);
  const std::size_t appends = chunks_of(bytes).size();
  // After the choice, after each append, at the start of finish and, with growing delays, inside it.
  std::vector<std::pair<std::size_t, useconds_t>> points;
  for (std::size_t steps = 1; steps <= appends + 2; ++steps) points.emplace_back(steps, 0);
  for (useconds_t delay : {10u, 100u, 300u, 1000u, 3000u, 10000u}) points.emplace_back(appends + 2, delay);
  for (const auto& [steps, delay] : points) {
    SCOPED_TRACE("killed after " + std::to_string(steps) + " steps and " + std::to_string(delay) + " us");
    TempFolder folder;
    write_file(folder / "neighbour.json", "kept");
    const std::string seen = kill_after(steps, delay, folder / "b.json", bytes);
    ASSERT_GE(seen.size(), steps) << seen;
    if (fs::exists(folder / "b.json")) {
      EXPECT_EQ(read_file(folder / "b.json"), bytes);
    }
    EXPECT_EQ(read_file(folder / "neighbour.json"), "kept");
    // Nothing but a hidden temporary folder may remain beside them.
    for (const std::string& name : entries(folder.path())) {
      if (name != "b.json" && name != "neighbour.json") {
        EXPECT_TRUE(name.starts_with(kTempPrefix)) << name;
      }
    }
  }
  // The kill that comes late enough lets the save through.
  TempFolder folder;
  EXPECT_EQ(kill_after(appends + 3, 0, folder / "b.json", bytes).back(), 'd');
  EXPECT_EQ(read_file(folder / "b.json"), bytes);
}

TEST(BackupCrash, AFileThatAppearedUnderTheNameSurvivesAKilledOrFailedFinish) {
  const std::string bytes = backup_bytes(2 * kChunk);
  const std::size_t appends = chunks_of(bytes).size();
  for (useconds_t delay : {0u, 100u, 1000u, 100000u}) {
    SCOPED_TRACE(delay);
    TempFolder folder;
    const std::string seen = kill_after(appends + 2, delay, folder / "b.json", bytes,
                                        [&] { write_file(folder / "b.json", "someone else's"); });
    EXPECT_EQ(read_file(folder / "b.json"), "someone else's");
    EXPECT_EQ(seen.find('d'), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace qm::shell::board_backup::output

/*
 * Implements the link-time wrappers for the fault tests: each __wrap_ function asks failing()
 * whether the armed Fault names its call and has used up its spared calls, and otherwise forwards
 * to the matching __real_ function. A Fault sets the shared atomics in its constructor, storing
 * g_call after the error and counts it pairs with, and its destructor disarms every wrapper by
 * putting g_call back to -1.
 */
#include "file_faults.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
int __real_renameat2(int, const char*, int, const char*, unsigned int);
int __real_linkat(int, const char*, int, const char*, int);
ssize_t __real_pwrite(int, const void*, size_t, off_t);
int __real_fsync(int);
}

namespace qm::testing::file_faults {
namespace {

std::atomic<int> g_call{-1};  // the faulty call, or -1
std::atomic<int> g_error{0};
std::atomic<int> g_spared{0};
std::atomic<int> g_calls{0};

// Whether this call of `call` fails now (counting it when it is the faulty one).
bool failing(Call call) {
  if (g_call.load() != static_cast<int>(call)) return false;
  // Every call of the faulty kind is counted, spared ones included, so calls() reports all of
  // them; with spared 2 the calls counted 0 and 1 pass and the third and later fail.
  return g_calls.fetch_add(1) >= g_spared.load();
}

}  // namespace

Fault::Fault(Call call, int error, int spared) {
  g_error = error;
  g_spared = spared;
  g_calls = 0;
  g_call = static_cast<int>(call);
}

Fault::~Fault() { g_call = -1; }

int Fault::calls() const { return g_calls.load(); }

}  // namespace qm::testing::file_faults

using qm::testing::file_faults::Call;
using qm::testing::file_faults::failing;
using qm::testing::file_faults::g_error;

extern "C" {

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (!failing(Call::Renameat2)) return __real_renameat2(from_dir, from, to_dir, to, flags);
  errno = g_error;
  return -1;
}

int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (!failing(Call::Linkat)) return __real_linkat(from_dir, from, to_dir, to, flags);
  errno = g_error;
  return -1;
}

ssize_t __wrap_pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  if (!failing(Call::Pwrite)) return __real_pwrite(fd, bytes, count, offset);
  // With error 0 the fault is a short write: a 10-byte pwrite writes 5 bytes and returns 5, while
  // a 1-byte pwrite is passed whole, since halving it would write nothing.
  if (g_error == 0) return __real_pwrite(fd, bytes, count > 1 ? count / 2 : count, offset);
  errno = g_error;
  return -1;
}

int __wrap_fsync(int fd) {
  if (!failing(Call::Fsync)) return __real_fsync(fd);
  errno = g_error;
  return -1;
}

}  // extern "C"

// The frame decoder and the pipe readers on arbitrary byte streams. The first input byte says how
// the rest is cut into writes (0: one write), the rest is what the service would send.
//
// Checked on every input:
// - decoding the whole stream as one frame never crashes and fails only with a broker sentence;
// - both pipe readers (`read_frame` and `FrameStream`), fed the stream in chunks by a writer
//   thread, read frame for frame what the decoder makes of the same bytes, and stop where the
//   stream stops making sense: with the length sentence on a bad header, with an end-of-stream text
//   of their own when bytes run out;
// - every decoded message encodes again (unless its rewritten JSON outgrows its limit), and that
//   encoding is a fixed point: a frame of its own kind with no binary part that decodes and
//   encodes to the same bytes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "contract/broker.h"
#include "support/fd.h"
#include "sidecar/frame.h"

namespace {

using namespace qm;
using namespace qm::sidecar;
using contract::broker::BrokerError;

constexpr std::string_view kOutputEnded = "The service's output ended.";
constexpr std::string_view kEndedInFrame = "The service's output ended inside a frame.";

[[noreturn]] void mismatch() { std::abort(); }

bool is_broker_sentence(std::string_view text) {
  for (const BrokerError* e : {&BrokerError::kInvalidFrameLength, &BrokerError::kIncompleteFrame,
                               &BrokerError::kInvalidJson, &BrokerError::kInvalidMessage, &BrokerError::kJsonTooLarge,
                               &BrokerError::kInvalidBinaryPayload}) {
    if (text == e->sentence()) return true;
  }
  return false;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Same message, same binary bytes: compared through the writer, which is exact for every field.
bool same_frame(const BrokerFrame& a, const BrokerFrame& b) {
  return contract::broker::write_message(a.message) == contract::broker::write_message(b.message) &&
         a.binary == b.binary;
}

void check_decoded(const BrokerFrame& frame) {
  if (!contract::broker::valid_message(frame.message)) mismatch();
  const auto encoded = encode_frame(frame.message);
  if (!encoded) {
    // Rewriting may lengthen the text (U+2028 escaped, say), never otherwise make it unsendable.
    if (encoded.error() != BrokerError::kJsonTooLarge.sentence()) mismatch();
    return;
  }
  if (encoded->size() < kFrameHeaderSize) mismatch();
  const auto bytes = bytes_of(*encoded);
  const FrameLengths lengths = header_lengths(bytes.first<kFrameHeaderSize>());
  if (lengths.binary != 0 || lengths.json + kFrameHeaderSize != encoded->size()) mismatch();
  const auto again = decode_frame(bytes);
  if (!again || !again->binary.empty()) mismatch();
  if (frame.message.kind.index() != again->message.kind.index()) mismatch();
  const auto twice = encode_frame(again->message);
  if (!twice || *twice != *encoded) mismatch();
}

// What the reader must make of the stream from `at`: the frame, or the failure text.
Result<BrokerFrame> expected_read(std::span<const std::uint8_t> stream, std::size_t& at) {
  const std::size_t left = stream.size() - at;
  if (left == 0) return fail(std::string(kOutputEnded));
  if (left < kFrameHeaderSize) return fail(std::string(kEndedInFrame));
  const FrameLengths lengths = header_lengths(stream.subspan(at).first<kFrameHeaderSize>());
  if (!lengths_allowed(lengths)) return fail(BrokerError::kInvalidFrameLength.sentence());
  const std::size_t whole = kFrameHeaderSize + std::size_t{lengths.json} + std::size_t{lengths.binary};
  if (left < whole) return fail(std::string(kEndedInFrame));
  auto decoded = decode_frame(stream.subspan(at, whole));
  at += whole;
  return decoded;
}

bool end_of_stream(std::string_view text) { return text == kOutputEnded || text == kEndedInFrame; }

// Writes the stream in chunks whose sizes follow from `cut`, then closes the pipe.
void write_chunks(Fd out, std::span<const std::uint8_t> stream, std::uint8_t cut) {
  std::uint32_t state = cut * 2654435761U + 1;
  std::size_t done = 0;
  while (done < stream.size()) {
    std::size_t chunk = stream.size() - done;
    if (cut != 0) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      chunk = std::min<std::size_t>(chunk, 1 + state % (std::size_t{cut} + 1));
    }
    const ssize_t n = ::write(out.get(), stream.data() + done, chunk);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return;  // the reader has stopped and closed its end
    }
  }
}

// One writer thread for the whole run: a thread per input would cost more than the input.
class Writer {
 public:
  Writer() : thread_([this] { run(); }) {}

  // Starts writing; the stream must stay alive until `wait` returns.
  void start(Fd out, std::span<const std::uint8_t> stream, std::uint8_t cut) {
    std::lock_guard lock(mutex_);
    job_ = Job{std::move(out), stream, cut};
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !job_; });
  }

 private:
  struct Job {
    Fd out;
    std::span<const std::uint8_t> stream;
    std::uint8_t cut;
  };
  [[noreturn]] void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return job_.has_value(); });
      Job job = std::move(*job_);
      lock.unlock();
      write_chunks(std::move(job.out), job.stream, job.cut);
      lock.lock();
      job_.reset();
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> job_;
  std::thread thread_;
};

Writer& writer() {
  // Never destroyed: the thread runs until the process ends.
  static Writer* instance = new Writer;
  return *instance;
}

// The reader sizes its buffer from the header before reading the body, so a short stream that
// announces megabytes costs megabytes on every run. Such a tail is left out of the piped stream
// (the whole-stream decode still sees it), which keeps the runs fast where the bytes vary.
constexpr std::size_t kMissingBytesFed = 64 * 1024;

std::span<const std::uint8_t> piped_part(std::span<const std::uint8_t> stream) {
  std::size_t at = 0;
  while (stream.size() - at >= kFrameHeaderSize) {
    const FrameLengths lengths = header_lengths(stream.subspan(at).first<kFrameHeaderSize>());
    if (!lengths_allowed(lengths)) break;
    const std::size_t whole = kFrameHeaderSize + std::size_t{lengths.json} + std::size_t{lengths.binary};
    const std::size_t left = stream.size() - at;
    if (whole > left) return whole - left > kMissingBytesFed ? stream.first(at) : stream;
    at += whole;
  }
  return stream;
}

// Pipes the stream to `read` (one call per frame) and compares every answer with the model.
// `exact_ends`: the reader tells an end between frames from an end inside one in every case;
// `read_frame` may call an end right after a header announcing eight body bytes a plain end.
template <class Read> void check_reader(std::span<const std::uint8_t> stream, std::uint8_t cut, bool exact_ends,
                                        Read read) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  Fd in(ends[0]);
  writer().start(Fd(ends[1]), stream, cut);
  std::size_t at = 0;
  for (;;) {
    auto got = read(in.get());
    auto want = expected_read(stream, at);
    if (got.has_value() != want.has_value()) mismatch();
    if (!got) {
      if (end_of_stream(want.error()) && !exact_ends) {
        if (!end_of_stream(got.error())) mismatch();
        if (want.error() == kOutputEnded && got.error() != kOutputEnded) mismatch();
      } else if (got.error() != want.error()) {
        mismatch();
      }
      break;
    }
    if (!same_frame(*got, *want)) mismatch();
    check_decoded(*got);
  }
  in.reset();  // a writer still at work gets EPIPE and stops
  writer().wait();
}

void check_stream(std::span<const std::uint8_t> whole_stream, std::uint8_t cut) {
  const auto stream = piped_part(whole_stream);
  check_reader(stream, cut, false, [](int fd) { return read_frame(fd); });
  std::optional<FrameStream> frames;
  check_reader(stream, cut, true, [&](int fd) {
    if (!frames) frames.emplace(fd);
    return frames->next();
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A write into a pipe whose reader has gone must fail, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t cut = data[0];
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  if (auto whole = decode_frame(stream)) {
    check_decoded(*whole);
  } else if (!is_broker_sentence(whole.error())) {
    mismatch();
  }
  check_stream(stream, cut);
  return 0;
}

#pragma once
// The credential vault as the local Desktop service reaches it: a queue of at most 8 waiting jobs
// served one at a time by a single worker thread, which alone owns the profile's credential store.
// The reader thread only reads, checks and queues; it never waits for the vault.
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "support/callbacks.h"
#include "contract/credentials.h"
#include "support/json.h"

namespace qm::broker::credentials {

// Jobs that may wait for the worker. A flood of requests beyond it is refused at once instead of
// growing memory or stalling the reader thread.
inline constexpr std::size_t kQueueCapacity = 8;

// One request being answered; `done` is called exactly once.
struct Job {
  contract::credentials::CredentialRequest request;
  ValueCallback done;
};

// The bounded queue between the reader thread and the worker.
class JobQueue;

class Credentials {
 public:
  // Binds the vault to the profile directory. It works only when the bundle identifier equals the
  // build's credential identifier byte for byte; otherwise every request is answered
  // "Protected credential storage is unavailable.".
  Credentials(std::string profile, std::string bundle_identifier);
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  // Closes the queue; the worker answers the jobs still waiting, then ends.
  ~Credentials();

  // Takes the host-call's arguments: exactly one, a CredentialRequest. A refused payload or a full
  // queue is answered at once on the calling thread; every other job from the worker thread, with
  // the CredentialReply as a JSON value or a failure sentence.
  void submit(json::Array args, ValueCallback done);

 private:
  std::shared_ptr<JobQueue> queue_;
  std::thread worker_;
};

}  // namespace qm::broker::credentials

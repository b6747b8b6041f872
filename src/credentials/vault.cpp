#include "credentials/vault.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "credentials/identity.h"
#include "credentials/protection.h"
#include "credentials/store.h"
#include "support/threads.h"

namespace qm::broker::credentials {

namespace {

using contract::credentials::CredentialRequest;
using qm::credentials::CredentialStore;
using qm::credentials::ProtectionError;
using qm::credentials::refuse;

// The store the worker will own, or the failure that answers every job instead. Decided once.
Result<CredentialStore> open_store(const std::string& profile, const std::string& bundle_identifier) {
  if (bundle_identifier != qm::credentials::credential_identifier()) return refuse(ProtectionError::Unavailable);
  auto identity = qm::credentials::ProfileIdentity::make(profile);
  if (!identity) return fail(identity.error());
  return CredentialStore(std::move(*identity), std::make_unique<qm::credentials::Keychain>());
}

}  // namespace

class JobQueue {
 public:
  // Queues the job unless the queue is full or nothing serves it; on refusal the job stays with the caller.
  bool try_push(Job& job) {
    {
      const std::lock_guard lock(mutex_);
      if (worker_gone_ || jobs_.size() >= kQueueCapacity) return false;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }

  // The next job in queueing order; none once the queue is closed and empty.
  std::optional<Job> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }

  // The worker leaves: later jobs are refused, and the waiting ones are handed back to be answered.
  std::deque<Job> retire() {
    const std::lock_guard lock(mutex_);
    worker_gone_ = true;
    return std::exchange(jobs_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool closed_ = false;       // no further job will come
  bool worker_gone_ = false;  // nothing will serve a job any more
};

namespace {

Result<json::Value> answer(Result<CredentialStore>& store, const CredentialRequest& request) {
  if (!store) return fail(store.error());
  try {
    auto reply = qm::credentials::execute(*store, request);
    if (!reply) return fail(reply.error());
    return reply->serialize();
  } catch (...) {
    // Whatever went wrong inside (memory, most likely), the job still gets its one answer.
    return refuse(ProtectionError::Unavailable);
  }
}

void serve(const std::shared_ptr<JobQueue>& queue, Result<CredentialStore> store) {
  try {
    while (auto job = queue->pop()) job->done(answer(store, job->request));
  } catch (...) {
    // A completion threw: this thread ends here, and no waiting job is left without its answer.
    for (Job& job : queue->retire()) {
      try {
        job.done(refuse(ProtectionError::Unavailable));
      } catch (...) {
      }
    }
  }
}

}  // namespace

Credentials::Credentials(std::string profile, std::string bundle_identifier) : queue_(std::make_shared<JobQueue>()) {
  auto store = open_store(profile, bundle_identifier);
  auto worker = start_thread(serve, queue_, std::move(store));
  // The vault cannot work without its worker, and it is made during set-up.
  if (!worker) end_for_refused_thread();
  worker_ = std::move(*worker);
}

Credentials::~Credentials() {
  queue_->close();
  if (!worker_.joinable()) return;
  // The last handle may go inside a completion, on the worker itself: it ends on its own then.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void Credentials::submit(json::Array args, ValueCallback done) {
  if (args.size() != 1) return done(refuse(ProtectionError::InvalidPayload));
  auto request = CredentialRequest::deserialize(args[0]);
  if (!request || !request->is_valid()) return done(refuse(ProtectionError::InvalidPayload));
  Job job{std::move(*request), std::move(done)};
  if (!queue_->try_push(job)) job.done(refuse(ProtectionError::Unavailable));
}

}  // namespace qm::broker::credentials

/*
 * Drives the credential vault through its job queue. submit checks each JSON argument list at once
 * and refuses bad ones on the calling thread; accepted jobs go to a worker thread, which answers
 * them in order through the callback it was given. Answers collects those callbacks from whichever
 * thread runs them. Destroying a vault still answers every waiting job, so a test can read all the
 * answers once its vault leaves scope. Other tests cover a worker that cannot start, a vault whose
 * profile or identifier is refused, and a full queue.
 */
#include "credentials/vault.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "credentials/credentials_fixture.h"
#include "credentials/identity.h"
#include "credentials/protection.h"
#include "support/threads.h"

namespace qm::broker::credentials {
namespace {

using qm::credentials::credential_identifier;
using qm::credentials::kInvalidPayload;
using qm::credentials::kUnavailable;

// What the router would have written for each submitted job, in the order the answers came.
struct Answers {
  // One callback call: the job number the test gave, the result, and the thread that made the
  // call, so that queued answers can be told from immediate ones.
  struct Answer {
    int job = 0;
    Result<json::Value> result;
    std::thread::id thread;
  };

  // The lambda captures this, so the Answers must outlive every vault that may still call it; the
  // mutex keeps the worker's appends apart from the test's take.
  ValueCallback callback(int job) {
    return [this, job](Result<json::Value> result) {
      const std::lock_guard lock(mutex);
      list.push_back(Answer{job, std::move(result), std::this_thread::get_id()});
    };
  }
  // Empties the list and returns what it held, so each check sees only the answers that came since
  // the last take.
  std::vector<Answer> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(list, {});
  }

  std::mutex mutex;
  std::vector<Answer> list;
};

// Parses one request and wraps it as the single argument that submit expects; the text must be
// valid JSON.
json::Array one(std::string_view request_json) { return json::Array{*json::read(request_json)}; }

// Renders a result as its JSON text, or as "error: " followed by the sentence, so either outcome
// compares as one string.
std::string text_of(const Result<json::Value>& r) { return r ? json::write(*r) : "error: " + r.error(); }

class Vault : public qm::credentials::testing::CredentialsTest {
 protected:
  std::unique_ptr<Credentials> vault(const std::string& profile_path,
                                     std::string_view bundle_identifier = credential_identifier()) {
    return std::make_unique<Credentials>(profile_path, std::string(bundle_identifier));
  }
  Answers answers_;
};

TEST_F(Vault, RefusedPayloadsAreAnsweredAtOnceOnTheCallingThread) {
  auto v = vault(profile("p"));
  json::Array two = one(R"(["available"])");
  two.push_back(json::Value("extra"));
  const std::vector<std::pair<json::Array, const char*>> refused = {
      {json::Array{}, "no argument"},
      {std::move(two), "two arguments"},
      {one(R"({"kind":"available","x":1})"), "does not read"},
      {one(R"(["encrypt","a\u0000b"])"), "fails its check"},
      {one(R"(["decrypt","QUJ"])"), "sealed text fails its check"},
  };
  // Each refusal must be answered before submit returns, on this thread, with kInvalidPayload.
  int job = 0;
  for (const auto& [args, why] : refused) {
    v->submit(args, answers_.callback(job));
    const auto got = answers_.take();
    ASSERT_EQ(got.size(), 1u) << why;
    EXPECT_EQ(got[0].thread, std::this_thread::get_id()) << why;
    EXPECT_EQ(text_of(got[0].result), "error: " + std::string(kInvalidPayload)) << why;
    ++job;
  }
}

using VaultDeathTest = Vault;

// The vault cannot work without its worker; it is made during set-up, so the application ends.
TEST_F(VaultDeathTest, ARefusedWorkerThreadEndsTheApplication) {
  const std::string path = profile("p");
  // The flag is set inside the EXPECT_EXIT statement, which runs in a child process, so later
  // tests still get a worker.
  EXPECT_EXIT(
      {
        threads_testing::refuse_all = true;
        (void)vault(path);
      },
      ::testing::ExitedWithCode(101), "failed to spawn thread");
}

TEST_F(Vault, SealsAndOpensThroughTheQueue) {
  const std::string path = profile("p");
  {
    // Leaving this scope destroys the vault, which answers both queued jobs first.
    auto v = vault(path);
    v->submit(one(R"(["available"])"), answers_.callback(0));
    v->submit(one(R"({"kind":"encrypt","plaintext":"pw"})"), answers_.callback(1));
  }
  auto got = answers_.take();
  ASSERT_EQ(got.size(), 2u);
  // Accepted jobs go through the queue, unlike the refusals above, which are answered on the
  // caller's thread.
  EXPECT_NE(got[0].thread, std::this_thread::get_id()) << "answered by the worker";
  EXPECT_EQ(text_of(got[0].result), R"({"available":true,"kind":"available"})");
  ASSERT_TRUE(got[1].result);
  const json::String& sealed = got[1].result->at("sealedBase64").as_string();

  // Another vault of the same profile, as in a second run.
  {
    auto v = vault(path);
    // A request may be an array of the kind and its argument, as here, or an object with named
    // fields, as in the encrypt above.
    v->submit(one(R"(["decrypt",")" + std::string(sealed) + R"("])"), answers_.callback(2));
  }
  got = answers_.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(text_of(got[0].result), R"({"kind":"decrypt","plaintext":"pw"})");
}

TEST_F(Vault, AVaultThatCannotWorkAnswersEveryRequestWithItsFailure) {
  const std::string path = profile("p");
  ASSERT_EQ(::symlink(path.c_str(), (root_ + "/link").c_str()), 0);
  struct Case {
    std::string profile;
    std::string bundle_identifier;
    std::string_view sentence;
    const char* why;
  };
  // An identifier mismatch reports kUnavailable and a path not in resolved form reports
  // kInvalidPayload; either way every request, available included, gets that failure.
  const std::vector<Case> cases = {
      {path, "app.quillmere.desktop.vremo", kUnavailable, "the release bundle identifier"},
      {path, std::string(credential_identifier()) + "x", kUnavailable, "an identifier that only begins alike"},
      {path + "/", std::string(credential_identifier()), kInvalidPayload, "a trailing slash"},
      {root_ + "/link", std::string(credential_identifier()), kInvalidPayload, "a symbolic link"},
  };
  for (const auto& c : cases) {
    {
      auto v = vault(c.profile, c.bundle_identifier);
      v->submit(one(R"(["available"])"), answers_.callback(0));
      v->submit(one(R"(["encrypt","pw"])"), answers_.callback(1));
    }
    const auto got = answers_.take();
    ASSERT_EQ(got.size(), 2u) << c.why;
    for (const auto& a : got) EXPECT_EQ(text_of(a.result), "error: " + std::string(c.sentence)) << c.why;
  }
  // With no reads at all, these failures are decided before the key store is consulted.
  EXPECT_EQ(keyring().reads(), 0u) << "the key store is never asked";
}

TEST_F(Vault, ANinthWaitingJobIsRefusedAtOnce) {
  // Reads block until they are released, so the worker stays inside its first job and the queue
  // fills without being drained.
  keyring().hold_reads();
  auto v = vault(profile("p"));
  v->submit(one(R"(["available"])"), answers_.callback(0));
  keyring().wait_for_held_reads(1);  // the worker is inside job 0; the queue is empty
  // Jobs 1 to kQueueCapacity fill the queue exactly; none is answered while the worker is held.
  for (int job = 1; job <= static_cast<int>(kQueueCapacity); ++job) v->submit(one(R"(["available"])"), answers_.callback(job));
  EXPECT_TRUE(answers_.take().empty());

  // One more job finds the queue full and is refused with kUnavailable on the calling thread
  // instead of being queued.
  v->submit(one(R"(["available"])"), answers_.callback(99));
  auto got = answers_.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].job, 99);
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(text_of(got[0].result), "error: " + std::string(kUnavailable));

  keyring().release_reads();
  v.reset();  // closing the queue still answers every waiting job
  got = answers_.take();
  // Job 0 plus the kQueueCapacity queued jobs; job 99 was answered and taken earlier.
  ASSERT_EQ(got.size(), kQueueCapacity + 1);
  for (int job = 0; job <= static_cast<int>(kQueueCapacity); ++job) {
    EXPECT_EQ(got[job].job, job) << "served in queueing order";
    EXPECT_EQ(text_of(got[job].result), R"({"available":true,"kind":"available"})");
  }
}

}  // namespace
}  // namespace qm::broker::credentials

/*
 * Builds the application's Context from the embedded assets and bundle identifier, adds script
 * hashes to its page policy and finds assets by path. build_on_own_thread runs a Context builder
 * on a new pthread with a set stack size and waits for it, turning a refused thread or any thrown
 * exception into an outcome instead of a result.
 */
#include "shell/context.h"

#include <pthread.h>
#include <set>
#include <stdexcept>

namespace qm::shell {
namespace {

// With hash h, "script-src 'self'; img-src *" becomes "script-src 'self' 'h'; img-src *"; a policy
// with no script-src gets "; script-src 'h'" appended.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::string out(policy);
  if (hashes.empty()) return out;
  std::string extra;
  for (const std::string& h : hashes) extra += " '" + h + "'";
  const std::size_t at = out.find("script-src");
  if (at == std::string::npos) return out + "; script-src" + extra;
  std::size_t end = out.find(';', at);
  if (end == std::string::npos) end = out.size();
  out.insert(end, extra);
  return out;
}

// Lives on the caller's stack; the caller reads it only after joining the thread.
struct ThreadJob {
  const std::function<Context()>* build;
  std::optional<Context> context;
  bool panicked = false;
};

void* run_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  // The kernel keeps 15 bytes of a thread's name.
  const std::string name(kContextThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), name.c_str());
  try {
    // Any exception is caught here, so none leaves the thread's start routine.
    job->context.emplace((*job->build)());
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

// A linear scan returning the first match; generated_context rejects repeated paths.
const Asset* Context::find_asset(std::string_view path) const {
  for (const Asset& a : assets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Context generated_context(std::span<const Asset> assets, std::string_view bundle_identifier) {
  std::set<std::string_view> seen;
  for (const Asset& a : assets) {
    // Every asset path must start with '/' and appear once, or construction throws.
    if (a.path.empty() || a.path[0] != '/') throw std::invalid_argument("asset path is not absolute");
    if (!seen.insert(a.path).second) throw std::invalid_argument("asset path given twice");
  }
  if (bundle_identifier.empty()) throw std::invalid_argument("no bundle identifier");
  Context c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.bundle_identifier = std::string(bundle_identifier);
  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.assets = assets;
  c.page_policy_ = policy_with_hashes(c.content_security_policy, c.script_hashes);
  return c;
}

ContextOutcome build_on_own_thread(const std::function<Context()>& build) {
  ThreadJob job{&build, std::nullopt, false};
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return ThreadRefused{e};
  // A failed stack size skips creation, but the attributes are still destroyed below.
  int e = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (e == 0) e = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return ThreadRefused{e};
  // The join must finish before returning, since the thread writes into job on this stack.
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) return BuildPanicked{};
  return std::move(*job.context);
}

}  // namespace qm::shell

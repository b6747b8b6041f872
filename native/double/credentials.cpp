// The in-memory key store of the credential bridge.
#include "double/credentials.h"

#include <algorithm>

#include "qm/credentials.h"

namespace qm::platform_double {

// One Keyring for the process, built on first use; the C entry points at the end of the file reach
// the same instance through it.
Keyring& Keyring::get() {
  static Keyring keyring;
  return keyring;
}

// Clears under the lock, then wakes every waiter after unlocking, so a read parked in read() sees
// holding_ false and goes on. held_ is left alone because each parked read lowers it itself once
// it wakes.
void Keyring::reset() {
  {
    const std::lock_guard lock(mutex_);
    items_.clear();
    read_status_ = 0;
    create_status_ = 0;
    race_.reset();
    holding_ = false;
    reads_ = 0;
    creates_ = 0;
  }
  changed_.notify_all();
}

std::optional<Key> Keyring::key(const std::string& service, const std::string& account) const {
  const std::lock_guard lock(mutex_);
  // Items are keyed by the (service, account) pair, so the same service under two accounts holds
  // two separate keys.
  const auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t Keyring::items() const {
  const std::lock_guard lock(mutex_);
  return items_.size();
}

void Keyring::put(const std::string& service, const std::string& account, const Key& key) {
  const std::lock_guard lock(mutex_);
  // Unlike create(), put() overwrites a key already stored under the same names.
  items_[{service, account}] = key;
}

void Keyring::fail_reads(std::int32_t status) {
  const std::lock_guard lock(mutex_);
  read_status_ = status;
}

void Keyring::fail_creates(std::int32_t status) {
  const std::lock_guard lock(mutex_);
  create_status_ = status;
}

void Keyring::race_next_create(const Key& theirs) {
  const std::lock_guard lock(mutex_);
  race_ = theirs;
}

void Keyring::hold_reads() {
  const std::lock_guard lock(mutex_);
  holding_ = true;
}

void Keyring::release_reads() {
  {
    const std::lock_guard lock(mutex_);
    holding_ = false;
  }
  changed_.notify_all();
}

// Example: with reads held, two worker threads call read(); each raises held_ and notifies, so
// wait_for_held_reads(2) returns once the second has parked.
void Keyring::wait_for_held_reads(std::size_t n) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_ >= n; });
}

std::size_t Keyring::reads() const {
  const std::lock_guard lock(mutex_);
  return reads_;
}

std::size_t Keyring::creates() const {
  const std::lock_guard lock(mutex_);
  return creates_;
}

std::int32_t Keyring::read(const std::string& service, const std::string& account, std::uint8_t* out) {
  std::unique_lock lock(mutex_);
  // Every call is counted, including held reads and reads that fail.
  ++reads_;
  // A held read announces itself through held_ before waiting, which is what lets
  // wait_for_held_reads() see it.
  if (holding_) {
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    --held_;
  }
  // The scripted failure is checked only after the hold ends, so a test may change it while reads
  // wait.
  if (read_status_ != 0) return read_status_;
  const auto it = items_.find({service, account});
  if (it == items_.end()) return QM_CREDENTIALS_NO_ITEM;
  // Copies all 32 bytes of the key, so out must have room for 32.
  std::copy(it->second.begin(), it->second.end(), out);
  return 0;
}

std::int32_t Keyring::create(const std::string& service, const std::string& account, const std::uint8_t* key) {
  const std::lock_guard lock(mutex_);
  // Counted before the scripted failure, so failed creates count too.
  ++creates_;
  if (create_status_ != 0) return create_status_;
  // std::exchange empties race_, so only the next create races. The other writer's key goes in
  // first and makes the emplace below return the duplicate status. If an item already existed,
  // this emplace stores nothing and the race key is dropped.
  if (race_) items_.emplace(std::pair{service, account}, *std::exchange(race_, std::nullopt));
  Key stored{};
  std::copy(key, key + stored.size(), stored.begin());
  // emplace never overwrites: an existing item leaves the store unchanged and answers
  // QM_CREDENTIALS_DUPLICATE_ITEM.
  return items_.emplace(std::pair{service, account}, stored).second ? 0 : QM_CREDENTIALS_DUPLICATE_ITEM;
}

}  // namespace qm::platform_double

extern "C" int32_t qm_credentials_keychain_read(const char* service, const char* account,
                                                uint8_t key[QM_CREDENTIALS_KEY_LENGTH]) {
  return qm::platform_double::Keyring::get().read(service, account, key);
}

extern "C" int32_t qm_credentials_keychain_create(const char* service, const char* account,
                                                  const uint8_t key[QM_CREDENTIALS_KEY_LENGTH]) {
  return qm::platform_double::Keyring::get().create(service, account, key);
}

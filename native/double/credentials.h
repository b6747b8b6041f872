#pragma once
// The in-memory key store behind qm_credentials_keychain_read and _create for unit tests, with the
// failures a test may ask of it. The cryptography is the real one. Safe from any thread: the vault
// calls it from its worker.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qm::platform_double {

using Key = std::array<std::uint8_t, 32>;

class Keyring {
 public:
  static Keyring& get();

  // Forgets every item and every scripted answer; releases held reads.
  void reset();

  // The key stored for a service and account, or none.
  std::optional<Key> key(const std::string& service, const std::string& account) const;
  std::size_t items() const;
  // Another writer stores a key.
  void put(const std::string& service, const std::string& account, const Key& key);

  // When not 0, every read (or create) answers this status and touches nothing.
  void fail_reads(std::int32_t status);
  void fail_creates(std::int32_t status);
  // Right before the next create, another writer stores `theirs` under the same names.
  void race_next_create(const Key& theirs);

  // Reads wait from now on until release_reads(); wait_for_held_reads(n) returns once n reads wait.
  void hold_reads();
  void release_reads();
  void wait_for_held_reads(std::size_t n);

  std::size_t reads() const;
  std::size_t creates() const;

  // The surface's two functions.
  std::int32_t read(const std::string& service, const std::string& account, std::uint8_t* out);
  std::int32_t create(const std::string& service, const std::string& account, const std::uint8_t* key);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Key> items_;
  std::int32_t read_status_ = 0;
  std::int32_t create_status_ = 0;
  std::optional<Key> race_;
  bool holding_ = false;
  std::size_t held_ = 0;
  std::size_t reads_ = 0;
  std::size_t creates_ = 0;
};

}  // namespace qm::platform_double

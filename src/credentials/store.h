#pragma once
// The profile-bound credential store: seals texts under the profile's key, which lives in the key
// store only. The key is read anew for every operation and wiped right after it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "contract/credentials.h"
#include "credentials/identity.h"
#include "qm/credentials.h"
#include "support/result.h"

namespace qm::credentials {

// Key store statuses the store acts on.
inline constexpr std::int32_t kStatusSuccess = 0;
inline constexpr std::int32_t kStatusNoItem = QM_CREDENTIALS_NO_ITEM;
inline constexpr std::int32_t kStatusDuplicateItem = QM_CREDENTIALS_DUPLICATE_ITEM;

// Sealed credential: tag, nonce, ciphertext, authentication tag.
inline constexpr std::size_t kSealedOverhead = 4 + QM_CREDENTIALS_BOX_OVERHEAD;
inline constexpr std::size_t kSealedMin = kSealedOverhead;
inline constexpr std::size_t kSealedMax = contract::credentials::kPlaintextMax + kSealedOverhead;

// One profile's AES-256 key, held only for one operation: zeroed when it goes, on every path.
class ProfileKey {
 public:
  ProfileKey() = default;
  ProfileKey(const ProfileKey&) = delete;
  ProfileKey& operator=(const ProfileKey&) = delete;
  ~ProfileKey();

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, QM_CREDENTIALS_KEY_LENGTH> bytes_{};
};

// Where profile keys are kept. Both operations answer a key store status.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Fills `key` and answers 0, or answers kStatusNoItem or another status.
  virtual std::int32_t read(const ProfileIdentity& identity, ProfileKey& key) = 0;
  // Stores a new key: 0, kStatusDuplicateItem when another writer got there first, or another status.
  virtual std::int32_t create(const ProfileIdentity& identity, const ProfileKey& key) = 0;
};

// The platform's key store (the Secret Service on Linux), through the credential bridge.
class Keychain final : public KeyStore {
 public:
  std::int32_t read(const ProfileIdentity& identity, ProfileKey& key) override;
  std::int32_t create(const ProfileIdentity& identity, const ProfileKey& key) override;
};

class CredentialStore {
 public:
  CredentialStore(ProfileIdentity identity, std::unique_ptr<KeyStore> keys);

  // True when the key can be read or does not exist yet (the first seal creates it). Creates nothing.
  bool available();
  // The sealed credential of a plaintext (at most 32,768 bytes, no NUL); creates the key on first use.
  Result<std::string> encrypt(std::string_view plaintext);
  // The plaintext of a sealed credential. Never creates a key.
  Result<std::string> decrypt(std::string_view sealed);

  const ProfileIdentity& identity() const { return identity_; }

 private:
  // The key for a seal: the stored one, or a new one stored now.
  Result<void> key_for_sealing(ProfileKey& key);

  ProfileIdentity identity_;
  std::unique_ptr<KeyStore> keys_;
};

// Answers one request against the store: the reply, or the sentence of its ProtectionError.
Result<contract::credentials::CredentialReply> execute(CredentialStore& store,
                                                       const contract::credentials::CredentialRequest& request);

}  // namespace qm::credentials

/*
 * Seals and opens credential texts under a per-profile key that is fetched from a KeyStore for
 * each call, and dispatches wire requests to those operations. encrypt gets the key through
 * key_for_sealing, which reads the stored key or draws and stores a new one. It then writes the
 * tag followed by the box from qm_credentials_seal, bound to the profile's associated data.
 * decrypt checks the length and tag, reads the key without creating one, opens the box and
 * requires valid UTF-8. Every ProfileKey is a local that its destructor zeroes when the operation
 * ends.
 */
#include "credentials/store.h"

#include <utility>
#include <variant>

#include "credentials/protection.h"
#include "support/utf8.h"
#include "support/base64.h"

namespace qm::credentials {

namespace {

using contract::credentials::CredentialReply;
using contract::credentials::CredentialRequest;

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }
std::uint8_t* bytes_of(std::string& text) { return reinterpret_cast<std::uint8_t*>(text.data()); }

}  // namespace

ProfileKey::~ProfileKey() { wipe(bytes_); }

std::int32_t Keychain::read(const ProfileIdentity& identity, ProfileKey& key) {
  return qm_credentials_keychain_read(identity.service.c_str(), identity.account.c_str(), key.data());
}

std::int32_t Keychain::create(const ProfileIdentity& identity, const ProfileKey& key) {
  return qm_credentials_keychain_create(identity.service.c_str(), identity.account.c_str(), key.data());
}

CredentialStore::CredentialStore(ProfileIdentity identity, std::unique_ptr<KeyStore> keys)
    : identity_(std::move(identity)), keys_(std::move(keys)) {}

bool CredentialStore::available() {
  ProfileKey key;
  const std::int32_t status = keys_->read(identity_, key);
  return status == kStatusSuccess || status == kStatusNoItem;
}

Result<void> CredentialStore::key_for_sealing(ProfileKey& key) {
  const std::int32_t status = keys_->read(identity_, key);
  if (status == kStatusSuccess) return {};
  // A new key is drawn only when the store reports that none exists; any other failed read is
  // Unavailable.
  if (status != kStatusNoItem) return refuse(ProtectionError::Unavailable);

  if (!qm_credentials_random_key(key.data())) return refuse(ProtectionError::Unavailable);
  const std::int32_t created = keys_->create(identity_, key);
  if (created == kStatusSuccess) return {};
  if (created != kStatusDuplicateItem) return refuse(ProtectionError::Unavailable);
  // Another writer stored a key meanwhile: theirs is the profile's key, the drawn one is dropped.
  wipe(std::span<std::uint8_t>(key.data(), QM_CREDENTIALS_KEY_LENGTH));
  // The re-read must succeed, otherwise the caller would seal with the zeroed key.
  if (keys_->read(identity_, key) != kStatusSuccess) return refuse(ProtectionError::Unavailable);
  return {};
}

Result<std::string> CredentialStore::encrypt(std::string_view plaintext) {
  if (!contract::credentials::valid_plaintext(plaintext)) return refuse(ProtectionError::InvalidPayload);
  ProfileKey key;
  if (auto got = key_for_sealing(key); !got) return fail(got.error());

  // The output holds the 4 tag bytes plus the box, so a 10-byte plaintext gives 10 +
  // kSealedOverhead bytes. The box, which is the plaintext plus QM_CREDENTIALS_BOX_OVERHEAD, fills
  // the rest exactly.
  std::string sealed(plaintext.size() + kSealedOverhead, '\0');
  sealed.replace(0, kSealedTag.size(), kSealedTag);
  const std::size_t box = plaintext.size() + QM_CREDENTIALS_BOX_OVERHEAD;
  if (!qm_credentials_seal(key.data(), bytes_of(plaintext), plaintext.size(), bytes_of(identity_.associated_data),
                           identity_.associated_data.size(), bytes_of(sealed) + kSealedTag.size(), box)) {
    return refuse(ProtectionError::Unavailable);
  }
  return sealed;
}

Result<std::string> CredentialStore::decrypt(std::string_view sealed) {
  // kSealedMin is the sealed form of an empty plaintext and kSealedMax that of the longest one, so
  // a size outside them cannot have come from encrypt.
  if (sealed.size() < kSealedMin || sealed.size() > kSealedMax || !sealed.starts_with(kSealedTag)) {
    return refuse(ProtectionError::InvalidPayload);
  }
  ProfileKey key;
  // Opening never creates a key: without one there is nothing this text could have been sealed with.
  if (keys_->read(identity_, key) != kStatusSuccess) return refuse(ProtectionError::Unavailable);

  const std::string_view box = sealed.substr(kSealedTag.size());
  // The kSealedMin check above keeps this subtraction from wrapping.
  std::string plaintext(sealed.size() - kSealedOverhead, '\0');
  if (!qm_credentials_open(key.data(), bytes_of(box), box.size(), bytes_of(identity_.associated_data),
                           identity_.associated_data.size(), bytes_of(plaintext), plaintext.size())) {
    // A box that does not authenticate under this key and associated data (for example one sealed
    // for another profile path) is Unlock, not InvalidPayload.
    return refuse(ProtectionError::Unlock);
  }
  // Authenticated bytes that are not UTF-8 are wiped before the string is dropped.
  if (!utf8::valid(plaintext)) {
    wipe(std::span<char>(plaintext.data(), plaintext.size()));
    return refuse(ProtectionError::Unlock);
  }
  return plaintext;
}

namespace {

Result<CredentialReply> answer(CredentialStore& store, const CredentialRequest::Available&) {
  return CredentialReply{CredentialReply::Available{store.available()}};
}

Result<CredentialReply> answer(CredentialStore& store, const CredentialRequest::Encrypt& request) {
  auto sealed = store.encrypt(request.plaintext);
  if (!sealed) return fail(sealed.error());
  return CredentialReply{CredentialReply::Encrypt{base64::encode(*sealed)}};
}

Result<CredentialReply> answer(CredentialStore& store, const CredentialRequest::Decrypt& request) {
  // Base64 that does not decode is a payload fault; the store's own failures pass through with
  // their sentence unchanged.
  const auto sealed = base64::decode(request.sealed_base64);
  if (!sealed) return refuse(ProtectionError::InvalidPayload);
  auto plaintext = store.decrypt(*sealed);
  if (!plaintext) return fail(plaintext.error());
  return CredentialReply{CredentialReply::Decrypt{std::move(*plaintext)}};
}

}  // namespace

Result<CredentialReply> execute(CredentialStore& store, const CredentialRequest& request) {
  // std::visit picks the answer overload by the request's alternative, so every request kind needs
  // an overload.
  return std::visit([&](const auto& r) { return answer(store, r); }, request.kind);
}

}  // namespace qm::credentials

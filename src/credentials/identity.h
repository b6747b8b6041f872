#pragma once
// What binds a profile's key and sealed texts to one profile directory and one build: the key
// store's service and account names, and the associated data of every sealed box.
#include <string>
#include <string_view>

#include "support/result.h"

namespace qm::credentials {

// The four bytes every sealed credential begins with; they also open the associated data.
inline constexpr std::string_view kSealedTag{"QMC\x01", 4};
// Start of the key store account of a profile; the digest of its path follows.
inline constexpr std::string_view kAccountPrefix = "profile-v1:";

// The build's credential identifier. The vault works only in a build whose bundle identifier
// equals it.
std::string_view credential_identifier();

struct ProfileIdentity {
  std::string service;          // the credential identifier
  std::string account;          // "profile-v1:" and the lower-case hex SHA-256 of the profile path
  std::string associated_data;  // tag, credential identifier, 0x00, profile path

  // The profile path must be absolute, name an existing directory and already be in resolved form
  // (no link, ".", "..", doubled or trailing "/"); anything else is InvalidPayload.
  static Result<ProfileIdentity> make(std::string_view profile,
                                      std::string_view identifier = credential_identifier());
};

}  // namespace qm::credentials

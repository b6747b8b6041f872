#include "credentials/identity.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "credentials/protection.h"
#include "qm/credentials.h"

#ifndef QM_CREDENTIAL_IDENTIFIER
#error "QM_CREDENTIAL_IDENTIFIER names the credential vault's identifier"
#endif

namespace qm::credentials {

namespace {

// True when the path names a directory and resolving it gives back the very same bytes.
bool resolved_directory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved && path == resolved.get();
}

std::string lower_hex(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string_view credential_identifier() { return QM_CREDENTIAL_IDENTIFIER; }

Result<ProfileIdentity> ProfileIdentity::make(std::string_view profile, std::string_view identifier) {
  const std::string path(profile);
  // A NUL inside the path would make the system see a shorter path than the one compared.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || !resolved_directory(path)) {
    return refuse(ProtectionError::InvalidPayload);
  }
  std::uint8_t digest[32];
  qm_credentials_identity_hash(reinterpret_cast<const std::uint8_t*>(path.data()), path.size(), digest);

  ProfileIdentity identity;
  identity.service = std::string(identifier);
  identity.account = std::string(kAccountPrefix) + lower_hex(digest, sizeof digest);
  // The service and account cross to the key store as NUL-terminated texts.
  if (identity.service.find('\0') != std::string::npos || identity.account.find('\0') != std::string::npos) {
    return refuse(ProtectionError::InvalidPayload);
  }
  identity.associated_data.reserve(kSealedTag.size() + identifier.size() + 1 + path.size());
  identity.associated_data.append(kSealedTag);
  identity.associated_data.append(identifier);
  identity.associated_data.push_back('\0');
  identity.associated_data.append(path);
  return identity;
}

}  // namespace qm::credentials

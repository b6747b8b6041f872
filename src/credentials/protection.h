#pragma once
// The credential vault's three failures. Each reaches the local Desktop service as its sentence
// alone; nothing else about a failure leaves the vault.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/result.h"

namespace qm::credentials {

enum class ProtectionError {
  Unavailable,
  InvalidPayload,
  Unlock,
};

inline constexpr std::string_view kUnavailable = "Protected credential storage is unavailable.";
inline constexpr std::string_view kInvalidPayload = "The credential payload is invalid.";
inline constexpr std::string_view kUnlock = "The stored credential could not be unlocked.";

constexpr std::string_view sentence(ProtectionError error) {
  switch (error) {
    case ProtectionError::Unavailable: return kUnavailable;
    case ProtectionError::InvalidPayload: return kInvalidPayload;
    case ProtectionError::Unlock: return kUnlock;
  }
  return kUnavailable;
}

// The failure carrying the error's sentence, for `return refuse(ProtectionError::Unlock);`.
inline Failure refuse(ProtectionError error) { return fail(std::string(sentence(error))); }

// Overwrites secret bytes with zeros in a way the compiler may not drop as a dead store.
inline void wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}
inline void wipe(std::span<char> bytes) {
  volatile char* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace qm::credentials

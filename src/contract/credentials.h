#pragma once
// What the local Desktop service asks of the credential vault, and what the vault answers: is it
// available, seal a text, open a sealed text.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.h"
#include "support/result.h"

namespace qm::contract::credentials {

// Longest plaintext the vault seals, in bytes of UTF-8.
inline constexpr std::size_t kPlaintextMax = 32768;
// Longest sealed text a request may carry: the Base64 of the largest sealed credential fits well.
inline constexpr std::size_t kSealedBase64Max = 65536;

// At most kPlaintextMax bytes and no NUL byte; the empty text passes.
bool valid_plaintext(std::string_view plaintext);
// The standard Base64 alphabet with at most two trailing "=", 1 to kSealedBase64Max bytes, a length
// that is a multiple of 4. The text is not decoded.
bool valid_sealed_base64(std::string_view text);

// A request, tagged by "kind".
struct CredentialRequest {
  struct Available {  // "available"
    bool operator==(const Available&) const = default;
  };
  struct Encrypt {  // "encrypt"
    std::string plaintext;
    bool operator==(const Encrypt&) const = default;
  };
  struct Decrypt {  // "decrypt"
    std::string sealed_base64;  // "sealedBase64"
    bool operator==(const Decrypt&) const = default;
  };

  std::variant<Available, Encrypt, Decrypt> kind;

  // An object with "kind" and exactly the variant's members, or an array of the kind and its
  // members in order. The failure text stays on the native side.
  static Result<CredentialRequest> deserialize(const json::Value& v);

  bool is_valid() const;

  bool operator==(const CredentialRequest&) const = default;
};

// An answer, tagged by "kind".
struct CredentialReply {
  struct Available {  // "available"
    bool available = false;
    bool operator==(const Available&) const = default;
  };
  struct Encrypt {  // "encrypt"
    std::string sealed_base64;  // "sealedBase64": standard Base64 with padding
    bool operator==(const Encrypt&) const = default;
  };
  struct Decrypt {  // "decrypt"
    std::string plaintext;
    bool operator==(const Decrypt&) const = default;
  };

  std::variant<Available, Encrypt, Decrypt> kind;

  // An object with its keys in byte order: {"available":true,"kind":"available"}.
  json::Value serialize() const;

  bool operator==(const CredentialReply&) const = default;
};

}  // namespace qm::contract::credentials

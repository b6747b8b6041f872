// Digests for the credential module, from OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <cstdlib>

#include "qm/credentials.h"

extern "C" void qm_credentials_identity_hash(const uint8_t* bytes, size_t length, uint8_t digest[32]) {
  unsigned int written = 0;
  // A digest that cannot be computed would silently join two profiles' stores: stop instead.
  if (EVP_Digest(bytes, length, digest, &written, EVP_sha256(), nullptr) != 1 || written != 32) std::abort();
}

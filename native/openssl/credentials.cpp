// The cryptography of the credential bridge, from OpenSSL's libcrypto. Shared by the application's
// platform layer and the test double, so that sealed texts are real in both.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

#include "qm/credentials.h"

namespace {

// AES-GCM's standard nonce and the full tag.
constexpr int kNonceLength = 12;
constexpr int kTagLength = 16;
static_assert(kNonceLength + kTagLength == QM_CREDENTIALS_BOX_OVERHEAD);

struct CipherFree {
  // Freeing the context also clears the key schedule it holds.
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Cipher cipher() { return Cipher(EVP_CIPHER_CTX_new()); }

bool add_associated_data(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* data, size_t length) {
  if (length == 0) return true;
  if (length > static_cast<size_t>(INT32_MAX)) return false;
  int written = 0;
  const int n = static_cast<int>(length);
  return encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, data, n) == 1
                 : EVP_DecryptUpdate(ctx, nullptr, &written, data, n) == 1;
}

}  // namespace

extern "C" void qm_credentials_identity_hash(const uint8_t* bytes, size_t length, uint8_t digest[32]) {
  unsigned int written = 0;
  // A digest that cannot be computed would silently join two profiles' stores: stop instead.
  if (EVP_Digest(bytes, length, digest, &written, EVP_sha256(), nullptr) != 1 || written != 32) std::abort();
}

extern "C" bool qm_credentials_random_key(uint8_t key[QM_CREDENTIALS_KEY_LENGTH]) {
  if (RAND_bytes(key, QM_CREDENTIALS_KEY_LENGTH) == 1) return true;
  OPENSSL_cleanse(key, QM_CREDENTIALS_KEY_LENGTH);
  return false;
}

extern "C" bool qm_credentials_seal(const uint8_t key[QM_CREDENTIALS_KEY_LENGTH], const uint8_t* plaintext,
                                    size_t plaintext_length, const uint8_t* associated_data,
                                    size_t associated_length, uint8_t* out, size_t capacity) {
  if (plaintext_length > QM_CREDENTIALS_PLAINTEXT_MAX || capacity != plaintext_length + QM_CREDENTIALS_BOX_OVERHEAD) {
    return false;
  }
  uint8_t* nonce = out;
  uint8_t* body = out + kNonceLength;
  uint8_t* tag = body + plaintext_length;
  const Cipher ctx = cipher();
  int written = 0;
  int final_written = 0;
  const bool sealed =
      ctx && RAND_bytes(nonce, kNonceLength) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
      add_associated_data(ctx.get(), true, associated_data, associated_length) &&
      (plaintext_length == 0 ||
       EVP_EncryptUpdate(ctx.get(), body, &written, plaintext, static_cast<int>(plaintext_length)) == 1) &&
      static_cast<size_t>(written) == plaintext_length &&
      EVP_EncryptFinal_ex(ctx.get(), body + written, &final_written) == 1 && final_written == 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, tag) == 1;
  if (!sealed) OPENSSL_cleanse(out, capacity);
  return sealed;
}

extern "C" bool qm_credentials_open(const uint8_t key[QM_CREDENTIALS_KEY_LENGTH], const uint8_t* combined,
                                    size_t combined_length, const uint8_t* associated_data,
                                    size_t associated_length, uint8_t* out, size_t capacity) {
  if (combined_length < QM_CREDENTIALS_BOX_OVERHEAD || combined_length - QM_CREDENTIALS_BOX_OVERHEAD != capacity ||
      capacity > QM_CREDENTIALS_PLAINTEXT_MAX) {
    return false;
  }
  const uint8_t* nonce = combined;
  const uint8_t* body = combined + kNonceLength;
  // The tag control takes a writable pointer but only reads from it when decrypting.
  auto* tag = const_cast<uint8_t*>(body + capacity);
  const Cipher ctx = cipher();
  int written = 0;
  int final_written = 0;
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
      add_associated_data(ctx.get(), false, associated_data, associated_length) &&
      (capacity == 0 || EVP_DecryptUpdate(ctx.get(), out, &written, body, static_cast<int>(capacity)) == 1) &&
      static_cast<size_t>(written) == capacity &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) > 0 && final_written == 0;
  // GCM writes the plaintext before it checks the tag: nothing unauthenticated may stay behind.
  if (!opened && capacity > 0) OPENSSL_cleanse(out, capacity);
  return opened;
}

#pragma once
// The credential bridge: the cryptography and the key store behind the credential vault, and the
// digest that also names a profile's webview data store. Key stores answer signed statuses:
// 0 success, QM_CREDENTIALS_NO_ITEM, QM_CREDENTIALS_DUPLICATE_ITEM, or any other value for a store
// that cannot be used. None of these functions prompts the user.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Length of a profile key (AES-256).
#define QM_CREDENTIALS_KEY_LENGTH 32
// Bytes a sealed box adds to its plaintext: the 12-byte nonce before it, the 16-byte tag after it.
#define QM_CREDENTIALS_BOX_OVERHEAD 28
// Longest plaintext a box holds.
#define QM_CREDENTIALS_PLAINTEXT_MAX 32768

// The key store has no item for the service and account.
#define QM_CREDENTIALS_NO_ITEM (-25300)
// An item for the service and account already exists.
#define QM_CREDENTIALS_DUPLICATE_ITEM (-25299)
// The item exists but its data is not a key.
#define QM_CREDENTIALS_NOT_A_KEY (-26275)
// The key store is absent or refuses to work without the user (locked, no default collection).
#define QM_CREDENTIALS_NOT_AVAILABLE (-25291)

// Writes the SHA-256 digest of `length` bytes at `bytes` into `digest`.
void qm_credentials_identity_hash(const uint8_t* bytes, size_t length, uint8_t digest[32]);

// Fills `key` from the platform's secure random generator; false unless every byte was drawn.
bool qm_credentials_random_key(uint8_t key[QM_CREDENTIALS_KEY_LENGTH]);

// Seals `plaintext` with AES-256-GCM under a fresh random nonce and the associated data, writing
// nonce, ciphertext and tag into `out`. False unless the plaintext holds at most
// QM_CREDENTIALS_PLAINTEXT_MAX bytes and `capacity` is exactly its length + QM_CREDENTIALS_BOX_OVERHEAD.
bool qm_credentials_seal(const uint8_t key[QM_CREDENTIALS_KEY_LENGTH], const uint8_t* plaintext,
                         size_t plaintext_length, const uint8_t* associated_data, size_t associated_length,
                         uint8_t* out, size_t capacity);

// Opens a box written by qm_credentials_seal into `out`. False unless `combined_length` is exactly
// `capacity` + QM_CREDENTIALS_BOX_OVERHEAD, the plaintext fits the limit and the tag authenticates
// the box under the key and the associated data; `out` holds nothing of the box after a false.
bool qm_credentials_open(const uint8_t key[QM_CREDENTIALS_KEY_LENGTH], const uint8_t* combined,
                         size_t combined_length, const uint8_t* associated_data, size_t associated_length,
                         uint8_t* out, size_t capacity);

// Reads the key stored for `service` and `account` (NUL-terminated UTF-8) into `key`: 0, or
// QM_CREDENTIALS_NO_ITEM, QM_CREDENTIALS_NOT_A_KEY or another failing status.
int32_t qm_credentials_keychain_read(const char* service, const char* account,
                                     uint8_t key[QM_CREDENTIALS_KEY_LENGTH]);

// Stores `key` for `service` and `account`: 0, QM_CREDENTIALS_DUPLICATE_ITEM when an item is
// already there, or another failing status. Never replaces an item.
int32_t qm_credentials_keychain_create(const char* service, const char* account,
                                       const uint8_t key[QM_CREDENTIALS_KEY_LENGTH]);

#ifdef __cplusplus
}
#endif

#pragma once
// Native helpers of the credential module.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the SHA-256 digest of `length` bytes at `bytes` into `digest`.
void qm_credentials_identity_hash(const uint8_t* bytes, size_t length, uint8_t digest[32]);

#ifdef __cplusplus
}
#endif

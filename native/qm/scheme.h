#pragma once
// The application's own URL scheme, served from memory by the core.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qm_scheme_response {
  int status;                            // HTTP status, 200 or 404
  const char* content_type;              // e.g. "text/html; charset=utf-8"
  const uint8_t* body;                   // the bytes; must live as long as the process
  size_t length;
  const char* content_security_policy;   // header value, or NULL for none; copied by the platform
} qm_scheme_response;

// Fills `response` for one request of the URL; called on the main thread.
typedef void (*qm_scheme_handler)(void* context, const char* url, qm_scheme_response* response);

// Registers the scheme (as a secure scheme) for every webview created afterwards. The context lives
// as long as the process. False when the scheme is already registered or a webview exists.
bool qm_scheme_register(const char* scheme, qm_scheme_handler handler, void* context);

#ifdef __cplusplus
}
#endif

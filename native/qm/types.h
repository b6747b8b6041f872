#pragma once
// Plain types shared by every function of the platform surface. Nothing here names a toolkit type:
// handles are numbers, texts are UTF-8, and calls back into the core carry an opaque context.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A window or webview handle; 0 is never a live one.
typedef uint64_t qm_window;
typedef uint64_t qm_webview;

// A rectangle in logical points, origin at the top left.
typedef struct qm_rect {
  double x;
  double y;
  double width;
  double height;
} qm_rect;

// Receives one UTF-8 text (not NUL-terminated) during the call that was given it.
typedef void (*qm_text_sink)(void* context, const char* text, size_t length);

// A unit of work run later on the main thread.
typedef void (*qm_task)(void* data);

#ifdef __cplusplus
}
#endif

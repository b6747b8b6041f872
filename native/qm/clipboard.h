#pragma once
// The system clipboard, written as plain text. The page can write through it and never read.
#include "qm/types.h"

// The most text one copy carries (128 KiB).
#define QM_CLIPBOARD_TEXT_MAX (128 * 1024)

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the clipboard's contents with `length` bytes of UTF-8 text (1 to QM_CLIPBOARD_TEXT_MAX bytes), kept
// for a clipboard manager to save when the application ends. False off the main thread, for another
// length, for bytes that are not UTF-8 or hold a NUL (clipboard text cannot carry one), or when the
// clipboard refuses.
bool qm_clipboard_write_text(const uint8_t* bytes, size_t length);

#ifdef __cplusplus
}
#endif

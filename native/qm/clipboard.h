#pragma once
// The system clipboard as plain text, and the drawing stage's copy, cut and paste. Two directions
// meet here:
//
// - the platform's part: writing text (the page can write through it and never read), and reading
//   the clipboard's text for a stage paste while the canvas view still owns clipboard actions;
// - the core's part (implemented by the core, called by the canvas view): qm_stage_clipboard.
//
// Everything runs on the main thread.
#include "qm/stage.h"
#include "qm/types.h"

// The most text one copy carries (128 KiB).
#define QM_CLIPBOARD_TEXT_MAX (128 * 1024)

#ifdef __cplusplus
extern "C" {
#endif

// The native canvas view, as the platform layer knows it (a widget on GTK); opaque to the core.
typedef struct qm_canvas_view qm_canvas_view;

// Asked before the clipboard is read and again once its text has arrived: true while the read may
// still go to the page.
typedef bool (*qm_clipboard_guard)(void* context);
// The end of one read. `owned` is the guard's second answer; `bytes` (valid during the call only)
// holds the clipboard text when it is an acceptable stage drawing and the guard still held, and is
// NULL with `length` 0 otherwise.
typedef void (*qm_clipboard_drawing_read)(void* context, bool owned, const uint8_t* bytes, size_t length);

// --- the platform's part ---

// Replaces the clipboard's contents with `length` bytes of UTF-8 text (1 to QM_CLIPBOARD_TEXT_MAX bytes), kept
// for a clipboard manager to save when the application ends. False off the main thread, for another
// length, for bytes that are not UTF-8 or hold a NUL (clipboard text cannot carry one), or when the
// clipboard refuses.
bool qm_clipboard_write_text(const uint8_t* bytes, size_t length);

// Reads the clipboard's text for a stage paste. False, with nothing read and nothing called back,
// off the main thread, when an argument is missing, or when guard(context) answers false now.
// Otherwise true, and `done` is called exactly once, once the text has arrived (the read is
// asynchronous; it may also end before this returns), after asking the guard again: text that is
// not an acceptable stage drawing (see common/stage_clipboard.h) never reaches `done`.
bool qm_clipboard_read_drawing_if(qm_clipboard_guard guard, qm_clipboard_drawing_read done, void* context);

// qm_clipboard_read_drawing_if with the guard "the canvas view owns clipboard actions": the view
// is in its window's content, has the keyboard focus, is shown with a size, and its window is the
// active one. A view that goes away during the read no longer owns them. False for a NULL view.
bool qm_clipboard_read_stage_drawing(qm_canvas_view* view, qm_clipboard_drawing_read done, void* context);

// --- the core's part ---

// A clipboard action the canvas view asks of the stage while it owns clipboard actions: 0 copy,
// 1 cut, 2 paste; any other value, or a NULL stage, does nothing. Copy and cut tell the page which
// drawing to write; paste reads the clipboard through `view` and hands its text to the page.
void qm_stage_clipboard(qm_stage* stage, int action, qm_canvas_view* view);

#ifdef __cplusplus
}
#endif

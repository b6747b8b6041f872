#pragma once
// The drawing stage's content for assistive technology (the core's part, called by the canvas
// view): the accessibility document of the current scene, the actions that come back from its
// elements, and Tab moving the selection from drawing to drawing. All functions run on the main
// thread; `stage` is the canvas view's stage reference (qm/stage.h).
//
// The document is compact JSON with its keys in byte order:
//   {"camera": {"scale", "x", "y"}, "islands": [island], "revision", "sessionId"}
//   island:  {"bounds": rect, "drawings": [drawing], "label": "Island N"}
//   drawing: {"bounds": rect, "handles": [handle], "identifier": {"drawingId", "groupId", "islandId"},
//             "label": "Path" | "Rectangle" | the text, "selected": bool}
//   handle:  {"bounds": rect, "handle": number, "label": "Top-left handle" ... | "Point N"}
// where rect is {"height", "width", "x", "y"} in world coordinates (canvas point = world x scale +
// camera offset). Handles are listed for the selected drawing only: 0 to 3 its corners, 4 + k
// point k of a pencil path.
//
// An action message is {"sessionId", "revision", "selection": identifier, "handle": number or null
// (optional), "action": "select" | "left" | "right" | "up" | "down"}, or an array of these five in
// that order; any other key, or a repeated one, is refused.
#include "qm/stage.h"
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The document as NUL-terminated UTF-8, owned by the caller; NULL for a NULL stage, without a
// scene, or when the stage failed.
char* qm_stage_accessibility(qm_stage* stage);
// Frees a text from qm_stage_accessibility; NULL does nothing.
void qm_stage_free_accessibility(char* text);
// Performs one action message (borrowed NUL-terminated UTF-8): select a drawing, or move it, a
// corner (resize) or a point by one world unit. True when it selected or proposed a change; false
// for a NULL argument, a message that does not read, a stale session or revision, a pending change
// or a refused action.
bool qm_stage_accessibility_action(qm_stage* stage, const char* message);
// Tab (Shift-Tab: backwards) moves the selection to the next drawing in stacking order. False at
// either end, where the selection is cleared and the view hands keyboard focus on.
bool qm_stage_focus_next(qm_stage* stage, bool backwards);

#ifdef __cplusplus
}
#endif

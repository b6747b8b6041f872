#pragma once
// The drawing stage between the core and its native canvas view. Two directions meet here:
//
// - the platform's part (implemented by the native layer): placing, hiding and hit-testing the
//   canvas view over the window;
// - the core's part (implemented by the core, called by the view): the view's input, the snapshot
//   of the two triangle batches the renderer draws, their text runs, the frame counters and the
//   view's reference to the stage.
//
// A `qm_stage` pointer stands for one counted reference to the core's stage. The core hands a new
// one to every qm_stage_place, which consumes it: the view keeps it as its state, or the platform
// gives it back at once with qm_stage_release. All functions run on the main thread.
//
// Coordinates: canvas x, y are points of the canvas view with the origin at its top left; shell
// x, y are shell layout coordinates. Modifier arguments are 0 or 1 each.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qm_stage qm_stage;
typedef struct qm_stage_draw_list qm_stage_draw_list;

// One region of the stage where the page's own content is seen through; an interactive one also
// takes clicks. Shell layout coordinates.
typedef struct qm_stage_region {
  double x;
  double y;
  double width;
  double height;
  bool interactive;
} qm_stage_region;

// One vertex of a batch: world position, then colour (24 bytes).
typedef struct qm_stage_vertex {
  float x;
  float y;
  float r;
  float g;
  float b;
  float a;
} qm_stage_vertex;

// What the renderer draws for one refresh. The vertices and texts stay valid until the draw list
// is given back with qm_stage_free_snapshot, whatever the stage does meanwhile.
typedef struct StageSnapshot {
  const qm_stage_vertex* scene_vertices;
  const qm_stage_vertex* selection_vertices;
  uint64_t scene_vertex_count;
  uint64_t selection_vertex_count;
  uint64_t scene_text_count;
  uint64_t selection_text_count;
  uint64_t scene_version;
  uint64_t selection_version;
  float scale;  // camera scale
  float x;      // camera offset in points
  float y;
  qm_stage_draw_list* draw_list;
} StageSnapshot;

// One label of a batch.
typedef struct StageTextRecord {
  const char* text;       // NUL-terminated UTF-8, valid while the draw list lives
  uint64_t after_vertex;  // vertices of the same batch drawn before the label
  double x;               // world position of the text
  double y;
  double size;            // font size in world units
} StageTextRecord;

// --- the platform's part ---

// Places the canvas view: hidden, or shown at `bounds` with the content regions (NULL: none), the
// page's space-pan flag and the five control rectangles (the zero rectangle when absent), all in
// shell layout coordinates. Consumes `stage` in every case. True when the view is hidden as asked
// or shown with this geometry; false when it was not shown.
bool qm_stage_place(qm_window window, qm_stage* stage, bool hidden, const qm_stage_region* regions,
                    size_t region_count, bool shell_space_pan, qm_rect bounds, qm_rect catalogue_ghost,
                    qm_rect layer_controls, qm_rect image_frame, qm_rect back_control, qm_rect mode_controls);

// True, with (*x, *y) in canvas coordinates, when the visible canvas view is the view that would
// take a click at the shell layout point (px, py); false otherwise, the outputs untouched.
bool qm_stage_drop_point(qm_window window, double* x, double* y, double px, double py);

// --- the core's part ---

// kind 0 press (uses option and shell_pan), 1 drag, 2 release (use shift); any other kind does nothing.
void qm_stage_pointer(qm_stage* stage, int kind, bool shift, bool option, bool shell_pan, double x, double y);
// A key by its macOS key code (the platform maps its own keys onto these), down 1 or up 0.
void qm_stage_key(qm_stage* stage, uint16_t key_code, bool down, bool shift, bool command, bool option);
// Scrolling by (dx, dy) points at the canvas point; with control it zooms.
void qm_stage_scroll(qm_stage* stage, bool control, double x, double y, double dx, double dy);
// A pinch: the view passes 1 + the gesture's magnification.
void qm_stage_magnify(qm_stage* stage, double x, double y, double factor);
// A secondary click at the canvas point, which lies at the shell point in the shell layout.
void qm_stage_drawing_context(qm_stage* stage, double x, double y, double shell_x, double shell_y);
// The pointer went up over the shell (inside: the point lies in the shell layout). True when the
// stage handled it (a moved drawing was dropped there); false: the view sends an ordinary release.
bool qm_stage_release_to_shell(qm_stage* stage, bool inside, double shell_x, double shell_y);
// True while a press pans: the hand tool or a held space key.
bool qm_stage_prefers_pan(qm_stage* stage);
// True unless the page's history owns undo and redo; the view passes Command-Z on when false.
bool qm_stage_has_drawing_history(qm_stage* stage);

// The current batches, camera and versions, with a draw list holding both batches.
StageSnapshot qm_stage_snapshot(qm_stage* stage);
// Fills `record` with text run `index` of the scene batch (batch 0) or the selection batch (any
// other value): true when index is below that batch's run count; false, record untouched, otherwise.
bool qm_stage_text(const qm_stage_draw_list* draw_list, int batch, uint64_t index, StageTextRecord* record);
// Gives both batch references up and frees the draw list.
void qm_stage_free_snapshot(qm_stage_draw_list* draw_list);
// Counts one frame event: 0 canvas updates, 1 GPU completions, 2 presentations, any other kind
// text draws. The other arguments are not used.
void qm_stage_frame(qm_stage* stage, uint32_t kind, uint64_t frame, double time, double unused);
// Gives up one reference; the last one destroys the stage.
void qm_stage_release(qm_stage* stage);

#ifdef __cplusplus
}
#endif

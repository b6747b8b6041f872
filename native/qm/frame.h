#pragma once
// Preview frames: webviews laid over the shell webview inside a clip of their own, which places,
// scales and scrolls them, and cuts holes into their drawing and their clicks wherever the shell
// (or the drawing stage's controls) must show through and take the click. All functions run on the
// main thread (qm_shell_layout_size answers false anywhere else), take the webview as the handle of
// its frame and never report to the user: false or no effect is every refusal.
//
// Spaces: shell layout coordinates have their origin at the top left of the window's content
// layout rectangle, y downwards. Content view coordinates are the window content's own (here y
// downwards too). Clip coordinates are the clip's own, origin at its top left.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The largest side, in pixels, of the view that holds a frame's page (the page viewport drawn at
// its scale, which the clip then cuts). WebKit renders a view into one OpenGL framebuffer, and
// OpenGL's largest texture is 16384 pixels a side on llvmpipe and on most GPUs (the least OpenGL
// 4.1 promises): past it WebKit cannot build the framebuffer and shows nothing, while its web
// process keeps growing. GTK's own limit, cairo's 32767 pixels, lies beyond. A placement whose page
// view would be larger is refused.
#define QM_FRAME_VIEW_LIMIT 16384.0
// The largest area, in pixels, of that view: 9600 x 7040, the desktop viewport (1200 x 880 CSS
// pixels) at 800% on a display of one pixel a point, or at 400% on one of two. WebKit keeps about
// 32 bytes a pixel of the view in its web process (its tiles and the buffers it draws into) and the
// shell another 8, so a view of this size costs about 2.4 GiB there and 0.7 GiB here, measured; a
// placement whose page view would be larger is refused, as one past the side limit is.
#define QM_FRAME_VIEW_AREA_LIMIT 67584000.0

// Where a frame goes: the clip rectangle in shell layout coordinates, the page's CSS viewport, the
// scale (clip points per CSS pixel) and the viewport point shown at the clip's top-left corner.
typedef struct qm_placement {
  double x;
  double y;
  double width;
  double height;
  double viewport_width;
  double viewport_height;
  double scale;
  double offset_x;
  double offset_y;
} qm_placement;

// The window's content layout rectangle in content view coordinates; the zero rectangle when the
// window (or its content) does not exist.
qm_rect qm_shell_layout_bounds(qm_window window);
// Writes the layout's width and height and answers true; false, writing nothing, off the main
// thread or when the layout is empty.
bool qm_shell_layout_size(qm_window window, double* width, double* height);

// Places the webview's frame, wrapping the webview in its clip on the first placement (the webview
// must then lie directly in its window's content). The rectangle must lie inside the shell layout
// (0.01 point of slack on the right and bottom edges only), the scale from 0.1 to 16, and the page
// viewport at that scale within QM_FRAME_VIEW_LIMIT device pixels a side and QM_FRAME_VIEW_AREA_LIMIT
// in all: the page is drawn at exactly the placement's scale or not at all. True when the clip now
// has the asked geometry and visibility; false when the frame was not placed, and then a clip whose
// rectangle was refused is hidden.
bool qm_place_frame(qm_webview webview, qm_placement placement);
// The same, leaving the clip hidden.
bool qm_place_frame_hidden(qm_webview webview, qm_placement placement);
// The same, visible exactly when the webview's stage lease lets the frame be revealed.
bool qm_place_stage_frame(qm_webview webview, qm_placement placement);

// Hides the clip and clears its card cut-out; the webview keeps its page and its placement.
void qm_hide_frame(qm_webview webview);
// Takes the clip, with the webview inside, out of its window for good: later placements of the
// webview answer false. The webview lives on until it is destroyed.
void qm_detach_frame(qm_webview webview);

// Cuts the diagnostic card (a rectangle in shell layout coordinates; the empty rectangle clears it)
// out of a visible frame. True when the frame now shows the card's hole (or it was cleared).
bool qm_frame_toast_cutout(qm_webview webview, qm_rect card);

// Rewrites the frame's holes from the drawing stage's cut-outs, all in content view coordinates of
// `window`: the paint rectangles cut the drawing only, the hit rectangles take clicks (NULL: none),
// and while the stage is visible the layer controls take the shell hole's place and the image
// frame, back and mode controls are holes too. The catalogue ghost cuts the drawing only.
// Nothing happens unless the webview has a clip in that window.
void qm_frame_refresh_mask(qm_window window, qm_webview webview, const qm_rect* paint, size_t paint_count,
                           const qm_rect* hit, size_t hit_count, bool stage_visible, qm_rect catalogue_ghost,
                           qm_rect layer_controls, qm_rect image_frame, qm_rect back_control, qm_rect mode_controls);

// Converts rectangles from `window`'s content view coordinates into the clip coordinates of the
// webview's frame, cut to the clip's bounds; empty ones (before or after) are dropped. Writes at
// most `count` rectangles to `out` and answers how many; 0 when the webview has no clip there.
size_t qm_mask_local_rects(qm_webview webview, qm_window window, const qm_rect* rects, size_t count, qm_rect* out);

// True when the frame is the visible hand clip of the stage lease `lease_id` showing `url`.
bool qm_stage_hand_visible(qm_webview webview, const char* lease_id, const char* url);
// Where the point (x, y), in shell layout coordinates, lies: 0 when there is no visible hand clip
// or the point is outside the layout, 2 on the clip, 1 elsewhere in the layout.
int qm_stage_hand_clip(qm_webview webview, const char* lease_id, const char* url, double x, double y);

#ifdef __cplusplus
}
#endif

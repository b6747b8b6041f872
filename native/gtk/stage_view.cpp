// The drawing stage's canvas view: a GtkGLArea named "quillmere-native-stage", the top child of the
// window's content overlay (above the shell webview and every preview frame clip), created by the
// first shown placement and only hidden afterwards. Once per frame-clock tick it asks the renderer
// whether the engine's snapshot needs a frame, and only then asks the area to render: with a GL
// area in the window GDK repaints the whole window for every frame the area draws, so an idle
// stage must draw nothing. The page's controls and content regions show through the canvas's own
// mask (multiplied into the drawn alpha) and through the same holes cut into every frame clip
// below; clicks that belong to the shell go through an input shape on the overlay's window for
// the area, since the area's own input window would otherwise take every click, even over
// transparent pixels. Input goes to the stage as macOS-style events (stage_keys.h).
#include "gtk/stage_view.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/frame_clip.h"
#include "common/stage_cutouts.h"
#include "gtk/input_shape.h"
#include "gtk/stage_accessible.h"
#include "gtk/stage_clipboard.h"
#include "gtk/stage_keys.h"
#include "gtk/stage_renderer.h"
#include "internal.h"
#include "qm/app.h"
#include "qm/frame.h"
#include "qm/stage.h"

// The canvas view's own widget type: a GL area whose accessible is the stage's tree.
struct QmStageArea {
  GtkGLArea parent;
};
struct QmStageAreaClass {
  GtkGLAreaClass parent_class;
};
G_DEFINE_TYPE(QmStageArea, qm_stage_area, GTK_TYPE_GL_AREA)
static void qm_stage_area_class_init(QmStageAreaClass* klass) {
  qm::gtk::stage_accessible::install(GTK_WIDGET_CLASS(klass));
}
static void qm_stage_area_init(QmStageArea*) {}

namespace qm::gtk {
namespace {

namespace clip = qm::frame::clip;
namespace mask = qm::frame::mask;
namespace view = qm::stage::view;
namespace keys = qm::gtk::stage_keys;

constexpr const char* kStageName = "quillmere-native-stage";
constexpr const char* kFrameName = "quillmere-native-frame";
constexpr const char* kCanvasKey = "qm-stage-canvas";
// Marks an overlay whose child positions the canvas answers for.
constexpr const char* kPositionsKey = "qm-stage-positions";
// The canvas draws at the display's rate, held within 60..120 frames a second.
constexpr int kMinRate = 60;
constexpr int kMaxRate = 120;
// Frame-clock times jitter: a tick this close to its due time still draws (µs).
constexpr gint64 kTickSlack = 1000;
// Points the view scrolls for one wheel step (a notch, or one unit of smooth scrolling).
constexpr double kScrollStep = 40.0;
// GTK's content runs y downwards.
constexpr bool kContentFlipped = true;

struct Canvas {
  qm_window window = 0;
  GtkWidget* area = nullptr;
  qm_stage* state = nullptr;  // the stage reference the view holds
  std::unique_ptr<stage_gl::Renderer> renderer;
  bool needs_draw = true;  // draw on the next tick even if nothing changed
  qm_rect frame = clip::kEmpty;  // content view coordinates, as placed
  GdkRectangle pixels{};         // where the overlay lays the area out
  view::Cutouts cut;
  bool shell_space_pan = false;
  bool shaped_pan = false;  // whether the current input shape lets the canvas take content clicks
  stage_gl::MaskImage mask;  // revision 0 until the first cut-outs
  gint64 due = 0;  // frame-clock time from which the next frame may be drawn
  std::uint64_t frame_number = 0;
  bool unpresented = false;  // a frame was drawn that the window has not painted yet
  GdkFrameClock* clock = nullptr;
  gulong after_paint = 0;
  double pinch = 1.0;  // the running pinch's scale so far
  GtkWidget* toplevel = nullptr;
  gulong key_press = 0, key_release = 0;
};

int px(double v) { return static_cast<int>(std::lround(v)); }

GdkRectangle frame_pixels(const qm_rect& r) {
  const int x = px(r.x);
  const int y = px(r.y);
  return GdkRectangle{x, y, px(r.x + r.width) - x, px(r.y + r.height) - y};
}

// The area's rectangle as laid out, content view coordinates: the origin of canvas coordinates.
qm_rect laid_out(const Canvas& c) {
  return qm_rect{static_cast<double>(c.pixels.x), static_cast<double>(c.pixels.y),
                 static_cast<double>(c.pixels.width), static_cast<double>(c.pixels.height)};
}

bool same(const qm_rect& a, const qm_rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

Canvas* canvas_of(GtkWidget* w) {
  return w != nullptr ? static_cast<Canvas*>(g_object_get_data(G_OBJECT(w), kCanvasKey)) : nullptr;
}

// The canvas view of a window's content: the first overlay child that is one.
Canvas* stage_canvas(GtkOverlay* overlay) {
  Canvas* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) found = canvas_of(static_cast<GtkWidget*>(l->data));
  g_list_free(children);
  return found;
}

bool shown(const Canvas& c) { return gtk_widget_get_visible(c.area); }

// The stage takes clicks on interactive content: the page's space pan, the hand tool, space held.
bool pans(const Canvas& c) { return c.shell_space_pan || (c.state != nullptr && qm_stage_prefers_pan(c.state)); }

// The overlay's window for the area: shown and hidden with the area, since the overlay only does
// so when it lays its children out again, and until then the window would keep taking clicks.
GdkWindow* overlay_window(const Canvas& c) {
  GdkWindow* window = gtk_widget_get_realized(c.area) ? gtk_widget_get_parent_window(c.area) : nullptr;
  GtkWidget* overlay = gtk_widget_get_parent(c.area);
  return overlay != nullptr && window != gtk_widget_get_window(overlay) ? window : nullptr;
}

// The input shape on the overlay's window for the area: the area's pixels minus the rectangles
// whose clicks belong to the shell.
void shape_input(Canvas& c) {
  c.shaped_pan = pans(c);
  // The overlay gives each child a window of its own; never shape the overlay's.
  GdkWindow* window = overlay_window(c);
  if (window == nullptr) return;
  shape_window_input(window, c.pixels.width, c.pixels.height, view::input_holes(c.cut, c.shaped_pan), c.pixels.x,
                     c.pixels.y);
}

// The canvas's own mask as the renderer takes it: device pixels, 255 where the stage shows; an
// empty image (no holes) is not applied.
void install_mask(Canvas& c) {
  const int scale = gtk_widget_get_scale_factor(c.area);
  const qm_rect frame = laid_out(c);
  const mask::CutoutMask m = view::canvas_mask(c.cut, frame, kContentFlipped, !c.mask.alpha.empty(), scale);
  if (m.kind == mask::MaskKind::unchanged) return;
  c.mask = stage_gl::mask_image(m, mask::HostRect{0, 0, frame.width, frame.height}, c.pixels.width * scale,
                                c.pixels.height * scale, c.mask.revision + 1);
}

// The webview inside a frame clip (its viewport's child).
qm_webview webview_in(GtkWidget* frame_clip) {
  GtkWidget* viewport = GTK_IS_BIN(frame_clip) ? gtk_bin_get_child(GTK_BIN(frame_clip)) : nullptr;
  if (viewport == nullptr || !GTK_IS_CONTAINER(viewport)) return 0;
  qm_webview found = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(viewport));
  for (GList* l = children; l != nullptr && found == 0; l = l->next) {
    if (!WEBKIT_IS_WEB_VIEW(l->data)) continue;
    if (const WebviewEntry* entry = find_webview(WEBKIT_WEB_VIEW(l->data))) found = entry->id;
  }
  g_list_free(children);
  return found;
}

void refresh_frame(qm_window window, GtkWidget* frame_clip, const view::Cutouts& cut, bool stage_visible) {
  const qm_webview webview = webview_in(frame_clip);
  if (webview == 0) return;
  const auto& k = cut.controls;
  qm_frame_refresh_mask(window, webview, cut.paint.empty() ? nullptr : cut.paint.data(), cut.paint.size(),
                        cut.hit.empty() ? nullptr : cut.hit.data(), cut.hit.size(), stage_visible, k[0], k[1], k[2],
                        k[3], k[4]);
}

// Stores the cut-outs, rebuilds the canvas's mask and input shape, and cuts the same holes into
// every frame clip of the window.
void set_cutouts(GtkOverlay* overlay, Canvas& c, view::Cutouts cut) {
  c.cut = std::move(cut);
  install_mask(c);
  shape_input(c);
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* l = children; l != nullptr; l = l->next) {
    auto* child = static_cast<GtkWidget*>(l->data);
    if (g_strcmp0(gtk_widget_get_name(child), kFrameName) == 0) refresh_frame(c.window, child, c.cut, shown(c));
  }
  g_list_free(children);
}

void show(Canvas& c) {
  gtk_widget_show(c.area);
  if (GdkWindow* window = overlay_window(c)) gdk_window_show(window);
}

void hide(GtkOverlay* overlay, Canvas& c) {
  gtk_widget_hide(c.area);
  if (GdkWindow* window = overlay_window(c)) gdk_window_hide(window);
  c.shell_space_pan = false;
  set_cutouts(overlay, c, view::Cutouts{});
}

// --- drawing ---

gint64 frame_interval(GtkWidget* area) {
  GdkWindow* window = gtk_widget_get_window(area);
  GdkMonitor* monitor =
      window != nullptr ? gdk_display_get_monitor_at_window(gdk_window_get_display(window), window) : nullptr;
  const int millihertz = monitor != nullptr ? gdk_monitor_get_refresh_rate(monitor) : 0;
  const int rate = std::clamp(millihertz > 0 ? (millihertz + 500) / 1000 : kMinRate, kMinRate, kMaxRate);
  return G_USEC_PER_SEC / rate;
}

gboolean on_tick(GtkWidget* area, GdkFrameClock* clock, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (!shown(c) || c.state == nullptr || c.renderer == nullptr) return G_SOURCE_CONTINUE;
  // The hand tool and a held space key change which clicks the canvas takes.
  if (!c.cut.hit.empty() && pans(c) != c.shaped_pan) shape_input(c);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (now + kTickSlack < c.due) return G_SOURCE_CONTINUE;
  const int scale = gtk_widget_get_scale_factor(area);
  const int w = gtk_widget_get_allocated_width(area) * scale;
  const int h = gtk_widget_get_allocated_height(area) * scale;
  if (w <= 0 || h <= 0) return G_SOURCE_CONTINUE;
  const StageSnapshot snapshot = qm_stage_snapshot(c.state);
  const bool needed = c.needs_draw || c.renderer->needs_frame(snapshot, w, h, scale, c.mask.revision);
  qm_stage_free_snapshot(snapshot.draw_list);
  if (!needed) return G_SOURCE_CONTINUE;
  c.due = std::max(c.due + frame_interval(area), now);
  gtk_gl_area_queue_render(GTK_GL_AREA(area));
  return G_SOURCE_CONTINUE;
}

gboolean on_render(GtkGLArea* area, GdkGLContext*, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (c.renderer == nullptr || c.state == nullptr) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return TRUE;
  }
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
  const int w = gtk_widget_get_allocated_width(GTK_WIDGET(area)) * scale;
  const int h = gtk_widget_get_allocated_height(GTK_WIDGET(area)) * scale;
  GLint target = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  const StageSnapshot snapshot = qm_stage_snapshot(c.state);
  if (c.needs_draw) c.renderer->invalidate();
  const std::uint64_t before = c.renderer->counters().frames;
  c.renderer->render(snapshot, static_cast<unsigned>(target), w, h, scale, &c.mask);
  qm_stage_free_snapshot(snapshot.draw_list);
  c.needs_draw = false;
  if (c.renderer->counters().frames != before) {
    // GTK reads the frame back as soon as the area has drawn it: the GPU is done with it.
    ++c.frame_number;
    qm_stage_frame(c.state, 1, c.frame_number, 0, 0);
    c.unpresented = true;
  }
  return TRUE;
}

// The area's buffers were made anew: their contents are gone.
void on_resize(GtkGLArea*, int, int, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  c.needs_draw = true;
  if (c.renderer) c.renderer->invalidate();
}

void on_after_paint(GdkFrameClock* clock, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (!c.unpresented || c.state == nullptr) return;
  c.unpresented = false;
  qm_stage_frame(c.state, 2, c.frame_number, static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC, 0);
}

// --- input ---

struct Modifiers {
  bool shift, control, option, command;
};

Modifiers modifiers(guint state) {
  const std::uint32_t f = keys::modifier_flags(static_cast<GdkModifierType>(state));
  return Modifiers{(f & keys::kShiftFlag) != 0, (f & keys::kControlFlag) != 0, (f & keys::kOptionFlag) != 0,
                   (f & keys::kCommandFlag) != 0};
}

bool inside_area(const Canvas& c, double x, double y) {
  return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(c.area) && y < gtk_widget_get_allocated_height(c.area);
}

// A secondary click: the stage's drawing context, and never a context menu of GTK's.
void drawing_context(Canvas& c, const GdkEventButton* e) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(c.area);
  if (c.state == nullptr || !GTK_IS_WINDOW(toplevel) || !gtk_widget_is_visible(c.area)) return;
  if (!gtk_window_is_active(GTK_WINDOW(toplevel))) return;
  const WindowEntry* w = find_window(c.window);
  if (w == nullptr || gtk_widget_get_parent(c.area) != GTK_WIDGET(w->overlay)) return;
  const qm_rect layout = qm_shell_layout_bounds(c.window);
  const double x = c.pixels.x + e->x;
  const double y = c.pixels.y + e->y;
  if (!clip::contains(layout, x, y) || !inside_area(c, e->x, e->y)) return;
  qm_stage_drawing_context(c.state, e->x, e->y, x - layout.x, y - layout.y);
}

gboolean on_press(GtkWidget* area, GdkEventButton* e, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (e->type != GDK_BUTTON_PRESS || c.state == nullptr) return TRUE;  // double clicks come as presses too
  if (e->button == GDK_BUTTON_SECONDARY) {
    drawing_context(c, e);
    return TRUE;
  }
  if (e->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (!c.shell_space_pan) gtk_widget_grab_focus(area);
  const Modifiers m = modifiers(e->state);
  qm_stage_pointer(c.state, 0, m.shift, m.option, c.shell_space_pan, e->x, e->y);
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (c.state == nullptr || (e->state & GDK_BUTTON1_MASK) == 0) return FALSE;
  const Modifiers m = modifiers(e->state);
  qm_stage_pointer(c.state, 1, m.shift, m.option, c.shell_space_pan, e->x, e->y);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (c.state == nullptr || e->button != GDK_BUTTON_PRIMARY) return FALSE;
  // Released over the shell (outside the canvas, or on one of its controls): the stage may hand
  // what it drags to the shell.
  const double x = c.pixels.x + e->x;
  const double y = c.pixels.y + e->y;
  if (!inside_area(c, e->x, e->y) || view::in_shell_controls(c.cut, x, y)) {
    const qm_rect layout = qm_shell_layout_bounds(c.window);
    if (qm_stage_release_to_shell(c.state, clip::contains(layout, x, y), x - layout.x, y - layout.y)) return TRUE;
  }
  const Modifiers m = modifiers(e->state);
  qm_stage_pointer(c.state, 2, m.shift, m.option, c.shell_space_pan, e->x, e->y);
  return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (c.state == nullptr) return FALSE;
  double dx = 0, dy = 0;
  switch (e->direction) {
    case GDK_SCROLL_SMOOTH:
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
      break;
    case GDK_SCROLL_UP:
      dy = -1;
      break;
    case GDK_SCROLL_DOWN:
      dy = 1;
      break;
    case GDK_SCROLL_LEFT:
      dx = -1;
      break;
    case GDK_SCROLL_RIGHT:
      dx = 1;
      break;
  }
  // GDK counts the wheel's travel. The stage pans by how far the content moves, the other way; its
  // zoom reads the travel itself, so that the wheel turned up (away from the user) zooms in.
  const bool control = modifiers(e->state).control;
  const double step = control ? kScrollStep : -kScrollStep;
  qm_stage_scroll(c.state, control, e->x, e->y, dx * step, dy * step);
  return TRUE;
}

// A touchpad pinch magnifies by each step's share of the pinch.
gboolean on_event(GtkWidget*, GdkEvent* e, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (e->type != GDK_TOUCHPAD_PINCH || c.state == nullptr) return FALSE;
  const GdkEventTouchpadPinch& p = e->touchpad_pinch;
  if (p.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) c.pinch = 1.0;
  if (p.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE && p.scale > 0 && c.pinch > 0) {
    qm_stage_magnify(c.state, p.x, p.y, p.scale / c.pinch);
    c.pinch = p.scale;
  }
  return TRUE;
}

// Keys reach the focused canvas before the window's accelerators, as the focused view sees them
// first; what the canvas leaves goes on to the menu.
gboolean on_key(GtkWidget* toplevel, GdkEventKey* e, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  const bool down = e->type == GDK_KEY_PRESS;
  // A press counts only while the canvas holds the keyboard: its window may be inactive with the
  // canvas still its focus widget, and a key repeat queued before the keyboard moved away would
  // then hold space again after the focus change let it go.
  if (c.state == nullptr || !gtk_widget_is_focus(c.area) || !gtk_widget_is_visible(c.area)) return FALSE;
  if (down && !gtk_widget_has_focus(c.area)) return FALSE;
  const Modifiers m = modifiers(e->state);
  if (e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_ISO_Left_Tab || e->keyval == GDK_KEY_KP_Tab) {
    if (!down) return TRUE;
    // The selection moves through the drawings; past either end the focus leaves the canvas.
    if (stage_accessible::tab(c.area, m.shift)) return TRUE;
    g_signal_emit_by_name(toplevel, "move-focus", m.shift ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
    return TRUE;
  }
  const auto code = keys::key_code(e->keyval);
  if (!code) return FALSE;
  // While the page's history owns undo, Command-Z is the menu's.
  if (down && *code == 6 && m.command && !qm_stage_has_drawing_history(c.state)) return FALSE;
  qm_stage_key(c.state, *code, down, m.shift, m.command, m.option);
  return TRUE;
}

// A key let go while the canvas no longer has the keyboard never reaches it: when the canvas loses
// the keyboard, to another widget or with its window, a held space is let go with it, or the stage
// would go on panning and taking the page's clicks. When it gets the keyboard back, space counts
// as held only once it is pressed there (a key kept down repeats its press).
gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (c.state != nullptr) qm_stage_key(c.state, *keys::key_code(GDK_KEY_space), false, false, false, false);
  return FALSE;
}

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer) {
  const Canvas* c = canvas_of(child);
  if (c == nullptr) return FALSE;
  *out = c->pixels;
  return TRUE;
}

// --- lifecycle ---

// Each realization gives the area a new GL context and puts it under its toplevel's frame clock
// (another window's, after a move): the renderer is made for that context, and the clock's paints
// are heard again. The overlay may have made a new window for the area, which has no input shape.
void on_realize(GtkWidget* area, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  GtkGLArea* gl = GTK_GL_AREA(area);
  if (gtk_gl_area_get_error(gl) == nullptr) {
    gtk_gl_area_make_current(gl);
    if (gtk_gl_area_get_error(gl) == nullptr) c.renderer = stage_gl::Renderer::create();
  }
  if (c.renderer) c.renderer->report_to(c.state);
  c.needs_draw = true;
  c.clock = gtk_widget_get_frame_clock(area);
  if (c.clock != nullptr) c.after_paint = g_signal_connect(c.clock, "after-paint", G_CALLBACK(on_after_paint), &c);
  shape_input(c);
}

void on_unrealize(GtkWidget* area, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (c.clock != nullptr && c.after_paint != 0) g_signal_handler_disconnect(c.clock, c.after_paint);
  c.clock = nullptr;
  c.after_paint = 0;
  c.unpresented = false;
  // The renderer's GL objects go with the context, which is still current here.
  gtk_gl_area_make_current(GTK_GL_AREA(area));
  c.renderer.reset();
}

void on_destroy(GtkWidget*, gpointer raw) {
  Canvas& c = *static_cast<Canvas*>(raw);
  if (c.toplevel != nullptr) {
    g_signal_handler_disconnect(c.toplevel, c.key_press);
    g_signal_handler_disconnect(c.toplevel, c.key_release);
    c.toplevel = nullptr;
  }
  if (c.renderer) c.renderer->report_to(nullptr);
  stage_accessible::attach(c.area, nullptr);
  if (c.state != nullptr) qm_stage_release(std::exchange(c.state, nullptr));
}

void free_canvas(gpointer raw) {
  auto* c = static_cast<Canvas*>(raw);
  // The renderer went with the GL context when the area was unrealized. One still here has lost its
  // context: its GL objects went with it, and only its own memory is left to free.
  if (c->renderer) c->renderer->abandon();
  c->renderer.reset();
  if (c->state != nullptr) qm_stage_release(c->state);
  delete c;
}

// Makes the canvas view in the window's content, its GL context and its renderer; null when any
// of them fails (the renderer writes its own line), and then nothing is left behind.
Canvas* create_canvas(WindowEntry& window, const qm_rect& frame) {
  GtkWidget* area = GTK_WIDGET(g_object_new(qm_stage_area_get_type(), nullptr));
  GtkGLArea* gl = GTK_GL_AREA(area);
  gtk_gl_area_set_required_version(gl, 3, 3);
  gtk_gl_area_set_has_alpha(gl, TRUE);
  gtk_gl_area_set_has_depth_buffer(gl, FALSE);
  gtk_gl_area_set_has_stencil_buffer(gl, FALSE);
  gtk_gl_area_set_auto_render(gl, FALSE);
  gtk_widget_set_name(area, kStageName);
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK |
                                  GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_TOUCHPAD_GESTURE_MASK |
                                  GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  auto* c = new Canvas;
  c->window = window.id;
  c->area = area;
  c->frame = frame;
  c->pixels = frame_pixels(frame);
  g_object_set_data_full(G_OBJECT(area), kCanvasKey, c, free_canvas);
  if (g_object_get_data(G_OBJECT(window.overlay), kPositionsKey) == nullptr) {
    g_object_set_data(G_OBJECT(window.overlay), kPositionsKey, GINT_TO_POINTER(1));
    g_signal_connect(window.overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  }
  // The renderer and the frame clock's hook come and go with each realization.
  g_signal_connect_after(area, "realize", G_CALLBACK(on_realize), c);
  g_signal_connect(area, "unrealize", G_CALLBACK(on_unrealize), c);
  // Above every other child of the content.
  gtk_overlay_add_overlay(window.overlay, area);
  gtk_widget_realize(area);
  if (!gtk_widget_get_realized(area) || c->renderer == nullptr) {
    gtk_widget_destroy(area);
    return nullptr;
  }
  g_signal_connect(area, "render", G_CALLBACK(on_render), c);
  g_signal_connect(area, "resize", G_CALLBACK(on_resize), c);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_press), c);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), c);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_release), c);
  g_signal_connect(area, "scroll-event", G_CALLBACK(on_scroll), c);
  g_signal_connect(area, "event", G_CALLBACK(on_event), c);
  g_signal_connect(area, "focus-out-event", G_CALLBACK(on_focus_change), c);
  g_signal_connect(area, "focus-in-event", G_CALLBACK(on_focus_change), c);
  g_signal_connect(area, "destroy", G_CALLBACK(on_destroy), c);
  c->toplevel = GTK_WIDGET(window.window);
  c->key_press = g_signal_connect(c->toplevel, "key-press-event", G_CALLBACK(on_key), c);
  c->key_release = g_signal_connect(c->toplevel, "key-release-event", G_CALLBACK(on_key), c);
  gtk_widget_add_tick_callback(area, on_tick, c, nullptr);
  return c;
}

}  // namespace

void qm_stage_mask_frame(qm_window window, GtkWidget* frame_clip) {
  const WindowEntry* w = find_window(window);
  const Canvas* c = w != nullptr ? stage_canvas(w->overlay) : nullptr;
  if (c != nullptr && shown(*c)) {
    refresh_frame(window, frame_clip, c->cut, true);
  } else {
    refresh_frame(window, frame_clip, view::Cutouts{}, false);
  }
}

}  // namespace qm::gtk

extern "C" {

bool qm_stage_place(qm_window window, qm_stage* stage, bool hidden, const qm_stage_region* regions,
                    size_t region_count, bool shell_space_pan, qm_rect bounds, qm_rect catalogue_ghost,
                    qm_rect layer_controls, qm_rect image_frame, qm_rect back_control, qm_rect mode_controls) {
  namespace view = qm::stage::view;
  using qm::gtk::Canvas;
  qm::gtk::WindowEntry* w = qm_app_on_main_thread() ? qm::gtk::find_window(window) : nullptr;
  if (w == nullptr) {
    qm_stage_release(stage);
    return false;
  }
  Canvas* c = qm::gtk::stage_canvas(w->overlay);
  if (hidden) {
    if (c != nullptr) qm::gtk::hide(w->overlay, *c);
    qm_stage_release(stage);
    return true;
  }
  const qm_rect layout = qm_shell_layout_bounds(window);
  const auto frame = view::stage_frame(bounds, layout, qm::gtk::kContentFlipped);
  if (!frame) {
    if (c != nullptr) qm::gtk::hide(w->overlay, *c);
    qm_stage_release(stage);
    return false;
  }
  bool changed = true;
  if (c != nullptr) {
    changed = !qm::gtk::shown(*c) || !qm::gtk::same(c->frame, *frame);
    qm_stage_release(stage);  // the view keeps the reference it holds
    c->frame = *frame;
    const GdkRectangle pixels = qm::gtk::frame_pixels(*frame);
    if (!gdk_rectangle_equal(&pixels, &c->pixels)) {
      c->pixels = pixels;
      gtk_widget_queue_resize(c->area);
    }
  } else {
    c = qm::gtk::create_canvas(*w, *frame);
    if (c == nullptr) {
      qm_stage_release(stage);
      return false;
    }
    c->state = stage;
    c->renderer->report_to(stage);
    qm::gtk::stage_accessible::attach(c->area, stage);
    qm::gtk::stage_clipboard::watch_keys(c->area);
  }
  qm::gtk::show(*c);
  c->shell_space_pan = shell_space_pan;
  // The page's space pan keeps the keyboard with the page.
  gtk_widget_set_can_focus(c->area, !shell_space_pan);
  if (changed) c->needs_draw = true;
  const std::span<const qm_stage_region> listed =
      regions != nullptr ? std::span<const qm_stage_region>(regions, region_count) : std::span<const qm_stage_region>();
  view::Cutouts cut = view::cutouts(*frame, layout, qm::gtk::kContentFlipped, listed,
                                    {catalogue_ghost, layer_controls, image_frame, back_control, mode_controls});
  if (!changed && cut == c->cut) {
    // The masks stay; only which clicks the canvas takes may follow the pan flag.
    if (qm::gtk::pans(*c) != c->shaped_pan) qm::gtk::shape_input(*c);
    return true;
  }
  qm::gtk::set_cutouts(w->overlay, *c, std::move(cut));
  return true;
}

bool qm_stage_drop_point(qm_window window, double* x, double* y, double px, double py) {
  if (!qm_app_on_main_thread() || x == nullptr || y == nullptr) return false;
  const qm::gtk::WindowEntry* w = qm::gtk::find_window(window);
  const qm::gtk::Canvas* c = w != nullptr ? qm::gtk::stage_canvas(w->overlay) : nullptr;
  if (c == nullptr || c->state == nullptr || !gtk_widget_is_visible(c->area)) return false;
  const auto p = qm::stage::view::drop_point(qm_shell_layout_bounds(window), qm::gtk::kContentFlipped,
                                             qm::gtk::laid_out(*c), c->cut, qm::gtk::pans(*c), px, py);
  if (!p) return false;
  *x = p->x;
  *y = p->y;
  return true;
}

}  // extern "C"

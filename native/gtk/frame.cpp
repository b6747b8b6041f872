// Preview frames over the shell. A frame's clip ("quillmere-native-frame") is a window-less overlay
// child of the window's content: it holds the viewport, a window-less GtkFixed sized to the scaled
// page viewport and moved by the scroll offset, and the viewport holds the preview webview, whose
// page is scaled with WebKit's zoom. Holes in the drawing are a cairo clip (boxes, or an alpha
// bitmap for many holes) set before the clip draws its children; holes in the clicks are an input
// shape on the overlay's own window for the clip, so a click there goes to the shell below. Shaping
// the webview's window would not clip its drawing, and a native child window leaves stale pixels.
#include "qm/frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/frame_clip.h"
#include "gtk/input_shape.h"
#include "gtk/stage_view.h"
#include "internal.h"
#include "qm/app.h"
#include "qm/selection.h"
#include "qm/stage_frame.h"

namespace qm::gtk {
namespace {

namespace clip = qm::frame::clip;
namespace mask = qm::frame::mask;

constexpr const char* kFrameName = "quillmere-native-frame";
constexpr const char* kStageName = "quillmere-native-stage";
// Marks an overlay whose child positions the frame layer answers for.
constexpr const char* kPositionsKey = "qm-frame-positions";

// GTK's content is y downwards, and so is every widget's own space.
constexpr clip::Spaces kSpaces{true, true};

struct FrameState {
  GtkWidget* viewport = nullptr;
  qm_window window = 0;
  bool detached = false;
  qm_placement placement{};
  qm_rect frame = clip::kEmpty;  // content view coordinates
  qm_rect page = clip::kEmpty;   // the viewport in clip coordinates
  qm_rect card = clip::kEmpty;   // shell layout coordinates
  // A smaller zoom waiting for the view's smaller size (0: none), see place().
  double zoom_after_resize = 0.0;
  clip::Holes holes;
  // What the clip draws through: no mask, the visible boxes or the alpha bitmap.
  mask::MaskKind drawn = mask::MaskKind::none;
  std::vector<mask::Box> boxes;
  mask::AlphaBitmap alpha;
  cairo_surface_t* bitmap = nullptr;
  // Selection borders drawn over the page (clip coordinates), each with its ticket and the accent
  // colour it was drawn in.
  struct Border {
    std::string ticket;
    qm_rect rect;
    GdkRGBA colour;
  };
  std::vector<Border> borders;
};

}  // namespace
}  // namespace qm::gtk

// The clip widget. A GObject type of its own so that a webview's clip is recognised by its class,
// two parents up, and so that it can size, draw and shape itself.
struct QuillmereFrameClip {
  GtkBin parent;
  qm::gtk::FrameState* state;
};
struct QuillmereFrameClipClass {
  GtkBinClass parent_class;
};

G_DEFINE_TYPE(QuillmereFrameClip, quillmere_frame_clip, GTK_TYPE_BIN)

namespace qm::gtk {
namespace {

QuillmereFrameClip* as_clip(GtkWidget* w) {
  return w != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(w, quillmere_frame_clip_get_type())
             ? reinterpret_cast<QuillmereFrameClip*>(w)
             : nullptr;
}

void drop_bitmap(FrameState& s) {
  if (s.bitmap != nullptr) cairo_surface_destroy(s.bitmap);
  s.bitmap = nullptr;
  s.alpha = mask::AlphaBitmap{};
}

int px(double v) { return static_cast<int>(std::lround(v)); }

bool same_rect(const qm_rect& a, const qm_rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The clip's size in whole pixels, as the overlay lays it out.
GdkRectangle frame_pixels(const qm_rect& r) {
  const int x = px(r.x);
  const int y = px(r.y);
  return GdkRectangle{x, y, px(r.x + r.width) - x, px(r.y + r.height) - y};
}

// The input shape: the clip's pixels minus the holes that take clicks. A pixel belongs to a hole
// when its position does (minimum edges inside, maximum edges outside).
void shape_input(GtkWidget* widget, const FrameState& s) {
  if (!gtk_widget_get_realized(widget)) return;
  GdkWindow* window = gtk_widget_get_window(widget);
  GtkWidget* overlay = gtk_widget_get_parent(widget);
  // The overlay gives each child a window of its own; never shape the overlay's.
  if (window == nullptr || overlay == nullptr || window == gtk_widget_get_window(overlay)) return;
  const GdkRectangle size = frame_pixels(s.frame);
  shape_window_input(window, size.width, size.height, s.holes.hit_holes(), 0, 0);
}

// The alpha bitmap as a cairo A8 surface (copied when cairo wants other row lengths).
cairo_surface_t* bitmap_surface(mask::AlphaBitmap& a) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, static_cast<int>(a.width));
  cairo_surface_t* surface = nullptr;
  if (stride == static_cast<int>(a.stride)) {
    surface = cairo_image_surface_create_for_data(a.pixels.get(), CAIRO_FORMAT_A8, static_cast<int>(a.width),
                                                  static_cast<int>(a.height), stride);
  } else {
    surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(a.width), static_cast<int>(a.height));
    cairo_surface_flush(surface);
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int out_stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t row = 0; out != nullptr && row < a.height; ++row) {
      std::memcpy(out + static_cast<std::size_t>(row) * out_stride, a.pixels.get() + std::size_t{row} * a.stride,
                  a.width);
    }
    cairo_surface_mark_dirty(surface);
  }
  cairo_surface_set_device_scale(surface, a.scale, a.scale);
  return surface;
}

// Rewrites the clip's holes and mask from the stage's cut-outs (content view coordinates), and
// shows the change on the next frame: no transition, no intermediate mask.
struct Cutouts {
  bool stage_visible = false;
  qm_rect catalogue_ghost = clip::kEmpty, layer_controls = clip::kEmpty, image_frame = clip::kEmpty,
          back_control = clip::kEmpty, mode_controls = clip::kEmpty;
  std::span<const qm_rect> paint, hit;
};

bool shown_in_window(GtkWidget* w) {
  for (; w != nullptr && !GTK_IS_WINDOW(w); w = gtk_widget_get_parent(w)) {
    if (!gtk_widget_get_visible(w)) return false;
  }
  return true;
}

qm_rect layout_bounds(const WindowEntry& window) {
  GtkWidget* content = GTK_WIDGET(window.overlay);
  if (!gtk_widget_get_realized(content)) return clip::kEmpty;
  const int w = gtk_widget_get_allocated_width(content);
  const int h = gtk_widget_get_allocated_height(content);
  if (w <= 1 || h <= 1) return clip::kEmpty;  // not laid out yet
  return qm_rect{0, 0, static_cast<double>(w), static_cast<double>(h)};
}

void refresh(QuillmereFrameClip* c, const Cutouts& cut) {
  FrameState& s = *c->state;
  GtkWidget* widget = GTK_WIDGET(c);
  if (cut.stage_visible) s.card = clip::kEmpty;
  const WindowEntry* window = find_window(s.window);
  clip::HoleInputs in;
  in.frame = s.frame;
  in.layout = window != nullptr ? layout_bounds(*window) : clip::kEmpty;
  in.spaces = kSpaces;
  in.clip_visible = shown_in_window(widget);
  in.card = s.card;
  in.stage_visible = cut.stage_visible;
  in.catalogue_ghost = cut.catalogue_ghost;
  in.layer_controls = cut.layer_controls;
  in.image_frame = cut.image_frame;
  in.back_control = cut.back_control;
  in.mode_controls = cut.mode_controls;
  in.paint = cut.paint;
  in.hit = cut.hit;
  s.holes = clip::holes(in);
  const double scale = static_cast<double>(gtk_widget_get_scale_factor(widget));
  mask::CutoutMask m = clip::clip_mask(s.holes, s.frame, kSpaces.clip_flipped, s.drawn != mask::MaskKind::none, scale);
  if (m.kind != mask::MaskKind::unchanged) {
    drop_bitmap(s);
    s.boxes.clear();
    s.drawn = m.kind;
    if (m.kind == mask::MaskKind::path) s.boxes = std::move(m.visible);
    if (m.kind == mask::MaskKind::bitmap) {
      s.alpha = std::move(m.alpha);
      s.bitmap = bitmap_surface(s.alpha);
    }
  }
  shape_input(widget, s);
  gtk_widget_queue_draw(widget);
}

// A frame's clip re-masked with the drawing stage's current cut-outs.
void remask(QuillmereFrameClip* c) { qm_stage_mask_frame(c->state->window, GTK_WIDGET(c)); }

QuillmereFrameClip* clip_of(WebKitWebView* view) {
  GtkWidget* viewport = gtk_widget_get_parent(GTK_WIDGET(view));
  return viewport != nullptr ? as_clip(gtk_widget_get_parent(viewport)) : nullptr;
}

QuillmereFrameClip* clip_of(qm_webview webview) {
  WebviewEntry* entry = find_webview(webview);
  return entry != nullptr ? clip_of(entry->view) : nullptr;
}

// The clip is in its window's content, not taken out of it.
bool attached(QuillmereFrameClip* c) {
  const WindowEntry* w = find_window(c->state->window);
  return w != nullptr && !c->state->detached && gtk_widget_get_parent(GTK_WIDGET(c)) == GTK_WIDGET(w->overlay);
}

void hide(QuillmereFrameClip* c) {
  gtk_widget_hide(GTK_WIDGET(c));
  c->state->card = clip::kEmpty;
  remask(c);
}

gboolean deny_media_capture(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

// The webview goes: its clip goes with it, wherever it is.
void on_view_destroy(GtkWidget* view, gpointer raw) {
  auto* c = static_cast<QuillmereFrameClip*>(raw);
  g_signal_handlers_disconnect_by_data(view, c);
  const bool detached = c->state != nullptr && c->state->detached;
  if (!gtk_widget_in_destruction(GTK_WIDGET(c))) gtk_widget_destroy(GTK_WIDGET(c));
  if (detached) g_object_unref(c);  // the reference that kept it out of the window
}

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer) {
  QuillmereFrameClip* c = as_clip(child);
  if (c == nullptr) return FALSE;
  *out = frame_pixels(c->state->frame);
  return TRUE;
}

// Where the clip goes among the content's views: below the drawing stage, else on top.
void stack(GtkOverlay* overlay, GtkWidget* clip_widget) {
  GtkWidget* main_child = gtk_bin_get_child(GTK_BIN(overlay));
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  int index = 0;
  for (GList* l = children; l != nullptr; l = l->next) {
    auto* child = static_cast<GtkWidget*>(l->data);
    if (child == main_child) continue;
    if (child != clip_widget && std::strcmp(gtk_widget_get_name(child), kStageName) == 0) {
      gtk_overlay_reorder_overlay(overlay, clip_widget, index);
      break;
    }
    ++index;
  }
  g_list_free(children);
}

QuillmereFrameClip* create_clip(WindowEntry& window, WebviewEntry& entry) {
  GtkWidget* widget = GTK_WIDGET(g_object_new(quillmere_frame_clip_get_type(), nullptr));
  auto* c = reinterpret_cast<QuillmereFrameClip*>(widget);
  gtk_widget_set_name(widget, kFrameName);
  FrameState& s = *c->state;
  s.window = window.id;
  s.viewport = gtk_fixed_new();
  if (g_object_get_data(G_OBJECT(window.overlay), kPositionsKey) == nullptr) {
    g_object_set_data(G_OBJECT(window.overlay), kPositionsKey, GINT_TO_POINTER(1));
    g_signal_connect(window.overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  }
  GtkWidget* view = GTK_WIDGET(entry.view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window.overlay), view);
  gtk_fixed_put(GTK_FIXED(s.viewport), view, 0, 0);
  g_object_unref(view);
  gtk_container_add(GTK_CONTAINER(widget), s.viewport);
  gtk_widget_show(s.viewport);
  gtk_overlay_add_overlay(window.overlay, widget);
  stack(window.overlay, widget);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_media_capture), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), c);
  return c;
}

// A border of 2 points inside its rectangle, as a layer border is drawn; no fill.
constexpr double kBorderWidth = 2.0;

void draw_borders(const FrameState& s, cairo_t* cr) {
  for (const FrameState::Border& b : s.borders) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, b.colour.red, b.colour.green, b.colour.blue, b.colour.alpha);
    cairo_set_line_width(cr, kBorderWidth);
    cairo_rectangle(cr, b.rect.x + kBorderWidth / 2, b.rect.y + kBorderWidth / 2, b.rect.width - kBorderWidth,
                    b.rect.height - kBorderWidth);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

// The theme's accent colour as the widget sees it now; Adwaita's blue when the theme names none.
GdkRGBA accent_colour(GtkWidget* widget) {
  GdkRGBA colour{0.208, 0.518, 0.894, 1.0};
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA themed;
  if (gtk_style_context_lookup_color(style, "theme_selected_bg_color", &themed)) colour = themed;
  return colour;
}

enum class Visibility { shown, hidden, stage };

// The stage navigation fence decides whether a leased frame may be shown and still is the lease's.
bool navigation_can_reveal(qm_webview webview) { return qm_stage_navigation_can_reveal(webview); }
bool navigation_matches(qm_webview webview, const char* lease, const char* url) {
  return qm_stage_navigation_matches(webview, lease, url);
}

bool place(qm_webview webview, const qm_placement& p, Visibility visibility) {
  if (!qm_app_on_main_thread()) return false;
  WebviewEntry* entry = find_webview(webview);
  if (entry == nullptr) return false;
  QuillmereFrameClip* c = clip_of(entry->view);
  if (c != nullptr && c->state->detached) return false;
  WindowEntry* window = find_window(entry->window);
  if (window == nullptr) return false;
  const qm_rect layout = layout_bounds(*window);
  const qm_rect frame = clip::layout_to_content(qm_rect{p.x, p.y, p.width, p.height}, layout, kSpaces.content_flipped);
  // The page view is sized in the webview's device pixels, which is what GTK and WebKit must hold.
  const double device_scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->view));
  if (!clip::inside_layout(frame, layout) || !clip::placement_usable(p, device_scale)) {
    if (c != nullptr) hide(c);
    return false;
  }
  if (c == nullptr) {
    if (gtk_widget_get_parent(GTK_WIDGET(entry->view)) != GTK_WIDGET(window->overlay)) return false;
    c = create_clip(*window, *entry);
  }
  FrameState& s = *c->state;
  const qm_rect page = clip::viewport_frame(p, kSpaces.clip_flipped);
  // Laying the content out again reports a resize of the window's content, and whoever places
  // frames on a resize (the fullscreen preview does) would be fed a resize per frame for ever: a
  // frame placed where it already lies asks for no layout.
  const bool moved = !same_rect(frame, s.frame) || !same_rect(page, s.page);
  s.placement = p;
  s.frame = frame;
  s.page = page;
  gtk_widget_set_size_request(GTK_WIDGET(entry->view), px(s.page.width), px(s.page.height));
  // The page's viewport is the view's size over the zoom, and WebKit takes a new zoom at once but a
  // new size only once the view is allocated: in between, a larger viewport would cut the page's
  // scroll to what it allows. A larger zoom goes first and a smaller one after the new size, so
  // that the viewport in between is never larger than the one asked.
  s.zoom_after_resize = 0.0;
  const double zoom = webkit_web_view_get_zoom_level(entry->view);
  if (p.scale > zoom) webkit_web_view_set_zoom_level(entry->view, p.scale);
  if (p.scale < zoom) s.zoom_after_resize = p.scale;
  if (moved || s.zoom_after_resize > 0.0) gtk_widget_queue_resize(GTK_WIDGET(c));
  const bool visible =
      visibility == Visibility::shown || (visibility == Visibility::stage && navigation_can_reveal(webview));
  if (visible) {
    gtk_widget_show(GTK_WIDGET(c));
  } else {
    gtk_widget_hide(GTK_WIDGET(c));
    s.card = clip::kEmpty;
  }
  remask(c);
  return true;
}

// The frame's clip when it is in its window and shown there with every ancestor, the webview too.
QuillmereFrameClip* shown_clip(WebKitWebView* view) {
  QuillmereFrameClip* c = clip_of(view);
  if (c == nullptr || !attached(c) || !gtk_widget_get_visible(GTK_WIDGET(view))) return nullptr;
  return shown_in_window(GTK_WIDGET(c)) ? c : nullptr;
}

QuillmereFrameClip* visible_hand_clip(qm_webview webview, const char* lease, const char* url) {
  if (!qm_app_on_main_thread() || lease == nullptr || url == nullptr) return nullptr;
  if (!navigation_matches(webview, lease, url)) return nullptr;
  QuillmereFrameClip* c = clip_of(webview);
  if (c == nullptr || !attached(c) || !shown_in_window(GTK_WIDGET(c))) return nullptr;
  return c;
}

}  // namespace

bool frame_shown(WebKitWebView* view) { return shown_clip(view) != nullptr; }

}  // namespace qm::gtk

// --- the clip widget's class ---

static void quillmere_frame_clip_init(QuillmereFrameClip* self) {
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  self->state = new qm::gtk::FrameState;
}

static void quillmere_frame_clip_finalize(GObject* object) {
  auto* self = reinterpret_cast<QuillmereFrameClip*>(object);
  qm::gtk::drop_bitmap(*self->state);
  delete self->state;
  self->state = nullptr;
  G_OBJECT_CLASS(quillmere_frame_clip_parent_class)->finalize(object);
}

// The overlay gives the clip whatever rectangle it has; it asks for nothing.
static void quillmere_frame_clip_preferred(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

static void quillmere_frame_clip_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  auto* self = reinterpret_cast<QuillmereFrameClip*>(widget);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child == nullptr || !gtk_widget_get_visible(child)) return;
  const qm_rect& page = self->state->page;
  GtkRequisition ignored;
  gtk_widget_get_preferred_size(child, &ignored, nullptr);
  const int x = qm::gtk::px(page.x);
  const int y = qm::gtk::px(page.y);
  GtkAllocation inner{allocation->x + x, allocation->y + y, qm::gtk::px(page.x + page.width) - x,
                      qm::gtk::px(page.y + page.height) - y};
  gtk_widget_size_allocate(child, &inner);
  // The view has its new size now (and WebKit has been told): a smaller zoom can follow.
  if (self->state->zoom_after_resize > 0.0) {
    GList* views = gtk_container_get_children(GTK_CONTAINER(child));
    if (views != nullptr && WEBKIT_IS_WEB_VIEW(views->data)) {
      webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(views->data), self->state->zoom_after_resize);
    }
    g_list_free(views);
    self->state->zoom_after_resize = 0.0;
  }
}

static gboolean quillmere_frame_clip_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = reinterpret_cast<QuillmereFrameClip*>(widget);
  const qm::gtk::FrameState& s = *self->state;
  // The page, then the selection borders over it: both inside the clip's holes and bounds.
  const auto draw_children = [&] {
    const gboolean handled = GTK_WIDGET_CLASS(quillmere_frame_clip_parent_class)->draw(widget, cr);
    qm::gtk::draw_borders(s, cr);
    return handled;
  };
  switch (s.drawn) {
    case qm::frame::mask::MaskKind::path: {
      if (s.boxes.empty()) return FALSE;
      cairo_save(cr);
      for (const auto& b : s.boxes) cairo_rectangle(cr, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
      cairo_clip(cr);
      draw_children();
      cairo_restore(cr);
      return FALSE;
    }
    case qm::frame::mask::MaskKind::bitmap: {
      if (s.bitmap == nullptr) return FALSE;
      cairo_save(cr);
      cairo_push_group(cr);
      draw_children();
      cairo_pop_group_to_source(cr);
      cairo_mask_surface(cr, s.bitmap, 0, 0);
      cairo_restore(cr);
      return FALSE;
    }
    default:
      return draw_children();
  }
}

static void quillmere_frame_clip_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(quillmere_frame_clip_parent_class)->realize(widget);
  qm::gtk::shape_input(widget, *reinterpret_cast<QuillmereFrameClip*>(widget)->state);
}

static void quillmere_frame_clip_class_init(QuillmereFrameClipClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quillmere_frame_clip_finalize;
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = quillmere_frame_clip_preferred;
  widget->get_preferred_height = quillmere_frame_clip_preferred;
  widget->size_allocate = quillmere_frame_clip_size_allocate;
  widget->draw = quillmere_frame_clip_draw;
  widget->realize = quillmere_frame_clip_realize;
}

namespace clip = qm::frame::clip;

extern "C" {

qm_rect qm_shell_layout_bounds(qm_window window) {
  const qm::gtk::WindowEntry* w = qm::gtk::find_window(window);
  return w != nullptr ? qm::gtk::layout_bounds(*w) : clip::kEmpty;
}

bool qm_shell_layout_size(qm_window window, double* width, double* height) {
  return qm_app_on_main_thread() && clip::layout_size(qm_shell_layout_bounds(window), width, height);
}

bool qm_place_frame(qm_webview webview, qm_placement placement) {
  return qm::gtk::place(webview, placement, qm::gtk::Visibility::shown);
}

bool qm_place_frame_hidden(qm_webview webview, qm_placement placement) {
  return qm::gtk::place(webview, placement, qm::gtk::Visibility::hidden);
}

bool qm_place_stage_frame(qm_webview webview, qm_placement placement) {
  return qm::gtk::place(webview, placement, qm::gtk::Visibility::stage);
}

void qm_hide_frame(qm_webview webview) {
  if (!qm_app_on_main_thread()) return;
  if (QuillmereFrameClip* c = qm::gtk::clip_of(webview)) qm::gtk::hide(c);
}

void qm_detach_frame(qm_webview webview) {
  if (!qm_app_on_main_thread()) return;
  QuillmereFrameClip* c = qm::gtk::clip_of(webview);
  if (c == nullptr || c->state->detached) return;
  GtkWidget* widget = GTK_WIDGET(c);
  c->state->detached = true;
  g_object_ref(widget);  // the webview inside lives on until it is destroyed
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
}

bool qm_frame_toast_cutout(qm_webview webview, qm_rect card) {
  if (!qm_app_on_main_thread()) return false;
  QuillmereFrameClip* c = qm::gtk::clip_of(webview);
  if (c == nullptr || !qm::gtk::attached(c)) return false;
  // The empty rectangle clears; anything else unusable (not finite, negative, out of range) is no
  // card at all and changes nothing.
  const bool clearing = clip::clears_card(card);
  if (!clearing && clip::is_empty(card)) return false;
  if (!clearing && !qm::gtk::shown_in_window(GTK_WIDGET(c))) return false;
  c->state->card = clearing ? clip::kEmpty : card;
  qm::gtk::remask(c);
  if (clearing) return true;
  const qm_rect now = c->state->card;
  return now.x == card.x && now.y == card.y && now.width == card.width && now.height == card.height;
}

void qm_frame_refresh_mask(qm_window window, qm_webview webview, const qm_rect* paint, size_t paint_count,
                           const qm_rect* hit, size_t hit_count, bool stage_visible, qm_rect catalogue_ghost,
                           qm_rect layer_controls, qm_rect image_frame, qm_rect back_control, qm_rect mode_controls) {
  if (!qm_app_on_main_thread()) return;
  QuillmereFrameClip* c = qm::gtk::clip_of(webview);
  if (c == nullptr || c->state->window != window || !qm::gtk::attached(c)) return;
  qm::gtk::Cutouts cut;
  cut.stage_visible = stage_visible;
  cut.catalogue_ghost = catalogue_ghost;
  cut.layer_controls = layer_controls;
  cut.image_frame = image_frame;
  cut.back_control = back_control;
  cut.mode_controls = mode_controls;
  if (paint != nullptr) cut.paint = std::span<const qm_rect>(paint, paint_count);
  if (hit != nullptr) cut.hit = std::span<const qm_rect>(hit, hit_count);
  qm::gtk::refresh(c, cut);
}

size_t qm_mask_local_rects(qm_webview webview, qm_window window, const qm_rect* rects, size_t count, qm_rect* out) {
  if (!qm_app_on_main_thread() || rects == nullptr || out == nullptr) return 0;
  QuillmereFrameClip* c = qm::gtk::clip_of(webview);
  if (c == nullptr || c->state->window != window || !qm::gtk::attached(c)) return 0;
  const std::vector<qm_rect> local =
      clip::to_clip(std::span<const qm_rect>(rects, count), c->state->frame, qm::gtk::kSpaces);
  std::copy(local.begin(), local.end(), out);
  return local.size();
}

bool qm_stage_hand_visible(qm_webview webview, const char* lease_id, const char* url) {
  return qm::gtk::visible_hand_clip(webview, lease_id, url) != nullptr;
}

int qm_stage_hand_clip(qm_webview webview, const char* lease_id, const char* url, double x, double y) {
  QuillmereFrameClip* c = qm::gtk::visible_hand_clip(webview, lease_id, url);
  if (c == nullptr) return 0;
  const qm::gtk::WindowEntry* window = qm::gtk::find_window(c->state->window);
  const qm_rect layout = window != nullptr ? qm::gtk::layout_bounds(*window) : clip::kEmpty;
  return clip::hand_clip_answer(layout, c->state->frame, x, y, qm::gtk::kSpaces.content_flipped);
}

bool qm_preview_selection_highlight(qm_webview webview, const char* expected, const char* ticket, double x, double y,
                                    double width, double height) {
  if (!qm_app_on_main_thread() || expected == nullptr || ticket == nullptr) return false;
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  if (entry == nullptr) return false;
  QuillmereFrameClip* c = qm::gtk::shown_clip(entry->view);
  if (c == nullptr) return false;
  const char* current = webkit_web_view_get_uri(entry->view);
  if (current == nullptr || std::strcmp(current, expected) != 0) return false;
  // CSS pixels of the page to clip points: the page is zoomed into the viewport, which lies at
  // `page` in the clip.
  qm::gtk::FrameState& s = *c->state;
  const qm_rect rect = clip::page_to_clip(qm_rect{x, y, width, height}, s.page,
                                          webkit_web_view_get_zoom_level(entry->view), qm::gtk::kSpaces.clip_flipped);
  if (!clip::overlaps(rect, qm_rect{0, 0, s.frame.width, s.frame.height})) return false;
  s.borders.clear();
  s.borders.push_back({ticket, rect, qm::gtk::accent_colour(GTK_WIDGET(c))});
  gtk_widget_queue_draw(GTK_WIDGET(c));
  return true;
}

void qm_preview_selection_clear(qm_webview webview, const char* ticket) {
  if (!qm_app_on_main_thread()) return;
  QuillmereFrameClip* c = qm::gtk::clip_of(webview);
  if (c == nullptr) return;
  const std::size_t removed = std::erase_if(c->state->borders, [&](const qm::gtk::FrameState::Border& b) {
    return ticket == nullptr || b.ticket == ticket;
  });
  if (removed > 0) gtk_widget_queue_draw(GTK_WIDGET(c));
}

}  // extern "C"

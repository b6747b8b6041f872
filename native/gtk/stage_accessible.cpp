#include "gtk/stage_accessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qm/stage_accessibility.h"
#include "support/json.h"

namespace qm::gtk::stage_accessible {
namespace {

constexpr const char* kStageKey = "qm-stage-accessible-stage";
// Directions in the order of the actions, and the words the stage takes for them.
constexpr std::array<const char*, 4> kDirections = {"Left", "Right", "Up", "Down"};
constexpr std::array<const char*, 4> kWords = {"left", "right", "up", "down"};
constexpr const char* kPress = "press";

struct Camera {
  double scale = 1.0;
  double x = 0.0;
  double y = 0.0;
};

// One element of the tree: an island, a drawing or a handle.
struct Element {
  GWeakRef view;                    // the canvas view, held weakly: an element may outlive it
  double x = 0, y = 0, width = 0, height = 0;  // world rectangle
  Camera camera;
  bool pressable = false;           // a drawing: press selects it
  bool selected = false;
  const char* kind = nullptr;       // "Move", "Resize", "Move point" or none
  json::Object message;             // the drawing's base message, with "handle" for a handle
  std::vector<AtkObject*> children;  // owned references
  int index = 0;                    // in its parent
  std::array<std::string, 4> action_names;
};

}  // namespace
}  // namespace qm::gtk::stage_accessible

namespace sa = qm::gtk::stage_accessible;

// An island, drawing or handle element.
struct QmStageElement {
  AtkObject parent;
  sa::Element* state;
};
struct QmStageElementClass {
  AtkObjectClass parent_class;
};

// The canvas view's accessible.
struct QmStageCanvas {
  GtkWidgetAccessible parent;
  std::vector<AtkObject*>* islands;  // owned references, until the next query
};
struct QmStageCanvasClass {
  GtkWidgetAccessibleClass parent_class;
};

static void qm_stage_element_component_init(AtkComponentIface* iface);
static void qm_stage_element_action_init(AtkActionIface* iface);

G_DEFINE_TYPE_WITH_CODE(QmStageElement, qm_stage_element, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, qm_stage_element_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, qm_stage_element_action_init))
G_DEFINE_TYPE(QmStageCanvas, qm_stage_canvas, GTK_TYPE_WIDGET_ACCESSIBLE)

namespace qm::gtk::stage_accessible {
namespace {

Element& state(AtkObject* o) { return *reinterpret_cast<QmStageElement*>(o)->state; }

double number(const json::Object& o, std::string_view key) {
  const json::Value* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return 0.0;
  return v->to_number<double>();
}

const json::Object* object(const json::Object& o, std::string_view key) {
  const json::Value* v = o.if_contains(key);
  return v != nullptr && v->is_object() ? &v->get_object() : nullptr;
}

const json::Array* array(const json::Object& o, std::string_view key) {
  const json::Value* v = o.if_contains(key);
  return v != nullptr && v->is_array() ? &v->get_array() : nullptr;
}

std::string text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The view's widget while it lives, with a reference the caller gives back.
GtkWidget* live_view(Element& e) { return static_cast<GtkWidget*>(g_weak_ref_get(&e.view)); }

// The element's frame in the view's own pixels: the world rectangle through the camera, at least
// one pixel each way, clipped to the view (empty outside it).
GdkRectangle view_frame(const Element& e, GtkWidget* view) {
  const double s = e.camera.scale;
  const double w = std::max(e.width * s, 1.0);
  const double h = std::max(e.height * s, 1.0);
  const double x0 = e.x * s + e.camera.x;
  const double y0 = e.y * s + e.camera.y;
  GtkAllocation a{};
  gtk_widget_get_allocation(view, &a);
  const double left = std::max(x0, 0.0);
  const double top = std::max(y0, 0.0);
  const double right = std::min(x0 + w, static_cast<double>(a.width));
  const double bottom = std::min(y0 + h, static_cast<double>(a.height));
  if (!(right > left && bottom > top)) return GdkRectangle{0, 0, 0, 0};
  const int ix = static_cast<int>(std::floor(left));
  const int iy = static_cast<int>(std::floor(top));
  return GdkRectangle{ix, iy, std::max(static_cast<int>(std::ceil(right)) - ix, 1),
                      std::max(static_cast<int>(std::ceil(bottom)) - iy, 1)};
}

bool usable(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  return top != view && GTK_IS_WINDOW(top) && gtk_widget_is_visible(view);
}

// Sends one action of the element to the stage; true when the stage did something.
bool perform(Element& e, const char* word) {
  GtkWidget* view = live_view(e);
  if (view == nullptr) return false;
  qm_stage* stage = attached(view);
  bool done = false;
  if (usable(view) && stage != nullptr) {
    json::Object message = e.message;
    message["action"] = json::String(word);
    done = qm_stage_accessibility_action(stage, json::write(message).c_str());
    // What the element shows changed: its selection, or its place once the page answers.
    if (done) g_signal_emit_by_name(gtk_widget_get_accessible(view), "visible-data-changed");
  }
  g_object_unref(view);
  return done;
}

AtkObject* element(AtkRole role, const std::string& name, AtkObject* parent, int index, GtkWidget* view,
                   const json::Object& bounds, const Camera& camera) {
  auto* o = static_cast<AtkObject*>(g_object_new(qm_stage_element_get_type(), nullptr));
  Element& e = state(o);
  g_weak_ref_set(&e.view, view);
  e.x = number(bounds, "x");
  e.y = number(bounds, "y");
  e.width = number(bounds, "width");
  e.height = number(bounds, "height");
  e.camera = camera;
  e.index = index;
  atk_object_set_role(o, role);
  atk_object_set_name(o, name.c_str());
  atk_object_set_parent(o, parent);
  return o;
}

void set_kind(Element& e, const char* kind) {
  e.kind = kind;
  for (std::size_t i = 0; i < kDirections.size(); ++i) e.action_names[i] = std::string(kind) + " " + kDirections[i];
}

// The islands of the stage's current document, below the canvas accessible.
std::vector<AtkObject*> build(AtkObject* canvas, GtkWidget* view) {
  std::vector<AtkObject*> out;
  qm_stage* stage = attached(view);
  if (stage == nullptr || !gtk_widget_is_visible(view)) return out;
  char* raw = qm_stage_accessibility(stage);
  if (raw == nullptr) return out;
  const std::string copy(raw);
  qm_stage_free_accessibility(raw);
  const auto parsed = json::read(copy);
  if (!parsed || !parsed->is_object()) return out;
  const json::Object& document = parsed->get_object();
  const json::Object* camera_object = object(document, "camera");
  const json::Array* islands = array(document, "islands");
  if (camera_object == nullptr || islands == nullptr) return out;
  const Camera camera{number(*camera_object, "scale"), number(*camera_object, "x"), number(*camera_object, "y")};
  json::Object base;
  base["sessionId"] = json::String(text(document, "sessionId"));
  base["revision"] = json::String(text(document, "revision"));
  const json::Object none;
  for (const json::Value& iv : *islands) {
    if (!iv.is_object()) continue;
    const json::Object& island = iv.get_object();
    const json::Object* bounds = object(island, "bounds");
    AtkObject* io = element(ATK_ROLE_PANEL, text(island, "label"), canvas, static_cast<int>(out.size()), view,
                            bounds ? *bounds : none, camera);
    const json::Array* drawings = array(island, "drawings");
    for (const json::Value& dv : drawings ? *drawings : json::Array{}) {
      if (!dv.is_object()) continue;
      const json::Object& drawing = dv.get_object();
      const json::Object* db = object(drawing, "bounds");
      AtkObject* d = element(ATK_ROLE_PUSH_BUTTON, text(drawing, "label"), io,
                             static_cast<int>(state(io).children.size()), view, db ? *db : none, camera);
      Element& de = state(d);
      const json::Object* identifier = object(drawing, "identifier");
      if (identifier != nullptr) atk_object_set_accessible_id(d, text(*identifier, "drawingId").c_str());
      de.pressable = true;
      const json::Value* selected = drawing.if_contains("selected");
      de.selected = selected != nullptr && selected->is_bool() && selected->get_bool();
      de.message = base;
      de.message["selection"] = identifier ? json::Value(*identifier) : json::Value(nullptr);
      if (de.selected) set_kind(de, "Move");
      const json::Array* handles = array(drawing, "handles");
      for (const json::Value& hv : handles ? *handles : json::Array{}) {
        if (!hv.is_object()) continue;
        const json::Object& handle = hv.get_object();
        const json::Object* hb = object(handle, "bounds");
        AtkObject* h = element(ATK_ROLE_PANEL, text(handle, "label"), d, static_cast<int>(de.children.size()), view,
                               hb ? *hb : none, camera);
        Element& he = state(h);
        he.message = de.message;
        const double n = number(handle, "handle");
        he.message["handle"] = static_cast<std::uint64_t>(n);
        set_kind(he, n < 4 ? "Resize" : "Move point");
        de.children.push_back(h);
      }
      state(io).children.push_back(d);
    }
    out.push_back(io);
  }
  return out;
}

// Gives up a list of elements, each one's children first: ATK's link from a child to its parent is
// a reference, which goes only when the child does.
void release_all(std::vector<AtkObject*>& objects) {
  for (AtkObject* o : objects) {
    release_all(state(o).children);
    g_object_unref(o);
  }
  objects.clear();
}

QmStageCanvas* as_canvas(AtkObject* o) { return reinterpret_cast<QmStageCanvas*>(o); }

void rebuild(AtkObject* canvas) {
  std::vector<AtkObject*>& islands = *as_canvas(canvas)->islands;
  release_all(islands);
  GtkWidget* view = gtk_accessible_get_widget(GTK_ACCESSIBLE(canvas));
  if (view != nullptr) islands = build(canvas, view);
}

}  // namespace

GType canvas_accessible_type() { return qm_stage_canvas_get_type(); }

void install(GtkWidgetClass* view_class) {
  gtk_widget_class_set_accessible_type(view_class, canvas_accessible_type());
  gtk_widget_class_set_accessible_role(view_class, ATK_ROLE_PANEL);
}

void attach(GtkWidget* view, qm_stage* stage) {
  if (view != nullptr) g_object_set_data(G_OBJECT(view), kStageKey, stage);
}

qm_stage* attached(GtkWidget* view) {
  return view == nullptr ? nullptr : static_cast<qm_stage*>(g_object_get_data(G_OBJECT(view), kStageKey));
}

bool tab(GtkWidget* view, bool backwards) {
  qm_stage* stage = attached(view);
  if (stage == nullptr) return false;
  if (qm_stage_focus_next(stage, backwards)) {
    g_signal_emit_by_name(gtk_widget_get_accessible(view), "visible-data-changed");
    return true;
  }
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (top == view || !GTK_IS_WINDOW(top)) return false;
  // GTK moves on from the current focus widget, the canvas.
  return gtk_widget_child_focus(top, backwards ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD) != FALSE;
}

}  // namespace qm::gtk::stage_accessible

// --- the element type ---

static void qm_stage_element_init(QmStageElement* self) {
  self->state = new sa::Element();
  g_weak_ref_init(&self->state->view, nullptr);
}

static void qm_stage_element_finalize(GObject* object) {
  auto* self = reinterpret_cast<QmStageElement*>(object);
  sa::release_all(self->state->children);
  g_weak_ref_clear(&self->state->view);
  delete self->state;
  G_OBJECT_CLASS(qm_stage_element_parent_class)->finalize(object);
}

static gint qm_stage_element_n_children(AtkObject* o) { return static_cast<gint>(sa::state(o).children.size()); }

static AtkObject* qm_stage_element_ref_child(AtkObject* o, gint i) {
  const auto& children = sa::state(o).children;
  if (i < 0 || static_cast<std::size_t>(i) >= children.size()) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(children[static_cast<std::size_t>(i)]));
}

static gint qm_stage_element_index_in_parent(AtkObject* o) { return sa::state(o).index; }

static AtkStateSet* qm_stage_element_ref_state_set(AtkObject* o) {
  AtkStateSet* set = atk_state_set_new();
  sa::Element& e = sa::state(o);
  atk_state_set_add_state(set, ATK_STATE_ENABLED);
  atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  if (GtkWidget* view = sa::live_view(e)) {
    const GdkRectangle r = sa::view_frame(e, view);
    if (r.width > 0 && gtk_widget_get_mapped(view)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
    g_object_unref(view);
  }
  if (e.pressable) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (e.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  return set;
}

static void qm_stage_element_class_init(QmStageElementClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qm_stage_element_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = qm_stage_element_n_children;
  atk->ref_child = qm_stage_element_ref_child;
  atk->get_index_in_parent = qm_stage_element_index_in_parent;
  atk->ref_state_set = qm_stage_element_ref_state_set;
}

static void qm_stage_element_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                     AtkCoordType coords) {
  *x = *y = *width = *height = 0;
  sa::Element& e = sa::state(ATK_OBJECT(component));
  GtkWidget* view = sa::live_view(e);
  if (view == nullptr) return;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GdkRectangle r = sa::view_frame(e, view);
  gint tx = 0;
  gint ty = 0;
  if (r.width > 0 && gtk_widget_translate_coordinates(view, top, r.x, r.y, &tx, &ty)) {
    if (coords == ATK_XY_SCREEN && gtk_widget_get_window(top) != nullptr) {
      gint ox = 0;
      gint oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
      tx += ox;
      ty += oy;
    }
    *x = tx;
    *y = ty;
    *width = r.width;
    *height = r.height;
  }
  g_object_unref(view);
}

static void qm_stage_element_component_init(AtkComponentIface* iface) { iface->get_extents = qm_stage_element_extents; }

static gint qm_stage_element_n_actions(AtkAction* action) {
  const sa::Element& e = sa::state(ATK_OBJECT(action));
  return (e.pressable ? 1 : 0) + (e.kind != nullptr ? static_cast<gint>(sa::kDirections.size()) : 0);
}

// The direction index of action i, or -1 for press (and for none).
static int direction_of(const sa::Element& e, gint i) {
  const int first = e.pressable ? 1 : 0;
  if (e.kind == nullptr || i < first || i >= first + static_cast<int>(sa::kDirections.size())) return -1;
  return i - first;
}

static const gchar* qm_stage_element_action_name(AtkAction* action, gint i) {
  const sa::Element& e = sa::state(ATK_OBJECT(action));
  if (e.pressable && i == 0) return sa::kPress;
  const int d = direction_of(e, i);
  return d < 0 ? nullptr : e.action_names[static_cast<std::size_t>(d)].c_str();
}

static gboolean qm_stage_element_do_action(AtkAction* action, gint i) {
  sa::Element& e = sa::state(ATK_OBJECT(action));
  if (e.pressable && i == 0) return sa::perform(e, "select");
  const int d = direction_of(e, i);
  return d >= 0 && sa::perform(e, sa::kWords[static_cast<std::size_t>(d)]);
}

static void qm_stage_element_action_init(AtkActionIface* iface) {
  iface->get_n_actions = qm_stage_element_n_actions;
  iface->get_name = qm_stage_element_action_name;
  iface->do_action = qm_stage_element_do_action;
}

// --- the canvas type ---

static void qm_stage_canvas_init(QmStageCanvas* self) { self->islands = new std::vector<AtkObject*>(); }

static void qm_stage_canvas_finalize(GObject* object) {
  auto* self = reinterpret_cast<QmStageCanvas*>(object);
  sa::release_all(*self->islands);
  delete self->islands;
  G_OBJECT_CLASS(qm_stage_canvas_parent_class)->finalize(object);
}

static void qm_stage_canvas_initialize(AtkObject* o, gpointer data) {
  ATK_OBJECT_CLASS(qm_stage_canvas_parent_class)->initialize(o, data);
  atk_object_set_role(o, ATK_ROLE_PANEL);
  atk_object_set_name(o, sa::kCanvasLabel);
}

// Every query of the children reads a fresh document; the elements live until the next one.
static gint qm_stage_canvas_n_children(AtkObject* o) {
  sa::rebuild(o);
  return static_cast<gint>(sa::as_canvas(o)->islands->size());
}

static AtkObject* qm_stage_canvas_ref_child(AtkObject* o, gint i) {
  auto& islands = *sa::as_canvas(o)->islands;
  if (islands.empty()) sa::rebuild(o);
  if (i < 0 || static_cast<std::size_t>(i) >= islands.size()) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(islands[static_cast<std::size_t>(i)]));
}

static void qm_stage_canvas_class_init(QmStageCanvasClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qm_stage_canvas_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = qm_stage_canvas_initialize;
  atk->get_n_children = qm_stage_canvas_n_children;
  atk->ref_child = qm_stage_canvas_ref_child;
}

#include "gtk/stage_accessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qm/stage_accessibility.h"
#include "support/json.h"

namespace qm::gtk::stage_accessible {
namespace {

constexpr const char* kStageKey = "qm-stage-accessible-stage";
// The canvas's accessible, kept on its view while it is the view's: found without making one.
constexpr const char* kAccessibleKey = "qm-stage-accessible";
// Directions in the order of the actions, and the words the stage takes for them.
constexpr std::array<const char*, 4> kDirections = {"Left", "Right", "Up", "Down"};
constexpr std::array<const char*, 4> kWords = {"left", "right", "up", "down"};
constexpr const char* kPress = "press";

struct Camera {
  double scale = 1.0;
  double x = 0.0;
  double y = 0.0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// One element as the stage's document gives it.
struct Entry {
  std::string key;  // what keeps it the same element: an island's place, a drawing's identifier, a handle's number
  AtkRole role = ATK_ROLE_PANEL;
  std::string label;
  Rect bounds;  // world rectangle
  std::string id;  // a drawing's drawingId
  bool pressable = false;  // a drawing: press selects it
  bool selected = false;
  const char* kind = nullptr;  // "Move", "Resize", "Move point" or none
  json::Object message;  // the drawing's base message, with "handle" for a handle
  std::vector<Entry> children;
};

struct Document {
  Camera camera;
  std::vector<Entry> islands;
};

// Everything the tree depends on, cheap to read on every frame: while it stays the same, so does
// the tree.
struct Stamp {
  qm_stage* stage = nullptr;
  std::uint64_t scene_version = 0;
  std::uint64_t selection_version = 0;
  float scale = 0, camera_x = 0, camera_y = 0;
  bool visible = false, mapped = false, focus = false;
  int x = 0, y = 0, width = 0, height = 0;  // the view in its toplevel
  bool operator==(const Stamp&) const = default;
};

// One element of the tree: an island, a drawing or a handle.
struct Element {
  GWeakRef view;  // the canvas view, held weakly: an element may outlive it
  std::string key;
  Rect bounds;
  Camera camera;
  bool pressable = false;
  bool selected = false;
  bool defunct = false;  // taken out of the tree
  const char* kind = nullptr;
  json::Object message;
  std::vector<AtkObject*> children;  // owned references
  int index = 0;                     // in its parent
  std::array<std::string, 4> action_names;
  // As last announced.
  GdkRectangle frame{};  // toplevel coordinates; empty outside the view
  bool showing = false;
  bool focused = false;
};

// The canvas accessible's own state.
struct Tree {
  std::vector<AtkObject*> islands;  // owned references
  std::optional<Stamp> synced;      // what the islands were last brought up to date with
  bool syncing = false;
  GtkWidget* watched = nullptr;  // the view whose frame clock brings the tree up to date
  guint tick = 0;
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
  sa::Tree* tree;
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
Tree& tree(AtkObject* canvas) { return *reinterpret_cast<QmStageCanvas*>(canvas)->tree; }
bool is_canvas(AtkObject* o) { return G_TYPE_CHECK_INSTANCE_TYPE(o, qm_stage_canvas_get_type()); }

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

Rect rect(const json::Object& o, std::string_view key) {
  const json::Object* r = object(o, key);
  if (r == nullptr) return Rect{};
  return Rect{number(*r, "x"), number(*r, "y"), number(*r, "width"), number(*r, "height")};
}

// The view's widget while it lives, with a reference the caller gives back.
GtkWidget* live_view(Element& e) { return static_cast<GtkWidget*>(g_weak_ref_get(&e.view)); }

// The element's frame in the view's own pixels: the world rectangle through the camera, at least
// one pixel each way, clipped to the view (empty outside it).
GdkRectangle view_frame(const Element& e, GtkWidget* view) {
  const double s = e.camera.scale;
  const double w = std::max(e.bounds.width * s, 1.0);
  const double h = std::max(e.bounds.height * s, 1.0);
  const double x0 = e.bounds.x * s + e.camera.x;
  const double y0 = e.bounds.y * s + e.camera.y;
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

// The same frame in its toplevel's coordinates (ATK's window coordinates); empty when it is not
// on the view.
GdkRectangle window_frame(const Element& e, GtkWidget* view) {
  const GdkRectangle r = view_frame(e, view);
  gint x = 0;
  gint y = 0;
  if (r.width <= 0 || !gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), r.x, r.y, &x, &y)) {
    return GdkRectangle{0, 0, 0, 0};
  }
  return GdkRectangle{x, y, r.width, r.height};
}

bool usable(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  return top != view && GTK_IS_WINDOW(top) && gtk_widget_is_visible(view);
}

// The view's canvas accessible, when GTK has made it.
AtkObject* canvas_accessible(GtkWidget* view) {
  return view == nullptr ? nullptr : static_cast<AtkObject*>(g_object_get_data(G_OBJECT(view), kAccessibleKey));
}

// --- reading the document ---

void set_kind(Element& e, const char* kind) {
  e.kind = kind;
  for (std::size_t i = 0; i < kDirections.size(); ++i) {
    e.action_names[i] = kind != nullptr ? std::string(kind) + " " + kDirections[i] : std::string();
  }
}

Entry handle_entry(const json::Object& handle, const json::Object& drawing_message) {
  Entry h;
  const double n = number(handle, "handle");
  h.key = std::to_string(static_cast<std::uint64_t>(n));
  h.label = text(handle, "label");
  h.bounds = rect(handle, "bounds");
  h.message = drawing_message;
  h.message["handle"] = static_cast<std::uint64_t>(n);
  h.kind = n < 4 ? "Resize" : "Move point";
  return h;
}

Entry drawing_entry(const json::Object& drawing, const json::Object& base) {
  Entry d;
  d.role = ATK_ROLE_PUSH_BUTTON;
  d.label = text(drawing, "label");
  d.bounds = rect(drawing, "bounds");
  d.pressable = true;
  const json::Value* selected = drawing.if_contains("selected");
  d.selected = selected != nullptr && selected->is_bool() && selected->get_bool();
  d.kind = d.selected ? "Move" : nullptr;
  d.message = base;
  const json::Object* identifier = object(drawing, "identifier");
  d.message["selection"] = identifier != nullptr ? json::Value(*identifier) : json::Value(nullptr);
  if (identifier != nullptr) {
    d.id = text(*identifier, "drawingId");
    d.key = json::write(*identifier, json::KeyOrder::Sorted);
  }
  const json::Array* handles = array(drawing, "handles");
  for (const json::Value& hv : handles != nullptr ? *handles : json::Array{}) {
    if (hv.is_object()) d.children.push_back(handle_entry(hv.get_object(), d.message));
  }
  return d;
}

// The stage's current document; no islands for a view without stage or hidden.
Document read_document(GtkWidget* view) {
  Document out;
  qm_stage* stage = view != nullptr ? attached(view) : nullptr;
  if (stage == nullptr || !gtk_widget_is_visible(view)) return out;
  char* raw = qm_stage_accessibility(stage);
  if (raw == nullptr) return out;
  const std::string copy(raw);
  qm_stage_free_accessibility(raw);
  const auto parsed = json::read(copy);
  if (!parsed || !parsed->is_object()) return out;
  const json::Object& document = parsed->get_object();
  const json::Object* camera = object(document, "camera");
  const json::Array* islands = array(document, "islands");
  if (camera == nullptr || islands == nullptr) return out;
  out.camera = Camera{number(*camera, "scale"), number(*camera, "x"), number(*camera, "y")};
  json::Object base;
  base["sessionId"] = json::String(text(document, "sessionId"));
  base["revision"] = json::String(text(document, "revision"));
  for (const json::Value& iv : *islands) {
    if (!iv.is_object()) continue;
    const json::Object& island = iv.get_object();
    Entry entry;
    entry.key = std::to_string(out.islands.size());
    entry.label = text(island, "label");
    entry.bounds = rect(island, "bounds");
    const json::Array* drawings = array(island, "drawings");
    for (const json::Value& dv : drawings != nullptr ? *drawings : json::Array{}) {
      if (dv.is_object()) entry.children.push_back(drawing_entry(dv.get_object(), base));
    }
    out.islands.push_back(std::move(entry));
  }
  return out;
}

Stamp stamp_of(GtkWidget* view) {
  Stamp s;
  if (view == nullptr) return s;
  s.stage = attached(view);
  s.visible = gtk_widget_is_visible(view);
  s.mapped = gtk_widget_get_mapped(view);
  s.focus = gtk_widget_has_focus(view);
  GtkAllocation a{};
  gtk_widget_get_allocation(view, &a);
  s.width = a.width;
  s.height = a.height;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (top != view) (void)gtk_widget_translate_coordinates(view, top, 0, 0, &s.x, &s.y);
  if (s.stage != nullptr) {
    const StageSnapshot snapshot = qm_stage_snapshot(s.stage);
    s.scene_version = snapshot.scene_version;
    s.selection_version = snapshot.selection_version;
    s.scale = snapshot.scale;
    s.camera_x = snapshot.x;
    s.camera_y = snapshot.y;
    qm_stage_free_snapshot(snapshot.draw_list);
  }
  return s;
}

// --- bringing the tree up to date ---

// One pass over the tree.
struct Pass {
  GtkWidget* view = nullptr;
  Camera camera;
  bool focus = false;  // the view has the keyboard focus
  std::vector<AtkObject*> focused;  // elements that took the focus, announced last (references)
};

void take(Element& e, const Entry& entry, const Camera& camera) {
  e.bounds = entry.bounds;
  e.camera = camera;
  e.pressable = entry.pressable;
  e.selected = entry.selected;
  e.message = entry.message;
  if (entry.kind != e.kind) set_kind(e, entry.kind);
}

// The element's frame, showing and focused states; announced unless the element is new.
void place(AtkObject* o, Pass& p, bool announce) {
  Element& e = state(o);
  const GdkRectangle frame = p.view != nullptr ? window_frame(e, p.view) : GdkRectangle{0, 0, 0, 0};
  const bool showing = frame.width > 0 && p.view != nullptr && gtk_widget_get_mapped(p.view);
  const bool focused = e.selected && p.focus;
  const bool moved = !gdk_rectangle_equal(&frame, &e.frame);
  const bool was_showing = std::exchange(e.showing, showing);
  const bool was_focused = std::exchange(e.focused, focused);
  e.frame = frame;
  if (!announce) return;
  if (moved) {
    AtkRectangle r{frame.x, frame.y, frame.width, frame.height};
    g_signal_emit_by_name(o, "bounds-changed", &r);
  }
  if (showing != was_showing) atk_object_notify_state_change(o, ATK_STATE_SHOWING, showing);
  if (focused && !was_focused) p.focused.push_back(static_cast<AtkObject*>(g_object_ref(o)));
  if (!focused && was_focused) atk_object_notify_state_change(o, ATK_STATE_FOCUSED, FALSE);
}

AtkObject* make(const Entry& entry, AtkObject* parent, int index, Pass& p) {
  auto* o = static_cast<AtkObject*>(g_object_new(qm_stage_element_get_type(), nullptr));
  Element& e = state(o);
  g_weak_ref_set(&e.view, p.view);
  e.key = entry.key;
  e.index = index;
  take(e, entry, p.camera);
  atk_object_set_role(o, entry.role);
  atk_object_set_name(o, entry.label.c_str());
  if (!entry.id.empty()) atk_object_set_accessible_id(o, entry.id.c_str());
  atk_object_set_parent(o, parent);
  for (const Entry& child : entry.children) e.children.push_back(make(child, o, static_cast<int>(e.children.size()), p));
  place(o, p, false);
  if (e.focused) p.focused.push_back(static_cast<AtkObject*>(g_object_ref(o)));
  return o;
}

// Gives up a list of elements, each one's children first: ATK's link from a child to its parent is
// a reference, which goes only when the child does. What an assistive technology still holds is
// marked defunct.
void release_all(std::vector<AtkObject*>& objects) {
  for (AtkObject* o : objects) {
    state(o).defunct = true;
    release_all(state(o).children);
    g_object_unref(o);
  }
  objects.clear();
}

void renumber(std::vector<AtkObject*>& children, std::size_t from) {
  for (std::size_t i = from; i < children.size(); ++i) state(children[i]).index = static_cast<int>(i);
}

void update(AtkObject* o, const Entry& entry, Pass& p);

// Brings a list of children in line with the document's: those that stay are updated in place,
// the others are taken out and the new ones put in, each change announced with its index at the
// time. When the ones that stay come in another order, they all go and come again.
void update_children(AtkObject* parent, std::vector<AtkObject*>& children, const std::vector<Entry>& wanted, Pass& p) {
  std::unordered_map<std::string, std::deque<std::size_t>> by_key;
  for (std::size_t i = 0; i < children.size(); ++i) by_key[state(children[i]).key].push_back(i);
  std::vector<AtkObject*> match(wanted.size(), nullptr);
  std::vector<bool> stays(children.size(), false);
  std::size_t last = 0;
  bool in_order = true;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    auto found = by_key.find(wanted[j].key);
    if (found == by_key.end() || found->second.empty()) continue;
    const std::size_t i = found->second.front();
    found->second.pop_front();
    in_order = in_order && (i >= last);
    last = i;
    match[j] = children[i];
    stays[i] = true;
  }
  if (!in_order) {
    std::fill(stays.begin(), stays.end(), false);
    std::fill(match.begin(), match.end(), nullptr);
  }
  for (std::size_t i = children.size(); i-- > 0;) {
    if (stays[i]) continue;
    AtkObject* gone = children[i];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    renumber(children, i);
    std::vector<AtkObject*> one{gone};
    g_object_ref(gone);  // alive for the signal
    release_all(one);
    g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(i), gone);
    g_object_unref(gone);
  }
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    if (match[j] != nullptr) {
      update(match[j], wanted[j], p);
      continue;
    }
    AtkObject* added = make(wanted[j], parent, static_cast<int>(j), p);
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(j), added);
    renumber(children, j + 1);
    g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(j), added);
  }
}

void update(AtkObject* o, const Entry& entry, Pass& p) {
  Element& e = state(o);
  const char* name = atk_object_get_name(o);
  if (entry.label != (name != nullptr ? name : "")) atk_object_set_name(o, entry.label.c_str());
  const bool was_selected = e.selected;
  take(e, entry, p.camera);
  update_children(o, e.children, entry.children, p);
  place(o, p, true);
  if (e.selected != was_selected) atk_object_notify_state_change(o, ATK_STATE_SELECTED, e.selected);
}

// Brings the canvas's tree in line with the stage and the view, announcing every change; nothing
// when nothing it depends on changed since the last time.
void sync(AtkObject* canvas) {
  Tree& t = tree(canvas);
  if (t.syncing) return;  // asked again by a listener of one of its own signals
  GtkWidget* view = gtk_accessible_get_widget(GTK_ACCESSIBLE(canvas));
  const Stamp now = stamp_of(view);
  if (t.synced && *t.synced == now) return;
  t.synced = now;
  t.syncing = true;
  g_object_ref(canvas);
  Pass p;
  p.view = view;
  p.focus = now.focus;
  Document document = read_document(view);
  p.camera = document.camera;
  update_children(canvas, t.islands, document.islands, p);
  t.syncing = false;
  // The focus moves last, once the tree it moves in is complete.
  for (AtkObject* o : p.focused) {
    if (!state(o).defunct && state(o).focused) atk_object_notify_state_change(o, ATK_STATE_FOCUSED, TRUE);
    g_object_unref(o);
  }
  g_object_unref(canvas);
}

// The canvas an element belongs to (its parents are references, so they live as long as it does).
AtkObject* root_of(AtkObject* o) {
  for (AtkObject* p = atk_object_get_parent(o); p != nullptr; p = atk_object_get_parent(p)) {
    if (is_canvas(p)) return p;
  }
  return nullptr;
}

// Before an element answers a query, the tree is brought up to date, which may take the element
// itself out (it then answers as defunct): it is held for the query's length.
class Current {
 public:
  explicit Current(AtkObject* o) : o_(o) {
    g_object_ref(o_);
    if (AtkObject* canvas = root_of(o_)) sync(canvas);
  }
  ~Current() { g_object_unref(o_); }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

 private:
  AtkObject* o_;
};

void refresh(GtkWidget* view) {
  if (AtkObject* canvas = canvas_accessible(view)) sync(canvas);
}

// Sends one action of the element to the stage; true when the stage did something, which the
// tree then announces.
bool perform(Element& e, const char* word) {
  if (e.defunct) return false;
  GtkWidget* view = live_view(e);
  if (view == nullptr) return false;
  qm_stage* stage = attached(view);
  bool done = false;
  if (usable(view) && stage != nullptr) {
    json::Object message = e.message;
    message["action"] = json::String(word);
    done = qm_stage_accessibility_action(stage, json::write(message).c_str());
    if (done) refresh(view);
  }
  g_object_unref(view);
  return done;
}

gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer canvas) {
  sync(static_cast<AtkObject*>(canvas));
  return G_SOURCE_CONTINUE;
}

}  // namespace

GType canvas_accessible_type() { return qm_stage_canvas_get_type(); }

void install(GtkWidgetClass* view_class) {
  gtk_widget_class_set_accessible_type(view_class, canvas_accessible_type());
  gtk_widget_class_set_accessible_role(view_class, ATK_ROLE_PANEL);
}

void attach(GtkWidget* view, qm_stage* stage) {
  if (view == nullptr) return;
  g_object_set_data(G_OBJECT(view), kStageKey, stage);
  refresh(view);
}

qm_stage* attached(GtkWidget* view) {
  return view == nullptr ? nullptr : static_cast<qm_stage*>(g_object_get_data(G_OBJECT(view), kStageKey));
}

bool tab(GtkWidget* view, bool backwards) {
  qm_stage* stage = attached(view);
  if (stage == nullptr) return false;
  bool used = qm_stage_focus_next(stage, backwards);
  if (!used) {
    // GTK moves on from the current focus widget, the canvas.
    GtkWidget* top = gtk_widget_get_toplevel(view);
    used = top != view && GTK_IS_WINDOW(top) &&
           gtk_widget_child_focus(top, backwards ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD) != FALSE;
  }
  refresh(view);
  return used;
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

static gint qm_stage_element_n_children(AtkObject* o) {
  const sa::Current current(o);
  return static_cast<gint>(sa::state(o).children.size());
}

static AtkObject* qm_stage_element_ref_child(AtkObject* o, gint i) {
  const sa::Current current(o);
  const auto& children = sa::state(o).children;
  if (i < 0 || static_cast<std::size_t>(i) >= children.size()) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(children[static_cast<std::size_t>(i)]));
}

static gint qm_stage_element_index_in_parent(AtkObject* o) {
  const sa::Current current(o);
  return sa::state(o).defunct ? -1 : sa::state(o).index;
}

static AtkStateSet* qm_stage_element_ref_state_set(AtkObject* o) {
  const sa::Current current(o);
  AtkStateSet* set = atk_state_set_new();
  const sa::Element& e = sa::state(o);
  if (e.defunct) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  atk_state_set_add_state(set, ATK_STATE_ENABLED);
  atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  if (e.showing) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (e.pressable) {
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  }
  if (e.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  if (e.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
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
  AtkObject* o = ATK_OBJECT(component);
  const sa::Current current(o);
  sa::Element& e = sa::state(o);
  GtkWidget* view = e.defunct ? nullptr : sa::live_view(e);
  if (view == nullptr) return;
  GdkRectangle r = sa::window_frame(e, view);
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (r.width > 0) {
    if (coords == ATK_XY_SCREEN && gtk_widget_get_window(top) != nullptr) {
      gint ox = 0;
      gint oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
      r.x += ox;
      r.y += oy;
    }
    *x = r.x;
    *y = r.y;
    *width = r.width;
    *height = r.height;
  }
  g_object_unref(view);
}

static void qm_stage_element_component_init(AtkComponentIface* iface) { iface->get_extents = qm_stage_element_extents; }

static gint qm_stage_element_n_actions(AtkAction* action) {
  const sa::Element& e = sa::state(ATK_OBJECT(action));
  if (e.defunct) return 0;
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
  if (e.defunct) return nullptr;
  if (e.pressable && i == 0) return sa::kPress;
  const int d = direction_of(e, i);
  return d < 0 ? nullptr : e.action_names[static_cast<std::size_t>(d)].c_str();
}

static gboolean qm_stage_element_do_action(AtkAction* action, gint i) {
  AtkObject* o = ATK_OBJECT(action);
  // Held: the action's announcement may take the element out of the tree.
  g_object_ref(o);
  sa::Element& e = sa::state(o);
  bool done = false;
  if (e.pressable && i == 0) {
    done = sa::perform(e, "select");
  } else if (const int d = direction_of(e, i); d >= 0) {
    done = sa::perform(e, sa::kWords[static_cast<std::size_t>(d)]);
  }
  g_object_unref(o);
  return done ? TRUE : FALSE;
}

static void qm_stage_element_action_init(AtkActionIface* iface) {
  iface->get_n_actions = qm_stage_element_n_actions;
  iface->get_name = qm_stage_element_action_name;
  iface->do_action = qm_stage_element_do_action;
}

// --- the canvas type ---

static void qm_stage_canvas_init(QmStageCanvas* self) { self->tree = new sa::Tree(); }

static void qm_stage_canvas_finalize(GObject* object) {
  auto* self = reinterpret_cast<QmStageCanvas*>(object);
  sa::release_all(self->tree->islands);
  delete self->tree;
  G_OBJECT_CLASS(qm_stage_canvas_parent_class)->finalize(object);
}

static void qm_stage_canvas_initialize(AtkObject* o, gpointer data) {
  ATK_OBJECT_CLASS(qm_stage_canvas_parent_class)->initialize(o, data);
  atk_object_set_role(o, ATK_ROLE_PANEL);
  atk_object_set_name(o, sa::kCanvasLabel);
}

// The view's frame clock keeps the tree up to date while the accessible is the view's.
static void qm_stage_canvas_widget_set(GtkAccessible* accessible) {
  GtkAccessibleClass* parent = GTK_ACCESSIBLE_CLASS(qm_stage_canvas_parent_class);
  if (parent->widget_set != nullptr) parent->widget_set(accessible);
  GtkWidget* view = gtk_accessible_get_widget(accessible);
  sa::Tree& t = sa::tree(ATK_OBJECT(accessible));
  t.watched = view;
  t.synced.reset();
  g_object_set_data(G_OBJECT(view), sa::kAccessibleKey, accessible);
  t.tick = gtk_widget_add_tick_callback(view, sa::on_tick, accessible, nullptr);
}

// The view goes: so does the tree, which would otherwise keep the accessible alive (each element
// holds its parent).
static void qm_stage_canvas_widget_unset(GtkAccessible* accessible) {
  sa::Tree& t = sa::tree(ATK_OBJECT(accessible));
  if (t.watched != nullptr) {
    gtk_widget_remove_tick_callback(t.watched, t.tick);
    if (g_object_get_data(G_OBJECT(t.watched), sa::kAccessibleKey) == accessible) {
      g_object_set_data(G_OBJECT(t.watched), sa::kAccessibleKey, nullptr);
    }
  }
  t.watched = nullptr;
  t.tick = 0;
  t.synced.reset();
  sa::release_all(t.islands);
  GtkAccessibleClass* parent = GTK_ACCESSIBLE_CLASS(qm_stage_canvas_parent_class);
  if (parent->widget_unset != nullptr) parent->widget_unset(accessible);
}

// Every query of the children reflects the current document.
static gint qm_stage_canvas_n_children(AtkObject* o) {
  sa::sync(o);
  return static_cast<gint>(sa::tree(o).islands.size());
}

static AtkObject* qm_stage_canvas_ref_child(AtkObject* o, gint i) {
  sa::sync(o);
  const auto& islands = sa::tree(o).islands;
  if (i < 0 || static_cast<std::size_t>(i) >= islands.size()) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(islands[static_cast<std::size_t>(i)]));
}

static void qm_stage_canvas_class_init(QmStageCanvasClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qm_stage_canvas_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = qm_stage_canvas_initialize;
  atk->get_n_children = qm_stage_canvas_n_children;
  atk->ref_child = qm_stage_canvas_ref_child;
  GtkAccessibleClass* accessible = GTK_ACCESSIBLE_CLASS(klass);
  accessible->widget_set = qm_stage_canvas_widget_set;
  accessible->widget_unset = qm_stage_canvas_widget_unset;
}

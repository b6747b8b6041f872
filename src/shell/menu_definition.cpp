// The menu definition built into the executable, and the readers of the definition and of the
// page's menu state. The page keeps its own copy of the definition; both list the same ids.
#include <stdexcept>

#include "shell/menu.h"
#include "support/wire.h"

namespace qm::shell::menu {

// A JSON document inside a raw string, so "CmdOrCtrl+\\" is JSON's escape for a single backslash;
// the "&" in labels is doubled later by the menu builder, and the order values 0 to 9 set the
// Project submenu's order.
const std::string_view kDefinitionText = R"json({
  "actions": {
    "new-project": {"label": "New project…", "accelerator": "CmdOrCtrl+N"},
    "open-project": {"label": "Open existing project…", "accelerator": "CmdOrCtrl+O"},
    "settings": {"label": "Settings…", "accelerator": "CmdOrCtrl+,"},
    "projects": {"label": "Projects", "accelerator": "CmdOrCtrl+Shift+P"},
    "toggle-sidebar": {"label": "Toggle sidebar", "accelerator": "CmdOrCtrl+\\"},
    "reload-plotweave": {"label": "Reload Plotweave", "accelerator": "CmdOrCtrl+R"},
    "integrations": {"label": "Integrations", "accelerator": null},
    "mcp": {"label": "MCP", "accelerator": null},
    "diagnose": {"label": "Diagnose", "accelerator": null},
    "docs": {"label": "Quillmere documentation", "accelerator": null}
  },
  "project": {
    "project": {"label": "Project overview", "order": 0},
    "view-site": {"label": "View site", "order": 1},
    "plotweave": {"label": "Plotweave", "order": 2},
    "collections": {"label": "Collections", "order": 3},
    "catalogue": {"label": "Catalogue & Components", "order": 4},
    "islands": {"label": "Islands", "order": 5},
    "brand-guide": {"label": "Brand Guide", "order": 6},
    "git": {"label": "Git", "order": 7},
    "skills-tools": {"label": "Skills & Tools", "order": 8},
    "cms-export": {"label": "Export to CMS", "order": 9}
  }
}
)json";

namespace {

// A missing key and a non-object value both give null, so parse_definition reports either case
// with the same message.
const json::Object* object_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

std::optional<Action> read_action(const json::Value& v) {
  const json::Object* o = v.if_object();
  if (!o) return std::nullopt;
  const auto label = wire::string(o->if_contains("label"));
  // An accelerator that is neither a string nor null fails the action; the inner optional is empty
  // for null, which leaves the item without an accelerator.
  const auto accelerator = wire::nullable<std::string>(o->if_contains("accelerator"), wire::string);
  if (!label || !accelerator) return std::nullopt;
  return Action{*label, *accelerator};
}

std::optional<ProjectSection> read_section(const json::Value& v) {
  const json::Object* o = v.if_object();
  if (!o) return std::nullopt;
  const auto label = wire::string(o->if_contains("label"));
  const auto order = wire::uint64(o->if_contains("order"));
  // A section is rejected when its label or its order cannot be read.
  if (!label || !order) return std::nullopt;
  return ProjectSection{*label, *order};
}

template <class T, class Read>
Result<std::map<std::string, T, std::less<>>> read_map(const json::Object& o, std::string_view what, Read read) {
  std::map<std::string, T, std::less<>> out;
  for (const auto& kv : o) {
    auto entry = read(kv.value());
    // The message names the kind and the key, for example "invalid action `mcp`"; the first bad
    // entry stops the read.
    if (!entry) return fail("invalid " + std::string(what) + " `" + std::string(kv.key()) + "`");
    out.emplace(std::string(kv.key()), std::move(*entry));
  }
  return out;
}

}  // namespace

Result<Definition> parse_definition(std::string_view text) {
  auto document = json::read(text);
  if (!document) return fail(document.error());
  const json::Object* root = document->if_object();
  if (!root) return fail(std::string("the definition is not an object"));
  const json::Object* actions = object_member(*root, "actions");
  const json::Object* project = object_member(*root, "project");
  if (!actions || !project) return fail(std::string("the definition needs the objects \"actions\" and \"project\""));
  Definition out;
  // Actions are read before sections, so when both are bad only the action's error is reported.
  auto a = read_map<Action>(*actions, "action", read_action);
  if (!a) return fail(a.error());
  auto p = read_map<ProjectSection>(*project, "project section", read_section);
  if (!p) return fail(p.error());
  out.actions = std::move(*a);
  out.project = std::move(*p);
  return out;
}

const Definition& definition() {
  // A function-local static is initialised once, even under concurrent first calls; when the
  // initialiser throws, initialisation is attempted again on the next call.
  static const Definition parsed = [] {
    auto d = parse_definition(kDefinitionText);
    if (!d) throw std::logic_error(std::string(kDefinitionInvalid) + ": " + d.error());
    return std::move(*d);
  }();
  return parsed;
}

std::optional<State> read_state(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kNames = {"available", "active"};
  // The two slots come back in kNames order, so slot 0 is "available" and slot 1 is "active".
  const auto slot = wire::structure(value, kNames);
  if (!slot) return std::nullopt;
  // Each element has to be a string, and one element that is not fails the whole list.
  auto available = wire::list<std::string>((*slot)[0], [](const json::Value& e) { return wire::string(&e); });
  auto active = wire::nullable<std::string>((*slot)[1], wire::string);
  // Duplicate or unknown ids pass here; receive rejects them afterwards.
  if (!available || !active) return std::nullopt;
  return State{std::move(*available), std::move(*active)};
}

}  // namespace qm::shell::menu

#pragma once
// An edit made on the drawing stage, proposed to the page: the stage never changes the board
// itself, it sends a commit that the page settles.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "contract/stage_drawing.h"
#include "contract/stage_scene.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::contract::stage {

// Ids in one reorder: one per layer an island can hold.
inline constexpr std::size_t kReorderIdsMax = 32;

// A layer change of one island, tagged by "kind".
struct IslandLayerChange {
  struct Add {  // "add"
    std::string group_id;  // "groupId"
    LayerKind group_type = LayerKind::Objects;  // "groupType"
    bool operator==(const Add&) const = default;
  };
  struct Draw {  // "draw"
    std::string group_id;
    IslandDrawing drawing;
    bool create = false;  // the group does not exist yet and comes with this drawing
    bool operator==(const Draw&) const = default;
  };
  struct MoveDrawing {  // "move-drawing"
    std::string group_id;
    std::string drawing_id;   // "drawingId"
    std::string destination;  // the group that is to receive the drawing
    bool operator==(const MoveDrawing&) const = default;
  };
  struct RemoveDrawing {  // "remove-drawing"
    std::string group_id;
    std::string drawing_id;
    bool operator==(const RemoveDrawing&) const = default;
  };
  struct EditText {  // "edit-text"
    std::string group_id;
    std::string drawing_id;
    std::string text;
    bool operator==(const EditText&) const = default;
  };
  struct TransformDrawing {  // "transform-drawing"
    std::string group_id;
    IslandDrawing drawing;  // same id, new geometry
    bool operator==(const TransformDrawing&) const = default;
  };
  struct Reorder {  // "reorder"
    std::vector<std::string> order;  // every layer id of the island, "content" included, topmost first
    bool operator==(const Reorder&) const = default;
  };

  std::variant<Add, Draw, MoveDrawing, RemoveDrawing, EditText, TransformDrawing, Reorder> kind;

  // An object with "kind", or an array of the kind and its members in order; every member required.
  static Result<IslandLayerChange> deserialize(const json::Value& v);
  json::Value serialize() const;

  // The rule of the change's kind, on the change alone: whether what it names exists is the page's
  // to decide.
  bool is_valid() const;

  bool operator==(const IslandLayerChange&) const = default;
};

// One proposed edit, under the session and revision of the scene it was made on.
struct StageCommit {
  std::string session_id;  // "sessionId"
  std::string revision;
  std::string island_id;  // "islandId"
  IslandLayerChange change;

  static Result<StageCommit> deserialize(const json::Value& v);
  json::Value serialize() const;

  // The ids by the identifier rule, then the change's own rule. A commit that fails is not sent.
  bool is_valid() const;

  bool operator==(const StageCommit&) const = default;
};

}  // namespace qm::contract::stage

#include "support/url.h"

namespace qm::url {

// Placeholder until the parser lands.
std::optional<Url> parse(std::string_view) { return std::nullopt; }

}  // namespace qm::url

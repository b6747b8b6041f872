#include "contract/validation.h"

namespace qm::contract::validation {

std::optional<url::Url> parse_url(std::string_view text) { return url::parse(text); }

}  // namespace qm::contract::validation

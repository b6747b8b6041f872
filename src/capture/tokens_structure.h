#pragma once
// The design tokens and the structure of a saved page of the admitted primary runtime, read in a
// passive page reader for the service ("native:project-token-css" and
// "native:observe-reconstruction").
//
// Both reads share one path and differ only in their mode: the page script, the size the result
// may have, the shape it must have and the sentence for a runtime that changed. The request is
// admitted when it arrives (reader thread), again on the main thread before the reader opens, and
// again when the answer is about to go out; at both later points the admission generation must
// not have moved, so that tokens are never reported for another project than the one they were
// read under.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/runtime.h"
#include "shell/context.h"
#include "support/callbacks.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::passive_observation {

inline constexpr std::string_view kChoosePage = "Choose a saved page in the selected Astro preview.";
inline constexpr std::string_view kTokensChanged =
    "The selected Astro preview changed. Discover project tokens again.";
inline constexpr std::string_view kPageChanged =
    "The selected Astro preview changed. Reconstruct the project again.";

// Result budgets: the token rows (32 KiB) and the page's structure (2 MiB).
inline constexpr std::size_t kTokenBudget = 32'768;
inline constexpr std::size_t kPageBudget = 2'097'152;
// More token rows than the script can ever write (27) means the text is not the script's.
inline constexpr std::size_t kMaxTokenRows = 40;
// The two widths a page is read at: mobile and desktop.
inline constexpr std::uint64_t kMobileWidth = 390;
inline constexpr std::uint64_t kDesktopWidth = 1200;

enum class Mode : std::uint8_t { Tokens, Page };

std::size_t budget(Mode mode);
std::string_view changed(Mode mode);

// A page that may be read: the normalised URL, the primary runtime that owns it and the admission
// generation under which it did.
struct OwnedPage {
  url::Url url;
  Runtime runtime;
  std::uint64_t generation = 0;
};

// The page when it may be read at that width; the caller holds the admission lock.
std::optional<OwnedPage> owned_page(const RuntimeAdmission& admission, std::string_view project_root,
                                    std::string_view page_url, std::uint64_t width);

// Whether the same primary is still admitted under the same generation (a poisoned lock: no).
bool still_owned(Guarded<RuntimeAdmission>& admission, const Runtime& runtime, std::uint64_t generation);

// The script's answer as the mode accepts it, and the reply made of it.
struct Read {
  static Result<json::Value> parse(Mode mode, std::string_view text);
  static json::Value receipt(Mode mode, std::uint64_t generation, json::Value value);
};

// The common body of both host-calls (reader thread); `reply` is called exactly once.
void read_owned_page(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets,
                     std::string_view project_root, std::string_view page_url, std::uint64_t width, Mode mode,
                     ValueCallback reply);

}  // namespace qm::frame::passive_observation

#pragma once
// Play: one saved page of the running site shown in the live frame over the whole workspace, on the
// local Desktop service's request, and its three ends: a hide that keeps the page loaded, a close
// that ends Play, and the close of a composition that may bring the hidden frame back to the site
// page the user was on. Every request is one navigation transaction or one completion slot and is
// answered exactly once; the Surface's entries are defined in play.cpp.
#include <cstdint>
#include <string_view>

#include "support/url.h"

namespace qm::frame {

namespace play {
inline constexpr std::string_view kNotOwnedSaved = "The selected project does not own this saved preview URL.";
inline constexpr std::string_view kExpectedPreviewAddress = "Expected the selected Astro preview address.";
inline constexpr std::string_view kPreviewChanged = "The selected Astro preview changed before returning to the page.";
inline constexpr std::string_view kAnotherPreview = "Another preview now owns this window.";
}  // namespace play

// Where "native:close-composition-play" wants the hidden frame to return.
struct RestorationTarget {
  url::Url page;               // the landing page of the primary runtime
  std::uint64_t admission = 0;  // the admission generation when the request was accepted
  bool restore = false;
};

}  // namespace qm::frame

#pragma once
// The stage navigation fence of a preview webview, as the lease holder sees it: while the live
// frame is leased to the drawing stage, a navigation that starts hides the frame at once, and one
// that fails while the leased page is still shown hands control back through `resume`. The
// platform owns the resume closure from a successful arming until it gives it back, exactly once,
// on disarm or when the webview goes. Main thread only.
#include <functional>
#include <string_view>

#include "qm/types.h"

namespace qm::frame {

class StageNavigation {
 public:
  // True when the webview's fence is now armed for the lease on the page `url`; false when the
  // platform refused (among others: already armed), and then `resume` is simply dropped.
  static bool arm(qm_webview webview, std::string_view lease, std::string_view url, std::function<void()> resume);
  // Disarms the fence of that lease; another lease's fence is left alone.
  static void disarm(qm_webview webview, std::string_view lease);
  // Whether the leased frame may be shown: no navigation pending since arming.
  static bool can_reveal(qm_webview webview);
  // Whether the webview is armed for this lease and page, idle, and shows exactly that page.
  static bool matches(qm_webview webview, std::string_view lease, std::string_view url);
};

}  // namespace qm::frame

#pragma once
// The agency icon: a custom application icon given as PNG bytes, shown for a window while that
// window is on screen (not hidden, not minimised) and replaced by the default icon otherwise.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Main thread. With `png` (of `length` bytes): decodes one PNG image of 1 to 512 pixels a side and
// composes it, 80 % of the longer side, centred, into square icons of 256 and 512 pixels; true
// when the window now has that icon. Any failure also removes an earlier custom icon. With NULL:
// goes back to the default icon; always true.
bool qm_set_agency_dock_icon(qm_window window, const uint8_t* png, size_t length);

#ifdef __cplusplus
}
#endif

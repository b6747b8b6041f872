#pragma once
// The two panels of board backups, each modal to a window: a save panel that picks where a new
// backup file goes, and an open panel that picks a backup file to import. A window shows at most
// one panel or chooser at a time. Main thread.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives the chosen file's path (NUL-terminated, valid only during the call), or NULL.
typedef void (*qm_backup_chosen)(void* context, const char* path_or_null);

// Shows the save panel "Save Plotweave Backup" with `name` preset: JSON files only, new folders may
// be created; it closes by itself after 60 s. `chosen(context, ...)` runs exactly once, on the
// main thread: at once with NULL when there is no such window or the window already shows a
// panel; otherwise when the panel closes, with the path when the user accepted a local file whose
// extension is "json" in any letter case, and NULL on anything else (also when the window goes).
void qm_save_board_backup(qm_window window, const char* name, void* context, qm_backup_chosen chosen);

// Shows the open panel "Import a Plotweave": one JSON file, no folders, no time limit. Answers
// as the save panel does.
void qm_choose_board_backup(qm_window window, void* context, qm_backup_chosen chosen);

#ifdef __cplusplus
}
#endif

#pragma once
// What the local Desktop service asks of the desktop through the application: choosing a folder,
// opening a web link, and opening, revealing or trashing a project folder it registered. Links and
// folders are handed to the desktop through GIO and D-Bus, never through a shell command.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives the folder the user chose, as the file system names it (its bytes, usually UTF-8), or
// NULL when none was chosen.
typedef void (*qm_folder_selected)(void* context, const char* path_or_null);

// Shows a folder chooser, modal for the window: folders only, one at a time, new folders may be
// created. `selected(context, ...)` runs exactly once: at once with NULL when there is no such
// window or the window already shows a chooser; otherwise when the chooser closes, with the chosen
// folder's path on acceptance and NULL on anything else (also when the window goes away first).
// Main thread.
void qm_choose_project(qm_window window, void* context, qm_folder_selected selected);

// Opens a URL with the desktop's default application for it. False when the text is not a URL or
// the desktop did not open it. Main thread.
bool qm_open_external(const char* url);

// The project folder helpers. Each first confirms, right before acting, that `path` still names
// the folder that was registered: an absolute path reached without any symbolic link and without
// "." or ".." parts, naming a folder whose device number equals `device` and whose inode number
// equals `inode`; and that this folder is neither "/", the home folder nor `profile` (the
// application's profile directory; NULL when there is none to protect). A folder that fails the
// check is left untouched and the helper answers false.

// Opens the folder with the desktop's default application for folders. Main thread.
bool qm_open_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile);
// Hears whether a reveal showed the folder.
typedef void (*qm_folder_revealed)(void* context, bool shown);
// Asks the file manager (org.freedesktop.FileManager1) to show the folder selected, without waiting
// for it. When no file manager is there to ask, or it refuses, opens the folder that holds it with
// the desktop's default application for folders instead. `revealed(context, ...)` runs exactly
// once on the main thread: at once with false for a folder that fails the check; true once the
// file manager answered, or did not answer in time (it still has the request, and may yet show the
// folder: nothing else is opened then), or the folder that holds it was opened; false otherwise.
// Main thread.
void qm_reveal_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile, void* context,
                              qm_folder_revealed revealed);
// Moves the folder to the desktop's trash. A worker thread: it may take long.
bool qm_trash_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile);

#ifdef __cplusplus
}
#endif

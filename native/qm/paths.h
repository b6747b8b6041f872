#pragma once
// Where the platform keeps per-user data and where the application's resources lie.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The user's data directory (the XDG data directory). False when it cannot be determined.
bool qm_paths_user_data_directory(qm_text_sink sink, void* context);

// The application's resource directory: "resources" beside the running executable, as laid out
// by the build and by an installation. False when the executable's location is unknown.
bool qm_paths_resource_directory(qm_text_sink sink, void* context);

#ifdef __cplusplus
}
#endif

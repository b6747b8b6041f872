#pragma once
// Compiled content rule lists and the web-view configurations that carry them. A rule list is
// compiled into a store inside a folder of its own, created for that compilation alone in the user's
// temporary directory; the folder lives exactly as long as the compiled list and every
// configuration made from it, and then goes with everything in it.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A compiled content rule list; its owner gives it back with qm_content_filter_release.
typedef struct qm_content_filter_s* qm_content_filter;
// What a new webview is made with: its own user content manager holding a compiled rule list, and
// website data kept only in memory. Its owner gives it back with qm_webview_configuration_release
// (a webview made with it keeps what it needs).
typedef struct qm_webview_configuration_s* qm_webview_configuration;

// Receives the compiled list, or NULL when there is none. The list belongs to the receiver.
typedef void (*qm_content_filter_compiled)(void* context, qm_content_filter filter);

// Main thread. Creates a new folder, exclusively, in the user's temporary directory from
// `folder_template` (a plain file name ending in "XXXXXX", which becomes a unique suffix) and
// compiles `rules_json` (a rule list in the content-blocker JSON format) under `identifier` in a
// store located there. `compiled(context, ...)` runs exactly once on the main thread, possibly before
// this returns: with NULL, and with no folder left behind, when called off the main thread, when an
// argument is missing or the template is not of that shape, when the folder cannot be created, or
// when the compiler reports an error. Compiling takes as long as it takes: the caller bounds its
// wait itself.
void qm_compile_content_filter(const char* folder_template, const char* identifier, const char* rules_json,
                               void* context, qm_content_filter_compiled compiled);
// Main thread. Gives the list back; its folder goes once nothing made from it is left either.
void qm_content_filter_release(qm_content_filter filter);

// Main thread. A new configuration holding the list; NULL off the main thread or without a list.
qm_webview_configuration qm_webview_configuration_new(qm_content_filter filter);
// Main thread.
void qm_webview_configuration_release(qm_webview_configuration configuration);

#ifdef __cplusplus
}
#endif

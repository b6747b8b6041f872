// Fixed page scripts in their named worlds, each value handed over as a call argument: the one road
// by which the frame script runner and the selection runner reach a page.
#include "common/page_call.h"

#include <memory>

#include "internal.h"

namespace qm::gtk {

bool run_page_call(qm_webview webview, const page_call::Script& script, const std::shared_ptr<page_call::Call>& call) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : script.arguments) {
    g_variant_builder_add(&arguments, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
  }
  return call_function(webview, script.body, g_variant_builder_end(&arguments), script.world.c_str(),
                       [call](page_call::Outcome outcome, const char* json, const char*) { call->complete(outcome, json); });
}

}  // namespace qm::gtk

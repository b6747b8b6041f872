// The double's URL scheme handlers, which a test fetches from.
#include "double/impl.h"
#include "qm/scheme.h"

using qm::platform_double::Platform;

extern "C" {

bool qm_scheme_register(const char* scheme, qm_scheme_handler handler, void* context) {
  auto& m = Platform::get().impl();
  if (scheme == nullptr || handler == nullptr || !m.webviews.empty()) return false;
  for (const auto& s : m.schemes) {
    if (s.name == scheme) return false;
  }
  m.schemes.push_back({scheme, handler, context});
  return true;
}

}  // extern "C"

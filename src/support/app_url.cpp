/*
 * Classifies URLs against the app scheme and host; each text overload parses first and answers
 * false when parsing fails, so unparsable text never counts as an app URL.
 */
#include "support/app_url.h"

namespace qm::app_url {

bool is_app_host(const url::Url& u) { return u.scheme == kScheme && u.host && *u.host == kHost; }

bool is_app_url(const url::Url& u) {
  return is_app_host(u) && !u.port && !u.query && u.username.empty() && u.password.empty();
}

bool is_app_url(std::string_view text) {
  const auto u = url::parse(text);
  return u && is_app_url(*u);
}

bool is_app_page(const url::Url& u) { return u.path == kPagePath && is_app_url(u); }

bool is_app_page(std::string_view text) {
  const auto u = url::parse(text);
  return u && is_app_page(*u);
}

bool shell_navigation_allowed(std::string_view text) {
  const auto u = url::parse(text);
  // The fragment is not checked here, so either page followed by a fragment still passes.
  return u && is_app_url(*u) && (u->path == kPagePath || u->path == kPlaceholderPath);
}

}  // namespace qm::app_url

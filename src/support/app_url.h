#pragma once
// The application's own URLs: the scheme "vremo" under which the embedded front end is served, the
// app page and the placeholder page, and the checks that tell them from any other URL.
#include <string_view>

#include "support/url.h"

namespace qm::app_url {

inline constexpr std::string_view kScheme = "vremo";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kPagePath = "/vremo.html";
inline constexpr std::string_view kPlaceholderPath = "/bridge-wait.html";
inline constexpr std::string_view kPage = "vremo://localhost/vremo.html";
inline constexpr std::string_view kPlaceholder = "vremo://localhost/bridge-wait.html";

// Scheme "vremo" and host "localhost", whatever follows: what the scheme handler serves from.
bool is_app_host(const url::Url& url);
// An app host with no port, no query, an empty user name and no password.
bool is_app_url(const url::Url& url);
bool is_app_url(std::string_view url);
// An application URL whose path is exactly "/vremo.html" (a fragment may follow).
bool is_app_page(const url::Url& url);
bool is_app_page(std::string_view url);
// The shell webview's navigation filter: the app page and the placeholder page only.
bool shell_navigation_allowed(std::string_view url);

}  // namespace qm::app_url

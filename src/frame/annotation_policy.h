#pragma once
// Keeps the Astro development toolbar out of the live preview. Pages of the local development
// server load the toolbar's script in development mode; before a fresh preview webview is created,
// a content rule list that blocks that script for the preview's origin is compiled, and every
// request gets a new web-view configuration carrying it. Requests for one origin that arrive while
// its compilation runs share that compilation; a compilation is waited for at most 3 s, and every
// failure just gives no configuration (the preview then opens without the rule). Main thread only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qm/content_filter.h"

namespace qm::frame::annotation_policy {

// The identifier the rule list is compiled under.
inline constexpr char kRuleListIdentifier[] = "Quillmere selected Astro annotation";
// The temporary folder of one compilation: a new one each time, the X's made unique.
inline constexpr char kFolderTemplate[] = "qm-annotation-rules-XXXXXX";
// How long a compilation is waited for before the preview opens without the rule (3 s).
inline constexpr std::chrono::milliseconds kCompileLimit{3000};

// The web-view configuration for one new preview webview; gives the platform's handle back when
// it goes.
class Configuration {
 public:
  explicit Configuration(qm_webview_configuration handle) : handle_(handle) {}
  Configuration(Configuration&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Configuration& operator=(Configuration&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;
  ~Configuration() { reset(); }

  qm_webview_configuration get() const { return handle_; }

 private:
  void reset() {
    if (handle_ != nullptr) qm_webview_configuration_release(std::exchange(handle_, nullptr));
  }
  qm_webview_configuration handle_;
};

using Continuation = std::function<void(std::optional<Configuration>)>;

// The origin pattern: "^", the origin with every regular-expression metacharacter escaped by a
// backslash, then "/".
std::string origin_pattern(std::string_view origin);

// The rule list for a preview origin as compact JSON: one blocking rule per name the toolbar's
// script is served under, for scripts under the origin in pages whose top-level address is under it.
std::string rule_list(std::string_view origin);

// The origin of a preview page whose toolbar is kept out: the loopback development server's
// "http://127.0.0.1:PORT" with a port from 1 to 65535; none for every other page.
std::optional<std::string> preview_origin(std::string_view page_url);

// Calls `continuation` exactly once, with a new configuration or with none: before returning when
// it fails at once (off the main thread, a page that is not a loopback preview page), otherwise
// later on the main thread.
void prepare(std::string_view page_url, Continuation continuation);

// The callback that delivers one request's answer: hands the configuration (NULL: none) to the
// continuation boxed in `context` and frees the context. Exactly once per context.
void prepared(void* context, qm_webview_configuration configuration);

// The number of origins whose compilation is running now.
std::size_t compiling();

}  // namespace qm::frame::annotation_policy

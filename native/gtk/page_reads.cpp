// Design token and structure reads and the Build check of a saved page, each one passive reader
// and one script in its own world. The reader's failures, and every rejection here, are the
// caller's one answer; a result is handed on only after the reader retired.
#include <memory>
#include <string>
#include <utility>

#include "gtk/passive_page.h"
#include "qm/page_reads.h"
#include "support/json.h"
#include "support/url.h"
#include "support/utf8.h"

namespace qm::gtk {
namespace {

// The two widths a page is read and checked at.
bool page_width(std::uint32_t width) { return width == 390 || width == 1200; }

// The caller's callback, called exactly once.
template <class Done> class Answer {
 public:
  Answer(void* context, Done done) : context_(context), done_(done) {}
  template <class... Texts> void operator()(Texts... texts) {
    // std::exchange marks the answer given and returns the earlier mark, so every call after the
    // first returns here; the failed handler and a late script result can both try to answer one
    // read.
    if (std::exchange(answered_, true)) return;
    done_(context_, texts...);
  }

 private:
  void* context_;
  Done done_;
  bool answered_ = false;
};

using Observation = Answer<qm_observation_done>;
using BuildCheck = Answer<qm_build_check_done>;

// The observation's guard: nothing is read unless the reader shows exactly the page at the
// viewport it was opened with.
std::string guarded(std::string_view script) {
  // `expected` and `width` come in as call arguments from observe, while the height is written
  // into the script text because observe sends none; the guard's null is not a string, so observe
  // rejects it.
  return "if (location.href !== expected || innerWidth !== width || innerHeight !== " +
         std::to_string(QM_OBSERVATION_HEIGHT) + ") return null;\n" + std::string(script);
}

// Runs the guarded body in the observation world and passes on only a JSON string of at most
// `budget` bytes, read while the view still shows the target; anything else rejects the reader
// with QM_OBSERVATION_FAILED.
void observe(const std::shared_ptr<QuillmerePassivePage>& page, const std::string& body, std::size_t budget,
             const std::shared_ptr<Observation>& answer) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(page->target().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "width", g_variant_new_double(page->width()));
  page->run(QM_OBSERVATION_WORLD, body, g_variant_builder_end(&arguments),
            [page, budget, answer](page_call::Outcome outcome, const char* answered) {
              // The script answers text: its JSON is one string.
              auto value = outcome == page_call::Outcome::value && answered != nullptr ? json::read(answered)
                                                                                      : Result<json::Value>(fail(""));
              // The target is checked again because the script ran asynchronously; the budget
              // counts bytes of the decoded text, so with a budget of 100 a 101-byte string is
              // rejected.
              if (!value || !value->is_string() || !page->shows_target() || value->get_string().size() > budget) {
                return page->reject(QM_OBSERVATION_FAILED);
              }
              const std::string text(value->get_string());
              // retire returns false once the reader has finished, for example when the read limit
              // fired, and then the failed handler has already answered; a null second argument
              // marks success.
              if (page->retire()) (*answer)(text.c_str(), static_cast<const char*>(nullptr));
            });
}

void check(const std::shared_ptr<QuillmerePassivePage>& page, const std::string& script, std::uint32_t width,
           std::uint32_t height, const std::shared_ptr<BuildCheck>& answer) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(page->target().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "width", g_variant_new_double(width));
  g_variant_builder_add(&arguments, "{sv}", "height", g_variant_new_double(height));
  page->run(QM_BUILD_CHECK_WORLD, script, g_variant_builder_end(&arguments),
            [page, answer](page_call::Outcome outcome, const char* json) {
              // Only the exact JSON text "true" counts: "1" or the string "\"true\"" are taken as
              // not rendered.
              const bool rendered = outcome == page_call::Outcome::value && json != nullptr && std::string_view(json) == "true";
              // The rejection reaches the caller through the failed handler given to open, which
              // passes on the message.
              if (!rendered || !page->shows_target()) return page->reject(QM_BUILD_CHECK_INVISIBLE);
              if (page->retire()) (*answer)(static_cast<const char*>(nullptr));
            });
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

// Bad arguments are answered at once with QM_OBSERVATION_UNAVAILABLE, before any reader opens.
void qm_read_passive_page(const char* url, const char* origin, uint32_t width, const char* script, size_t budget,
                          void* context, qm_observation_done done) {
  using namespace qm::gtk;
  // With no callback there is no one to answer, so nothing is opened.
  if (done == nullptr) return;
  auto answer = std::make_shared<Observation>(context, done);
  // Widths other than 390 and 1200 are refused, and so is a budget outside 1 to
  // QM_OBSERVATION_MAX_BUDGET.
  const bool usable = url != nullptr && qm::url::parse(url) && origin != nullptr && *origin != '\0' &&
                      script != nullptr && *script != '\0' && budget >= 1 && budget <= QM_OBSERVATION_MAX_BUDGET &&
                      page_width(width);
  if (!usable) return (*answer)(static_cast<const char*>(nullptr), QM_OBSERVATION_UNAVAILABLE);
  // No proof and no appearance are requested; the height is QM_OBSERVATION_HEIGHT, which the guard
  // checks again. When too many readers are live, the failed handler answers at once with
  // QM_PASSIVE_BUSY.
  QuillmerePassivePage::open(
      {url, origin, std::nullopt, std::nullopt, double(width), double(QM_OBSERVATION_HEIGHT)},
      [body = guarded(script), budget, answer](const std::shared_ptr<QuillmerePassivePage>& page) {
        observe(page, body, budget, answer);
      },
      [answer](const char* message) { (*answer)(static_cast<const char*>(nullptr), message); });
}

void qm_verify_passive_build_view(const char* url, const char* origin, uint32_t width, uint32_t height,
                                  const char* script, void* context, qm_build_check_done done) {
  using namespace qm::gtk;
  if (done == nullptr) return;
  auto answer = std::make_shared<BuildCheck>(context, done);
  // Unlike the observation, the origin only has to be valid UTF-8 and may be empty, and the height
  // must equal QM_BUILD_CHECK_HEIGHT.
  const bool usable = url != nullptr && qm::url::parse(url) && origin != nullptr && qm::utf8::valid(origin) &&
                      script != nullptr && *script != '\0' && page_width(width) && height == QM_BUILD_CHECK_HEIGHT;
  if (!usable) return (*answer)(QM_BUILD_CHECK_VIEWPORT);
  // The script is copied into the capture because the caller's pointer is used only after the page
  // has loaded.
  QuillmerePassivePage::open({url, origin, std::nullopt, std::nullopt, double(width), double(height)},
                             [script = std::string(script), width, height, answer](
                                 const std::shared_ptr<QuillmerePassivePage>& page) { check(page, script, width, height, answer); },
                             [answer](const char* message) { (*answer)(message); });
}

}  // extern "C"

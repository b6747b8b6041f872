// The appearance read: one passive reader at 1200 x 900 and the appearance program in its own
// world; the program's JSON text comes back within the result budget.
#include <memory>
#include <string>
#include <utility>

#include "gtk/passive_page.h"
#include "qm/appearance.h"
#include "support/json.h"
#include "support/url.h"
#include "support/utf8.h"

namespace qm::gtk {
namespace {

// The caller's callback, called exactly once.
class AppearanceAnswer {
 public:
  AppearanceAnswer(void* context, qm_appearance_done done) : context_(context), done_(done) {}
  // result and failure share the flag, so whichever comes first reaches the caller and the rest
  // are dropped.
  void result(const std::string& text) {
    if (!std::exchange(answered_, true)) done_(context_, text.c_str(), nullptr);
  }
  void failure(const char* message) {
    if (!std::exchange(answered_, true)) done_(context_, nullptr, message);
  }

 private:
  void* context_;
  qm_appearance_done done_;
  bool answered_ = false;
};

// Input must parse as a JSON object; arrays and scalars fail.
bool is_object(const char* text) {
  const auto value = json::read(text);
  return value && value->is_object();
}

void read_appearance(const std::shared_ptr<AppearanceAnswer>& answer, const std::string& program,
                     const std::string& input, const std::shared_ptr<QuillmerePassivePage>& page) {
  // The program gets the page's target URL as expected and the caller's input text.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(page->target().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "input", g_variant_new_string(input.c_str()));
  page->run(QM_APPEARANCE_WORLD, program, g_variant_builder_end(&arguments),
            [answer, page](page_call::Outcome outcome, const char* json) {
              // The program answers text: the guard's null, and anything else, is no observation.
              auto value = outcome == page_call::Outcome::value && json != nullptr ? json::read(json)
                                                                                   : Result<json::Value>(fail(std::string()));
              // Also rejected when the page no longer shows its target by the time the answer
              // arrives.
              if (!value || !value->is_string() || !page->shows_target()) return page->reject(QM_APPEARANCE_UNREAD);
              const std::string text(value->get_string());
              // The limit is on the bytes of the text.
              if (text.size() > QM_APPEARANCE_RESULT_LIMIT) return page->reject(QM_APPEARANCE_OVER_BUDGET);
              // The caller is answered only when retire() reports true.
              if (page->retire()) answer->result(text);
            });
}

}  // namespace
}  // namespace qm::gtk

extern "C" void qm_observe_appearance(const char* url, const char* origin, const char* program, const char* input,
                                      void* context, qm_appearance_done done) {
  using namespace qm::gtk;
  // Without a callback nothing is done.
  if (done == nullptr) return;
  // One answer object shared by the failure path, the open callbacks and the program's reply.
  auto answer = std::make_shared<AppearanceAnswer>(context, done);
  // The origin may be empty as long as it is valid UTF-8; the program must not be empty.
  if (url == nullptr || !qm::url::parse(url) || origin == nullptr || !qm::utf8::valid(origin) || program == nullptr ||
      *program == '\0' || input == nullptr || !is_object(input)) {
    return answer->failure(QM_APPEARANCE_INVALID);
  }
  // No proof header and no appearance are asked for; the reader opens at the appearance viewport
  // size.
  QuillmerePassivePage::open(
      {url, origin, std::nullopt, std::nullopt, QM_APPEARANCE_VIEWPORT_WIDTH, QM_APPEARANCE_VIEWPORT_HEIGHT},
      [answer, program = std::string(program), input = std::string(input)](
          const std::shared_ptr<QuillmerePassivePage>& page) { read_appearance(answer, program, input, page); },
      [answer](const char* message) { answer->failure(message); });
}

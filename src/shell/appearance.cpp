/*
 * Turns the page's one colour text into three bytes and queues the shell background change on the
 * app's loop. parse_rgb checks the frame and the separators, component reads each number, and
 * receive maps each failure to its sentence.
 */
#include "shell/appearance.h"

#include "qm/shell.h"
#include "shell/app.h"

namespace qm::shell::appearance {
namespace {

constexpr std::string_view kPrefix = "rgb(";
constexpr std::string_view kSuffix = ")";
constexpr std::string_view kSeparator = ", ";

// At most three digits are let through, so value stays at or below 999 and cannot overflow;
// leading zeros pass, so "007" reads as 7.
std::optional<std::uint8_t> component(std::string_view digits) {
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::array<std::uint8_t, 3>> parse_rgb(std::string_view text) {
  // Requiring more than the frame's five characters rejects "rgb()" before any part is read.
  if (text.size() <= kPrefix.size() + kSuffix.size() || !text.starts_with(kPrefix) || !text.ends_with(kSuffix)) {
    return std::nullopt;
  }
  // For "rgb(1, 20, 255)" rest is "1, 20, 255": the loop takes "1", then "20", then "255" with no
  // separator left.
  std::string_view rest = text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    const std::size_t cut = rest.find(kSeparator);
    const bool last = i + 1 == rgb.size();
    // The last part runs to the end; any separator left over means a fourth part.
    if (last != (cut == std::string_view::npos)) return std::nullopt;
    const auto value = component(rest.substr(0, cut));
    if (!value) return std::nullopt;
    rgb[i] = *value;
    if (!last) rest.remove_prefix(cut + kSeparator.size());
  }
  return rgb;
}

Result<json::Value> receive(const std::shared_ptr<Webview>& shell, const json::Array& args) {
  if (args.size() != 1) return fail(std::string(kProvideOneColour));
  // A non-string argument gets the same sentence as a badly formed colour.
  const auto rgb = args[0].is_string() ? parse_rgb(std::string_view(args[0].get_string())) : std::nullopt;
  if (!rgb) return fail(std::string(kColourInvalid));
  if (!shell) return fail(std::string(kNotUpdated));
  const qm_webview webview = shell->id();
  // Only the webview id and a copy of the bytes are captured, so the queued call holds no
  // reference to the shell.
  if (!App::post([webview, rgb = *rgb] { qm_set_shell_background(webview, rgb[0], rgb[1], rgb[2]); })) {
    return fail(std::string(kNotUpdated));
  }
  return json::Value(nullptr);
}

}  // namespace qm::shell::appearance

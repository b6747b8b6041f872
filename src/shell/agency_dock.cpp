/*
 * Checks the argument of the agency icon request and hands the icon to the main thread. png_arg
 * accepts null or a Base64 string, checking the encoded length before decoding, then the decoded
 * size, the start bytes and the declared width and height. apply runs those checks on the calling
 * thread, then posts a task that sets or clears the icon through the platform and reports through
 * `done`.
 */
#include "shell/agency_dock.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "qm/dock.h"
#include "shell/app.h"
#include "support/base64.h"

namespace qm::shell::agency_dock {
namespace {

// The PNG signature, then the header chunk's length (13) and type ("IHDR").
constexpr std::array<unsigned char, 16> kPngStart = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                                     0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};

// Reads four bytes most significant first; the caller keeps at+4 within the string, which
// kMinPngBytes (33) guarantees for offsets 16 and 20.
std::uint32_t big_endian_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

Result<std::optional<std::string>> png_arg(const json::Array& args) {
  // Exactly one argument; none or two are refused.
  if (args.size() != 1) return fail(std::string(kInvalid));
  // Null succeeds with no bytes, which later clears the icon back to the default.
  if (args[0].is_null()) return std::optional<std::string>();
  const json::String* text = args[0].if_string();
  if (!text || text->size() > kMaxBase64Chars) return fail(std::string(kInvalid));
  auto bytes = base64::decode(std::string_view(text->data(), text->size()));
  // The memcmp stays in bounds because the size check before it needs at least 33 bytes and it
  // compares 16.
  if (!bytes || bytes->size() < kMinPngBytes || bytes->size() > kMaxPngBytes ||
      std::memcmp(bytes->data(), kPngStart.data(), kPngStart.size()) != 0) {
    return fail(std::string(kInvalid));
  }
  // Width follows the 16 checked start bytes and height follows width; 512 by 512 passes, while 0
  // or 513 on either side fails.
  const std::uint32_t width = big_endian_u32(*bytes, 16);
  const std::uint32_t height = big_endian_u32(*bytes, 20);
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return fail(std::string(kInvalid));
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> apply(const std::shared_ptr<Window>& main_window, json::Array args, UnitCallback done) {
  auto png = png_arg(args);
  if (!png) return fail(png.error());
  // The task holds its own copy of the window pointer, so the Window object lives until the task
  // runs.
  const bool posted = App::post([window = main_window, png = std::move(*png), done = std::move(done)] {
    // The window may be gone or never created by the time the task runs; this too reports
    // kInvalid.
    if (!window || window->id() == 0) {
      done(fail(std::string(kInvalid)));
      return;
    }
    const bool ok = png ? qm_set_agency_dock_icon(window->id(), reinterpret_cast<const std::uint8_t*>(png->data()),
                                                  png->size())
                        : qm_set_agency_dock_icon(window->id(), nullptr, 0);
    if (ok) {
      done({});
    } else {
      done(fail(std::string(kInvalid)));
    }
  });
  // The arguments passed their checks, so a loop that no longer accepts work gives kNotUpdated,
  // not kInvalid.
  if (!posted) return fail(std::string(kNotUpdated));
  return {};
}

}  // namespace qm::shell::agency_dock

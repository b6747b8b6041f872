/*
 * Parses an absolute URL string into its parts and a serialised href, and derives the origin of a
 * parsed URL. `parse` checks UTF-8, trims and strips tabs and newlines, then hands the text to
 * `run_parser`, a state machine that fills a private Record one byte at a time. Hosts go through
 * `parse_host`, which tells IPv6, opaque, IPv4 and plain ASCII domains apart, while every other
 * part is percent-encoded with the set its state calls for. `parse` then copies the Record into
 * the public Url, flattens the path and rebuilds href from the parts. `origin` reads the fields
 * `parse` filled, and parses the path of a blob: URL again.
 */
#include "support/url.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/utf8.h"

// The basic URL parser of the WHATWG URL Standard (review draft 2026-02), for absolute URLs: no base
// URL, no state override, UTF-8 only. States and steps keep the standard's names and order so that
// the two can be read side by side; validation errors that do not end the parse are not reported.
// The parser walks bytes, not code points: every byte of a multi-byte UTF-8 sequence is above
// U+007E, so it takes the same branch as its code point would and is percent-encoded byte for byte,
// which is what UTF-8 percent-encoding the code point gives.

namespace qm::url {
namespace {

constexpr int kEof = -1;

// --- Code point classes -----------------------------------------------------------------------

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }
// Precondition: `c` passes is_hex; any other letter would give a value past 15.
constexpr int hex_value(int c) {
  return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// U+0000 NULL, TAB, LF, CR, SPACE, "#", "/", ":", "<", ">", "?", "@", "[", "\", "]", "^", "|".
constexpr bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A forbidden host code point, a C0 control, "%" or DELETE.
constexpr bool is_forbidden_domain(unsigned char c) {
  // The C0 controls not already forbidden as hosts, 0x01 to 0x1F, join here, so a domain refuses
  // them while an opaque host percent-encodes them.
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- Percent-encode sets ------------------------------------------------------------------------

// One flag per ASCII byte; every byte from 0x80 up is in every set.
using EncodeSet = std::array<bool, 128>;

// Bytes 0x00 to 0x1F and 0x7F; append_encoded adds every byte from 0x80 up.
constexpr EncodeSet c0_control_set() {
  EncodeSet set{};
  for (int i = 0; i <= 0x1F; ++i) set[static_cast<std::size_t>(i)] = true;
  set[0x7F] = true;  // "greater than U+007E (~)"
  return set;
}

// Takes the set by value, so each constant below is its base plus the listed bytes, and the chain
// makes the userinfo set a superset of the path set, itself a superset of the query set.
constexpr EncodeSet with(EncodeSet set, std::string_view extra) {
  for (const char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr EncodeSet kC0ControlSet = c0_control_set();
constexpr EncodeSet kFragmentSet = with(kC0ControlSet, " \"<>`");
constexpr EncodeSet kQuerySet = with(kC0ControlSet, " \"#<>");
constexpr EncodeSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr EncodeSet kPathSet = with(kQuerySet, "?^`{}");
constexpr EncodeSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");

// An ASCII byte outside the set is written as it is, any other byte as "%" and two upper-case hex
// digits: 0xE9 gives "%E9", a space under the query set gives "%20".
void append_encoded(std::string& out, unsigned char byte, const EncodeSet& set) {
  if (byte < 0x80 && !set[byte]) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kUpperHex[byte >> 4]);
  out.push_back(kUpperHex[byte & 0xF]);
}

// --- Schemes ------------------------------------------------------------------------------------

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none (file)
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

// The comparison is exact and case-sensitive; the scheme state lower-cases every scheme before
// looking it up.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// --- Hosts --------------------------------------------------------------------------------------

std::vector<std::string_view> split_on_dot(std::string_view s) {
  // Always answers at least one part: "" gives [""], "a." gives ["a", ""], "a..b" gives ["a", "",
  // "b"], so callers may take back() without a check.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Numbers of any length are accepted by the standard; past this value every range check fails
// anyway, so the value stops growing there instead of overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal; none on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as in "1..2", is no number, so both parse_ipv4 and ends_in_number refuse it.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x1F" reads as hexadecimal 31 and "017" as octal 15, while a lone "0" stays decimal because
  // the size test needs a second character.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix is zero: "0x" gives 0.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (const char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    int digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

// The ends-in-a-number checker: does the last label (a trailing dot aside) look numeric?
bool ends_in_number(std::string_view input) {
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number, but a lone empty label is
  // not numeric.
  auto parts = split_on_dot(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
    // An all-decimal label answers true without the radix rules; "08" is true here and then fails
    // in parse_ipv4, refusing the host.
    if (digits) return true;
  }
  // Other labels count only when they parse as an IPv4 number, as "0x7f" does; "example" does not,
  // so that host stays a domain.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dot(input);
  // One trailing empty part from a final dot is dropped, as in ends_in_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  numbers.reserve(parts.size());
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills every byte the earlier parts left: with n parts it must be below
  // 2^(8*(5-n)), so "1.2.3" allows a last part up to 65535 and a lone number up to 2^32 - 1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // Earlier parts take the high bytes from the top: "192.168.1" gives 192<<24 + 168<<16 + 1,
  // written 192.168.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  // The piece index where a "::" stood.
  int compress = -1;  // null
  std::size_t pointer = 0;
  const auto c = [&]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : kEof;
  };
  const auto remaining_starts_with = [&](char ch) {
    return pointer + 1 < input.size() && input[pointer + 1] == ch;
  };

  // A leading ":" must be "::"; both colons are consumed here, so compress is set once before the
  // loop.
  if (c() == ':') {
    if (!remaining_starts_with(':')) return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c() != kEof) {
    // A ninth piece refuses the address.
    if (piece_index == 8) return std::nullopt;
    if (c() == ':') {
      // A second "::" is refused.
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; a fifth is then neither ".", ":" nor the end, and
    // refuses the address.
    while (length < 4 && is_hex(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
      ++pointer;
      ++length;
    }
    // An embedded IPv4 tail: the pointer steps back over the digits just read so they are read
    // again as decimal, and it needs two free pieces, hence the limit of index 6.
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != kEof) {
        int ipv4_piece = -1;  // null
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(c())) return std::nullopt;
        while (is_digit(c())) {
          const int number = c() - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number that began with 0 takes no further digit, so "01" is refused.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        const auto idx = static_cast<std::size_t>(piece_index);
        address[idx] = static_cast<std::uint16_t>(address[idx] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c() == ':') {
      ++pointer;
      // A single colon must be followed by more input; "1:" is refused.
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, last first, leaving zeros between: "1::2"
    // has 1 at index 0 and 2 at index 2, and one swap puts 2 at index 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be given.
    return std::nullopt;
  }
  return address;
}

// The first piece of the longest run of two or more zero pieces (the first such run on a tie).
int ipv6_compressed_piece_index(const Ipv6& address) {
  int longest_index = -1;
  // Starting at 1 means a single zero piece is never compressed, and the answer is -1 when no run
  // of two zeros exists.
  int longest_size = 1;
  int found_index = -1;
  int found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      // Strictly greater, so an equal later run does not replace the first.
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index = -1;
      found_size = 0;
    } else {
      if (found_index == -1) found_index = i;
      ++found_size;
    }
  }
  // A run that reaches the last piece is closed here, since no nonzero piece follows it.
  if (found_size > longest_size) return found_index;
  return longest_index;
}

std::string serialize_ipv6(const Ipv6& address) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out;
  const int compress = ipv6_compressed_piece_index(address);
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    // At the run, the previous piece already wrote its ":", so one more makes "::"; only a run at
    // index 0 writes both. ignore0 then skips its zeros, and a run reaching index 7 ends the text
    // with "::".
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xFu;
      // Leading zero digits are dropped, but the last digit always stays, so a zero piece writes
      // "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kLowerHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    // Decoding needs two hex digits after "%"; "%4" or "%zz" is copied unchanged, and a single
    // pass turns "%2541" into "%41", not "A".
    if (b == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  // A forbidden host code point refuses the host, but "%" is allowed and kept; the other C0
  // controls and every byte from 0x80 up are percent-encoded.
  for (const char c : input) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  out.reserve(input.size());
  for (const char c : input) append_encoded(out, static_cast<unsigned char>(c), kC0ControlSet);
  return out;
}

// Domain to ASCII with beStrict false, for ASCII input only. For a domain that is ASCII and has no
// label beginning with "xn--", UTS #46 ToASCII is ASCII lower-casing (the standard says so in a
// note); everything else would need the IDNA tables, and is refused.
std::optional<std::string> domain_to_ascii(std::string domain) {
  for (char& c : domain) {
    // Such bytes may also come from percent_decode, so "%C3%A9" is refused just as the raw bytes
    // are.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // IDNA not carried
    c = to_lower(static_cast<unsigned char>(c));
  }
  for (const auto label : split_on_dot(domain)) {
    if (label.starts_with("xn--")) return std::nullopt;  // punycode labels need IDNA validation
  }
  if (domain.empty()) return std::nullopt;
  for (const char c : domain) {
    // The test runs on decoded text, so "%00" or "%25" in the input refuses the host.
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return domain;
}

// The host parser, answering the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // What lies between the brackets must be an IPv6 address, written back in compressed form:
    // "[0:0::1]" gives "[::1]".
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  // Hosts of non-special schemes are opaque: neither decoded nor lower-cased.
  if (is_opaque) return parse_opaque_host(input);
  auto ascii_domain = domain_to_ascii(percent_decode(input));
  if (!ascii_domain) return std::nullopt;
  if (ends_in_number(*ascii_domain)) {
    const auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii_domain;
}

// --- Paths --------------------------------------------------------------------------------------

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // `lower` must already be lower case; only `a` is folded.
    if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

// The path buffer holds "%2e" or "%2E" as typed, since "%" is outside the path set, so each
// spelling of ".." is caught by these text compares.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// A letter then ":" or "|"; the normalised form below allows ":" only.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// --- The basic URL parser -----------------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The URL as the parser builds it: host, port, query and fragment keep absent apart from empty,
// path holds one string per segment, and opaque_path is set instead for a non-special scheme with
// no "/" after the colon.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Answers the record, or none at the first failure that ends the parse. Each state reads the byte
// at `pointer`; a state that wants the next state to see the same byte steps the pointer back, and
// the loop's increment brings it forward again.
std::optional<Record> run_parser(std::string_view input) {
  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const SpecialScheme* special = nullptr;  // set once the scheme is known

  // Signed so that a step back from position 0, and the restart at -1, leave a value the loop's
  // increment can bring to 0.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;
  const auto remaining_starts_with = [&](char ch) {
    return pointer + 1 < n && input[static_cast<std::size_t>(pointer + 1)] == ch;
  };

  for (;; ++pointer) {
    const int c =
        (pointer >= 0 && pointer < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : kEof;
    // A backslash acts as a slash only for special schemes.
    const bool special_backslash = special != nullptr && c == '\\';

    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Input not starting with a letter ends in NoScheme and fails.
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = find_special(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special != nullptr) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        return std::nullopt;  // no base URL: a relative reference fails

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            // The first ":" ever seen splits username from password; later colons are encoded into
            // the password as "%3A".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                           kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Rewinds to the buffer's first byte so the host state reads it again: with buffer "b"
          // the pointer moves back two and the increment lands on "b".
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Inside "[...]" a colon belongs to the IPv6 address, not to a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          // Non-special schemes get an opaque host.
          auto host = parse_host(buffer, special == nullptr);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          --pointer;
          if (special != nullptr && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special == nullptr);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 0xFFFF) return std::nullopt;  // leading zeros keep it small; digits only grow it
            }
            const bool is_default = special != nullptr && special->default_port == static_cast<int>(port);
            url.port = is_default ? std::nullopt
                                  : std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          // Any other byte, a letter for instance, refuses the port.
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        // Every file: URL has a host, empty unless the file host state sets one.
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          // The terminator is read again by the next state.
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter quirk: "file://c:/x" is a path; buffer is kept for the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special != nullptr) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || special_backslash || c == '?' || c == '#') {
          const bool slash = c == '/' || special_backslash;
          // Dot segments are not stored; when one ends the input or precedes "?" or "#", an empty
          // segment keeps the trailing slash: "/a/b/.." and "/a/." both give "/a/".
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Only the first segment of a file: path can be a drive letter; "c|" is normalised to
            // "c:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          // Each byte is encoded as it joins the segment, so the dot tests above see encoded text.
          append_encoded(buffer, static_cast<unsigned char>(c), kPathSet);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that it is not left trailing
          // when they are removed (a recent change of the standard that Node 20 predates).
          url.opaque_path->append(remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ");
        } else if (c != kEof) {
          // Only C0 controls, DELETE and bytes from 0x80 up are encoded in an opaque path; other
          // characters stay as written.
          append_encoded(*url.opaque_path, static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::Query:
        // UTF-8 is the only encoding here, and its encoder keeps no state, so the buffer of the
        // standard can be encoded byte by byte as it arrives.
        if (c == '#' || c == kEof) {
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         special != nullptr ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::Fragment:
        // No "#" ends the fragment, so a later "#" is kept as written.
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), kFragmentSet);
        break;
    }

    // A state that stepped back at the end leaves pointer at n - 1, so the end is run once more in
    // the new state before the loop stops.
    if (pointer >= n) break;  // the run above saw the EOF code point
  }
  return url;
}

std::string serialize_path(const Record& url) {
  // An opaque path is already encoded and used as is; a list path gets "/" before each segment, so
  // [""] gives "/" and an empty list gives "".
  if (url.opaque_path) return *url.opaque_path;
  std::string out;
  for (const auto& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

}  // namespace

// Exact, case-sensitive match against the six special schemes, file included.
bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

std::optional<Url> parse(std::string_view input) {
  // Text that is not valid UTF-8 is refused before any parsing.
  if (!utf8::valid(input)) return std::nullopt;

  // Leading and trailing C0 control or space go, then every ASCII tab or newline.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // Tabs, LF and CR are dropped anywhere in the text, so a tab inside "http" is ignored.
  std::string cleaned;
  cleaned.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }

  auto record = run_parser(cleaned);
  if (!record) return std::nullopt;

  Url url;
  url.scheme = std::move(record->scheme);
  url.username = std::move(record->username);
  url.password = std::move(record->password);
  url.host = std::move(record->host);
  url.port = record->port;
  // Url keeps only whether the path was opaque; path holds the serialised text either way.
  url.opaque_path = record->opaque_path.has_value();
  url.path = serialize_path(*record);
  url.query = std::move(record->query);
  url.fragment = std::move(record->fragment);

  // The URL serializer.
  std::string& href = url.href;
  href = url.scheme;
  href.push_back(':');
  if (url.host) {
    href += "//";
    // Credentials are written only when one is non-empty; an empty username with a password still
    // writes ":" and the password before "@".
    if (!url.username.empty() || !url.password.empty()) {
      href += url.username;
      if (!url.password.empty()) {
        href.push_back(':');
        href += url.password;
      }
      href.push_back('@');
    }
    href += *url.host;
    if (url.port) {
      href.push_back(':');
      href += std::to_string(*url.port);
    }
  }
  // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with the host "not-a-host".
  if (!url.host && !url.opaque_path && record->path.size() > 1 && record->path[0].empty()) href += "/.";
  href += url.path;
  if (url.query) {
    href.push_back('?');
    href += *url.query;
  }
  if (url.fragment) {
    href.push_back('#');
    href += *url.fragment;
  }
  return url;
}

std::string origin(const Url& url) {
  if (url.scheme == "blob") {
    // The path of a blob: URL is parsed as a URL of its own; only an inner http: or https: URL
    // lends its origin.
    const auto inner = parse(url.path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin(*inner);
    return "null";  // file: inside blob: is as opaque as file: itself
  }
  if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
      url.scheme == "wss") {
    std::string out = url.scheme + "://" + url.host.value_or("");
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
  }
  // file: and every non-special scheme other than blob: have an opaque origin, written "null".
  return "null";
}

}  // namespace qm::url

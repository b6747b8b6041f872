#include "support/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "support/utf8.h"

namespace qm::json {
namespace {

namespace bj = boost::json;
using boost::system::error_code;

// The common short float ("12.5", "-0.25", "1e3") converted with one correctly rounded operation:
// at most 15 digits make an exact integer and powers of ten up to 1e22 are exact doubles.
bool exact_fast(std::string_view t, double& out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (negative) ++i;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int scale = 0;
  bool fraction = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      fraction = true;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (fraction) --scale;
    } else {
      break;
    }
  }
  if (i < t.size()) {  // exponent
    if (t[i] != 'e' && t[i] != 'E') return false;
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    int exponent = 0;
    int exp_digits = 0;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9' || ++exp_digits > 3) return false;
      exponent = exponent * 10 + (t[i] - '0');
    }
    scale += exp_negative ? -exponent : exponent;
  }
  if (scale < -22 || scale > 22) return false;
  double d = static_cast<double>(mantissa);
  d = scale < 0 ? d / kPow10[-scale] : d * kPow10[scale];
  out = negative ? -d : d;
  return true;
}

// Builds the value with boost's own value stack, adding what boost does not check: repeated keys,
// our depth limit and finite numbers.
class StrictHandler {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  // `temp` is scratch room for the value stack, so that a small document needs no allocation for
  // it; `text` is the whole input, whose unescaped keys the key check can point into.
  StrictHandler(unsigned char* temp, std::size_t size, std::string_view text)
      : stack(bj::storage_ptr(), temp, size), text_(text) {}

  bj::value_stack stack;
  // False when the text is only checked: the same rules, no value built.
  bool build = true;
  bool repeated_key = false;
  bool too_deep = false;
  bool not_finite = false;

  bool on_document_begin(error_code&) {
    if (build) stack.reset();
    return true;
  }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    if (!enter(ec)) return false;
    levels_.push_back(Level{keys_.size(), key_bytes_.size(), nullptr});
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    const Level& level = levels_.back();
    keys_.resize(level.first_key);
    key_bytes_.resize(level.first_byte);
    levels_.pop_back();
    --depth_;
    if (build) stack.push_object(n);
    return true;
  }
  bool on_array_begin(error_code& ec) {
    if (!enter(ec)) return false;
    levels_.push_back(Level{kArrayLevel, key_bytes_.size(), nullptr});
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    levels_.pop_back();
    --depth_;
    if (build) stack.push_array(n);
    return true;
  }

  bool on_key_part(bj::string_view s, std::size_t, error_code&) {
    append_key_bytes(s);
    if (build) stack.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, error_code& ec) {
    if (!in_key_ && in_text(s)) {
      // The usual key: whole and unescaped in the input, which outlives the parse.
      if (!remember_key(std::string_view(s.data(), s.size()), ec)) return false;
    } else {
      append_key_bytes(s);
      in_key_ = false;
      if (!remember_key(KeySpan{nullptr, key_start_, key_bytes_.size() - key_start_}, ec)) return false;
    }
    if (build) stack.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, error_code&) {
    if (build) stack.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, error_code&) {
    if (build) stack.push_string(s);
    return true;
  }
  bool on_number_part(bj::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, bj::string_view text, error_code&) {
    // "-0" is no integer: it is the float negative zero, whose sign a width or a coordinate keeps.
    if (!build) return true;
    if (i == 0 && !text.empty() && text.front() == '-') stack.push_double(-0.0);
    else stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, error_code&) {
    if (build) stack.push_uint64(u);
    return true;
  }
  bool on_double(double d, bj::string_view text, error_code& ec) {
    // Boost's own conversion is fast but not always correctly rounded on long inputs, so a float
    // would not survive a write and a read. The number's text is whole here (the reader hands the
    // parser one buffer), so convert it again exactly. Underflow keeps boost's zero or subnormal.
    double exact = 0;
    if (exact_fast(std::string_view(text.data(), text.size()), exact)) {
      if (build) stack.push_double(exact);
      return true;
    }
    const auto r = std::from_chars(text.data(), text.data() + text.size(), exact);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) d = exact;
    else if (!(r.ec == std::errc::result_out_of_range && std::isfinite(d) && std::fabs(d) < 1)) d = HUGE_VAL;
    if (!std::isfinite(d)) {
      not_finite = true;
      ec = bj::error::exponent_overflow;
      return false;
    }
    if (build) stack.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    if (build) stack.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    if (build) stack.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, error_code&) { return true; }
  bool on_comment(bj::string_view, error_code&) { return true; }

 private:
  static constexpr std::size_t kArrayLevel = static_cast<std::size_t>(-1);
  // Objects with few keys are checked by a linear scan; larger ones get a set once they grow.
  static constexpr std::size_t kLinearKeys = 16;

  struct Level {
    std::size_t first_key;   // index into keys_ of the object's first key; kArrayLevel for arrays
    std::size_t first_byte;  // where the object's keys begin in key_bytes_
    std::unique_ptr<std::unordered_set<std::string>> set;
  };
  // A key of an open object: a view into the input, or (data null) bytes in key_bytes_, which
  // may move as it grows.
  struct KeySpan {
    const char* data;
    std::size_t offset;
    std::size_t size;
  };

  bool enter(error_code& ec) {
    if (++depth_ > kMaxDepth) {
      too_deep = true;
      ec = bj::error::too_deep;
      return false;
    }
    return true;
  }

  void append_key_bytes(bj::string_view s) {
    if (!in_key_) {
      key_start_ = key_bytes_.size();
      in_key_ = true;
    }
    key_bytes_.append(s.data(), s.size());
  }

  std::string_view key_at(const KeySpan& k) const {
    return {k.data != nullptr ? k.data : key_bytes_.data() + k.offset, k.size};
  }

  bool in_text(bj::string_view s) const {
    const auto at = reinterpret_cast<std::uintptr_t>(s.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(text_.data());
    return at >= begin && at - begin <= text_.size() && s.size() <= text_.size() - (at - begin);
  }

  bool remember_key(std::string_view text, error_code& ec) {
    return remember_key(KeySpan{text.data(), 0, text.size()}, ec);
  }

  // The keys of the open objects live back to back in one buffer, so that checking a small object
  // costs no allocation; an object that grows large gets a hash set of its own.
  bool remember_key(const KeySpan& key, error_code& ec) {
    Level& level = levels_.back();
    const std::string_view text = key_at(key);
    bool seen = false;
    if (level.set) {
      seen = !level.set->insert(std::string(text)).second;
    } else {
      for (std::size_t i = level.first_key; i < keys_.size() && !seen; ++i) {
        // Most keys of one object differ in length or first byte: no call to compare them.
        const KeySpan& other = keys_[i];
        if (other.size != key.size) continue;
        const std::string_view known = key_at(other);
        seen = key.size == 0 || (known.front() == text.front() && known == text);
      }
    }
    if (seen) {
      repeated_key = true;
      ec = bj::error::syntax;
      return false;
    }
    keys_.push_back(key);
    if (!level.set && keys_.size() - level.first_key > kLinearKeys) {
      level.set = std::make_unique<std::unordered_set<std::string>>();
      for (std::size_t i = level.first_key; i < keys_.size(); ++i) level.set->emplace(key_at(keys_[i]));
    }
    return true;
  }

  std::string_view text_;
  std::size_t depth_ = 0;
  bool in_key_ = false;
  std::size_t key_start_ = 0;
  std::string key_bytes_;
  std::vector<KeySpan> keys_;
  std::vector<Level> levels_;
};

}  // namespace

namespace {

// Runs the strict parser over the whole text; the failure text when the text breaks a rule.
Result<void> parse(bj::basic_parser<StrictHandler>& parser, std::string_view text) {
  error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    if (parser.handler().repeated_key) return fail("A key is given twice in one object.");
    if (parser.handler().too_deep) return fail("The JSON text is nested too deeply.");
    if (parser.handler().not_finite) return fail("A JSON number is out of range.");
    return fail("The JSON text is malformed: " + ec.message() + ".");
  }
  if (used != text.size()) return fail("The JSON text has more after its value.");
  return {};
}

bj::parse_options strict_options() {
  bj::parse_options options;
  options.max_depth = kMaxDepth + 1;  // our handler enforces the limit itself, with its own count
  return options;
}

}  // namespace

Result<Value> read(std::string_view text) {
  unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
  bj::basic_parser<StrictHandler> parser(strict_options(), temp, sizeof temp, text);
  if (auto r = parse(parser, text); !r) return fail(std::move(r.error()));
  return parser.handler().stack.release();
}

bool valid(std::string_view text) {
  bj::basic_parser<StrictHandler> parser(strict_options(), nullptr, 0, text);
  parser.handler().build = false;
  return parse(parser, text).has_value();
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether any of the eight bytes of `w` is a control byte, '"', '\\' or part of a multi-byte
// sequence: the bytes a string literal cannot take as they are. Exact for the word as a whole
// (which byte it is does not matter here), whatever the byte order.
bool word_needs_care(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | w) & kHigh) != 0;
}

// One past the last byte of the run from `i` that a string literal takes as it is. Large texts
// (a file's content, a Base64 image) are mostly such runs, so they are scanned a word at a time.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  while (s.size() - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    if (word_needs_care(w)) break;
    i += 8;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
  }
  return i;
}

void escape_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}


void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // Shortest round-trip text of 390.0 is "390"; keep it a float so that it reads back as one.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_value(std::string& out, const Value& v, KeyOrder order, const Spellings* spellings) {
  if (spellings != nullptr && v.is_number()) {
    if (const auto found = spellings->find(&v); found != spellings->end()) {
      out += found->second;
      return;
    }
  }
  switch (v.kind()) {
    case bj::kind::null: out += "null"; return;
    case bj::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case bj::kind::int64: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      return;
    }
    case bj::kind::uint64: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return;
    }
    case bj::kind::double_: write_double(out, v.get_double()); return;
    case bj::kind::string: write_string(out, v.get_string()); return;
    case bj::kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, e, order, spellings);
      }
      out += ']';
      return;
    }
    case bj::kind::object: {
      const Object& o = v.get_object();
      out += '{';
      if (order == KeyOrder::Sorted) {
        std::vector<const bj::key_value_pair*> members;
        members.reserve(o.size());
        for (const auto& kv : o) members.push_back(&kv);
        std::sort(members.begin(), members.end(),
                  [](const auto* a, const auto* b) { return a->key() < b->key(); });
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i) out += ',';
          write_string(out, members[i]->key());
          out += ':';
          write_value(out, members[i]->value(), order, spellings);
        }
      } else {
        bool first = true;
        for (const auto& kv : o) {
          if (!first) out += ',';
          first = false;
          write_string(out, kv.key());
          out += ':';
          write_value(out, kv.value(), order, spellings);
        }
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run of bytes that need nothing.
    const std::size_t run = plain_run_end(s, i);
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else escape_control(out, c);
      ++i;
      continue;
    }
    const std::size_t n = utf8::sequence_length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line inside a script's string literal; escape them.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

void write_to(std::string& out, const Value& value, KeyOrder order) { write_value(out, value, order, nullptr); }

std::string write(const Value& value, KeyOrder order) {
  std::string out;
  write_value(out, value, order, nullptr);
  return out;
}

std::string write(const Value& value, KeyOrder order, const Spellings& spellings) {
  std::string out;
  write_value(out, value, order, &spellings);
  return out;
}

namespace {

// The numbers of a value in the order a text writes them: members in the order they were read.
void collect_numbers(const Value& v, std::vector<const Value*>& out) {
  if (v.is_number()) {
    out.push_back(&v);
  } else if (const Array* a = v.if_array()) {
    for (const Value& e : *a) collect_numbers(e, out);
  } else if (const Object* o = v.if_object()) {
    for (const auto& kv : *o) collect_numbers(kv.value(), out);
  }
}

// The number literals of a JSON text that `read` accepts, in order. Outside string literals, a
// number is the only token that holds a digit or a minus sign.
std::vector<std::string_view> number_literals(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Past the closing quote; an escaped character is skipped with its backslash.
      for (i = text.find_first_of("\"\\", i + 1); i < text.size() && text[i] == '\\';
           i = text.find_first_of("\"\\", i + 2)) {
      }
      i = i < text.size() ? i + 1 : text.size();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = i;
      while (i < text.size() && std::string_view("0123456789+-.eE").find(text[i]) != std::string_view::npos) ++i;
      out.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<Spellings> spellings(std::span<const Value> values, std::string_view text) {
  std::vector<const Value*> numbers;
  for (const Value& v : values) collect_numbers(v, numbers);
  const std::vector<std::string_view> literals = number_literals(text);
  if (literals.size() != numbers.size()) return std::nullopt;
  Spellings out;
  out.reserve(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) out.emplace(numbers[i], literals[i]);
  return out;
}

}  // namespace qm::json

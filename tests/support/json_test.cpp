#include "support/json.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace qm::json {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, RefusesWhatTheWiresMustNotCarry) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"a":1,"a":1})", "repeated key"},
      {R"({"a":{"b":1,"b":2}})", "repeated key in a nested object"},
      {R"({"a":1} {"b":2})", "a second value"},
      {R"({"a":1}x)", "bytes after the value"},
      {"", "nothing"},
      {"  ", "only white space"},
      {R"({"a":1)", "truncated"},
      {"[1,]", "trailing comma"},
      {"// c\n1", "comment"},
      {"\"\xff\"", "invalid UTF-8"},
      {"\"\xed\xa0\x80\"", "encoded surrogate"},
      {"1e400", "float out of range"},
      {"-1e400", "negative float out of range"},
      {"NaN", "not a JSON number"},
      {"[\"a\x01\"]", "raw control character in a string"},
  };
  for (const auto& [text, why] : refused) {
    EXPECT_FALSE(read(text)) << why << ": " << text;
    EXPECT_FALSE(valid(text)) << "checking alone refuses it too: " << why;
  }
  EXPECT_TRUE(valid(R"({"a":[1,2.5,"x"],"b":{"a":null}})"));
}

TEST(JsonRead, KeysAreUniqueAlsoInLargeObjects) {
  // Past the small-object scan the reader switches to a set; both paths must see the repeat.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_TRUE(read(big + "\"last\":0}"));
  EXPECT_FALSE(read(big + "\"k3\":0}"));
  EXPECT_FALSE(read(big + "\"last\":0,\"last\":1}"));
  // The same key in sibling objects, and in an object and its child, is not a repeat.
  EXPECT_TRUE(read(R"([{"a":1},{"a":2},{"a":{"a":3}}])"));
  // Keys compare by their decoded text.
  EXPECT_FALSE(read(R"({"a":1,"\u0061":2})"));
  EXPECT_FALSE(read(R"({"a\u0062":1,"ab":2})"));
  EXPECT_FALSE(read(R"({"ab":1,"x":0,"a\u0062":2})"));
  EXPECT_FALSE(read(R"({"":1,"":2})"));
  EXPECT_TRUE(read(R"({"ab":1,"ba":2,"a\u0063":3,"":4})"));
}

TEST(JsonRead, NestingLimitIs127Levels) {
  EXPECT_TRUE(read(nested_arrays(127)));
  EXPECT_FALSE(read(nested_arrays(128)));
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_TRUE(read(objects + "1" + std::string(127, '}')));
  EXPECT_FALSE(read("[" + objects + "1" + std::string(127, '}') + "]"));
  EXPECT_FALSE(read(nested_arrays(100000)));  // deep input is refused, not a stack overflow
}

TEST(JsonRead, IntegersAndFloatsStayApart) {
  EXPECT_TRUE(read("390")->is_int64());
  EXPECT_TRUE(read("390.0")->is_double());
  EXPECT_TRUE(read("3.9e2")->is_double());
  EXPECT_TRUE(read("-1")->is_int64());
  const auto max = read("18446744073709551615");
  ASSERT_TRUE(max && max->is_uint64());
  EXPECT_EQ(max->get_uint64(), 18446744073709551615ULL);
  const auto min = read("-9223372036854775808");
  ASSERT_TRUE(min && min->is_int64());
  EXPECT_EQ(min->get_int64(), INT64_MIN);
  // Past u64 an integer can only be a float; integer readers then refuse it.
  EXPECT_TRUE(read("18446744073709551616")->is_double());
  // No integer is negative zero, so "-0" reads as the float, keeping its sign.
  const auto negative_zero = read("-0");
  ASSERT_TRUE(negative_zero && negative_zero->is_double());
  EXPECT_TRUE(std::signbit(negative_zero->get_double()));
  EXPECT_TRUE(read("0")->is_int64());
}

TEST(JsonRead, FloatsAreCorrectlyRounded) {
  // Short floats take a quick path and long ones a full conversion; both must give the double
  // nearest to the text, as std::from_chars does.
  std::uint64_t x = 88172645463325252ULL;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = (next() & 1) ? "-" : "";
    const int digits = 1 + static_cast<int>(next() % 20);
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + next() % 10);
    if (next() & 1) text.insert(text.size() - static_cast<std::size_t>(next() % static_cast<std::uint64_t>(digits)), ".");
    if (text.find('.') != std::string::npos && (text.back() == '.' || text[text.find('.') - 1] == '-')) text += "0";
    if (next() & 1) text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
    if (text.find_first_of(".e") == std::string::npos) text += ".5";
    const auto v = read(text);
    if (!v) continue;  // leading zeros are not JSON
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_TRUE(v->is_double()) << text;
    ASSERT_EQ(v->get_double(), expected) << text;
  }
}

TEST(JsonWrite, CompactAndSafeInsideAScript) {
  const auto v = read(R"({"b" : [1, 2.5, -3, true, null], "a" : "x\u2028y\u2029z</script>", "c": {}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), R"({"b":[1,2.5,-3,true,null],"a":"x\u2028y\u2029z</script>","c":{}})");
  EXPECT_EQ(write(*v, KeyOrder::Sorted), R"({"a":"x\u2028y\u2029z</script>","b":[1,2.5,-3,true,null],"c":{}})");
}

TEST(JsonWrite, Escapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"\"\\", R"("\"\\")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x7f/", "\"\x7f/\""},
      {"é€😀", "\"é€😀\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},                 // U+2027 is left alone
      {"a\xffz", R"("a\ufffdz")"},                          // a stray byte cannot leave as invalid JSON
      {"\xc3", R"("\ufffd")"},                              // a sequence cut short
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},         // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                   // an overlong form
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    write_string(out, in);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(read(out)) << "the writer's output must read back: " << out;
  }
  // Long plain runs are scanned a word at a time: a byte that needs escaping is found wherever it
  // falls in a word, also next to the bytes just below or above the ones that need it.
  const std::vector<std::pair<std::string, std::string>> specials = {
      {"\"", R"(\")"}, {"\\", R"(\\)"}, {std::string(1, '\0'), R"(\u0000)"}, {"\x1f", R"(\u001f)"},
      {"\xe2\x80\xa8", R"(\u2028)"}, {"\xff", R"(\ufffd)"}, {"\x7f", "\x7f"}, {" ", " "}, {"!", "!"}, {"]", "]"}};
  for (const auto& [special, escaped] : specials) {
    for (std::size_t at = 0; at <= 19; ++at) {
      const std::string before(at, 'a'), after(19 - at, '[');
      std::string out;
      write_string(out, before + special + after);
      EXPECT_EQ(out, "\"" + before + escaped + after + "\"") << at;
    }
  }
}

TEST(JsonWrite, NumbersRoundTripWithTheirKind) {
  for (const char* text : {"0", "-0.0", "390.0", "0.1", "1e+300", "5e-324", "-9223372036854775808",
                           "18446744073709551615", "1.7976931348623157e+308", "123456789012.5",
                           "288888888288000614889620", "0.30000000000000004441", "1e-400"}) {
    const auto v = read(text);
    ASSERT_TRUE(v) << text;
    const auto again = read(write(*v));
    ASSERT_TRUE(again) << write(*v);
    EXPECT_EQ(again->kind(), v->kind()) << text << " -> " << write(*v);
    EXPECT_EQ(*again, *v) << text << " -> " << write(*v);
  }
  // Floats are converted exactly, not just closely: this one came back different once.
  EXPECT_EQ(read("288888888288000614889620")->get_double(), 2.8888888828800062e+23);
  EXPECT_EQ(write(Value(390.0)), "390.0");
  EXPECT_EQ(write(Value(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(write(Value(std::numeric_limits<double>::infinity())), "null");
}

// Third-party conformance files: y_ must read, n_ must not, i_ may go either way but must not crash.
// Our reader is stricter than plain JSON in two ways; the y_ files that meet them are listed here.
const std::map<std::string, std::string> kStricterThanJson = {
    {"y_object_duplicated_key.json", "a key given twice is refused"},
    {"y_object_duplicated_key_and_value.json", "a key given twice is refused"},
};

TEST(JsonRead, ConformanceSuite) {
  const std::filesystem::path dir = std::filesystem::path(QM_SOURCE_DIR) / "tests" / "fixtures" / "JSONTestSuite" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto result = read(bytes.str());
    ++files;
    if (name.starts_with("n_")) {
      EXPECT_FALSE(result) << name;
    } else if (name.starts_with("y_")) {
      EXPECT_EQ(bool(result), !kStricterThanJson.contains(name)) << name;
      if (result) {
        EXPECT_TRUE(read(write(*result))) << name << ": the written form must read back";
      }
    }
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace qm::json

#include "support/wire.h"

#include <cmath>

#include <gtest/gtest.h>

namespace qm::wire {
namespace {

Value parse(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// A four-member structure whose last member is defaulted (so the array may hold 3 or 4 elements).
constexpr std::array<std::string_view, 4> kNames = {"webview", "frame", "url", "window"};

TEST(WireStructure, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    std::size_t min_elements;
    bool reads;
  };
  const Case cases[] = {
      {R"({"webview":"a","frame":"main","url":"u","window":"w"})", 4, true},
      {R"({"window":"w","url":"u","frame":"main","webview":"a"})", 4, true},  // any key order
      {R"({"webview":"a","frame":"main","url":"u","window":"w","extra":1})", 4, false},
      {R"(["a","main","u","w"])", 4, true},
      {R"(["a","main","u"])", 4, false},  // no defaulted members: three elements are too few
      {R"(["a","main","u","w","x"])", 4, false},
      {R"(["a","main","u"])", 3, true},  // the fourth is defaulted and may be left off the end
      {R"(["a","main"])", 3, false},
      {R"("a")", 4, false},
      {"null", 4, false},
      {"42", 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(structure(parse(c.text), kNames, c.min_elements).has_value(), c.reads) << c.text;
  }
  const Value three = parse(R"(["a","main","u"])");  // the slots point into the value read
  const auto m = structure(three, kNames, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(string((*m)[0]), "a");
  EXPECT_EQ((*m)[3], nullptr);
}

TEST(WireStructure, NullableAndDefaultedMembers) {
  const auto read_string = [](const Value* v) { return string(v); };
  const Value null_value = nullptr;
  const Value text = "x";
  const Value number = 3;
  const std::optional<std::optional<std::string>> absent = std::optional<std::string>{};
  // Nullable: absent and null both read as none; a wrong kind does not read.
  EXPECT_EQ(nullable<std::string>(nullptr, read_string), absent);
  EXPECT_EQ(nullable<std::string>(&null_value, read_string), absent);
  EXPECT_EQ(nullable<std::string>(&text, read_string)->value(), "x");
  EXPECT_FALSE(nullable<std::string>(&number, read_string));
  // Defaulted but not nullable: absent reads as none, null is refused.
  EXPECT_EQ(defaulted<std::string>(nullptr, read_string), absent);
  EXPECT_FALSE(defaulted<std::string>(&null_value, read_string));
  EXPECT_EQ(defaulted<std::string>(&text, read_string)->value(), "x");
}

TEST(WireVariant, TaggedUnionForms) {
  constexpr std::array<std::string_view, 2> names = {"id", "offset"};
  EXPECT_TRUE(variant(parse(R"({"kind":"append","id":"a","offset":1})"), names));
  EXPECT_TRUE(variant(parse(R"({"id":"a","offset":1,"kind":"append"})"), names));
  EXPECT_TRUE(variant(parse(R"(["append","a",1])"), names));
  EXPECT_FALSE(variant(parse(R"(["append","a"])"), names));
  EXPECT_FALSE(variant(parse(R"(["append","a",1,2])"), names));
  EXPECT_FALSE(variant(parse(R"({"id":"a","offset":1})"), names));  // no kind
  EXPECT_FALSE(variant(parse(R"([1,"a",1])"), names));             // the tag must be a name
  EXPECT_FALSE(variant(parse(R"({"kind":"append","id":"a","offset":1,"x":0})"), names));
  EXPECT_EQ(tag(parse(R"(["append","a",1])")), "append");
  EXPECT_EQ(tag(parse("[]")), std::nullopt);
}

TEST(WireEnum, NameForms) {
  EXPECT_EQ(enum_name(parse(R"("main")")), "main");
  EXPECT_EQ(enum_name(parse(R"({"main":null})")), "main");
  EXPECT_EQ(enum_name(parse(R"({"main":1})")), std::nullopt);
  EXPECT_EQ(enum_name(parse(R"({"main":null,"subframe":null})")), std::nullopt);
  EXPECT_EQ(enum_name(parse("1")), std::nullopt);
}

TEST(WireNumbers, IntegerWidthsAndFloats) {
  const struct {
    const char* text;
    bool u8;
    bool i64;
    bool u64;
    bool f64;
  } cases[] = {
      {"0", true, true, true, true},
      {"255", true, true, true, true},
      {"256", false, true, true, true},
      {"-1", false, true, false, true},
      {"1.0", false, false, false, true},  // a fraction, even a zero one, is not an integer
      {"-0", false, false, false, true},   // negative zero is a float, as a sign-keeping reader must make it
      {"1.5", false, false, false, true},
      {"1e2", false, false, false, true},
      {"18446744073709551615", false, false, true, true},
      {"9223372036854775807", false, true, true, true},
      {"-9223372036854775808", false, true, false, true},
      {"\"1\"", false, false, false, false},
      {"null", false, false, false, false},
      {"true", false, false, false, false},
  };
  for (const auto& c : cases) {
    const Value v = parse(c.text);
    EXPECT_EQ(unsigned_int<std::uint8_t>(&v).has_value(), c.u8) << c.text;
    EXPECT_EQ(int64(&v).has_value(), c.i64) << c.text;
    EXPECT_EQ(uint64(&v).has_value(), c.u64) << c.text;
    EXPECT_EQ(number(&v).has_value(), c.f64) << c.text;
  }
  const Value negative_zero = parse("-0");
  const auto width = number(&negative_zero);
  ASSERT_TRUE(width);
  EXPECT_TRUE(*width == 0 && std::signbit(*width));
}

}  // namespace
}  // namespace qm::wire

/*
 * Tests the host point and rectangle types: how their JSON readers accept and refuse input, the
 * range checks in_point_range and HostRect::is_valid, and the layout of serialize output and its
 * reading back. Every reading test goes through read_text, which parses the text with json::read
 * and then passes the value to the type's deserialize, so a refusal may come from either step.
 * Reading and range checking are kept apart. A reader takes values far outside the coordinate
 * range, and only is_valid or in_point_range refuses them.
 */
#include "contract/geometry.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::contract::frame {
namespace {

// JSON has no literal for NaN or infinity, so the range-check tables build these values directly
// instead of reading them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A parse error is returned unchanged, and only text that parses as JSON reaches T::deserialize.
template <class T> Result<T> read_text(std::string_view text) {
  auto v = json::read(text);
  if (!v) return fail(v.error());
  return T::deserialize(*v);
}

// Compares the stored bytes, so unlike == it tells -0.0 from 0.0. The round-trip checks depend on
// this to prove that the sign of zero survives writing.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(HostPointRead, ObjectInAnyKeyOrderAndArrayReadAlike) {
  // Five spellings of the point (1, 2) must each read equal to it: an object in both key orders,
  // an array, and numbers with fraction parts or exponents.
  for (const char* text : {R"({"x":1,"y":2})", R"({"y":2,"x":1})", "[1,2]", "[1.0,2e0]", R"({"x":0.1e1,"y":20E-1})"}) {
    const auto p = read_text<HostPoint>(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(*p, (HostPoint{1, 2})) << text;
  }
}

TEST(HostPointRead, RefusesEverythingElse) {
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"x":1})", "missing y"},
      {R"({"x":1,"y":2,"z":3})", "unknown key"},
      {R"({"x":1,"x":1,"y":2})", "x twice"},
      {"[1]", "one element"},
      {"[1,2,3]", "three elements"},
      {"[]", "empty array"},
      {"{}", "empty object"},
      {R"({"x":"1","y":2})", "string of a number"},
      {R"({"x":null,"y":2})", "null member"},
      {R"({"x":true,"y":2})", "boolean member"},
      {"[[1],2]", "array member"},
      {R"([{"v":1},2])", "object member"},
      {"null", "null point"},
      {"\"1,2\"", "string point"},
      {"12", "number point"},
      {"[1,2] [3,4]", "two values"},
  };
  // Each row carries a reason that is printed on failure. The rows cover wrong member counts,
  // repeated or unknown keys, members that are not numbers, a whole value of the wrong JSON type,
  // and a second value after the first.
  for (const auto& [text, why] : refused) EXPECT_FALSE(read_text<HostPoint>(text)) << why << ": " << text;
}

TEST(HostPointRead, LeavesRangesToTheHolder) {
  // 1e9 and -1e300 lie far outside the ±32768 range yet read without error; only in_point_range
  // refuses them.
  const auto p = read_text<HostPoint>("[1e9,-1e300]");
  ASSERT_TRUE(p);
  EXPECT_FALSE(in_point_range(p->x, p->y));
}

TEST(HostRectRead, ArrayAndObjectForms) {
  const auto a = read_text<HostRect>("[0,0,10,10]");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (HostRect{0, 0, 10, 10}));
  const auto o = read_text<HostRect>(R"({"width":10,"height":10,"y":0,"x":0})");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, *a);

  // Both forms need exactly four numeric members. A missing or extra member, a string, null or
  // boolean member, and a non-rectangle value are all refused.
  for (const char* text : {"[0,0,10]", "[0,0,10,10,1]", R"({"x":0,"y":0,"width":10})",
                           R"({"x":0,"y":0,"width":10,"height":10,"depth":1})", R"({"x":0,"y":0,"width":10,"height":"10"})",
                           R"({"x":0,"y":0,"width":10,"height":null})", "[0,0,10,false]", "null", "\"rect\""}) {
    EXPECT_FALSE(read_text<HostRect>(text)) << text;
  }
}

TEST(HostRectRead, NegativeZeroKeepsItsSign) {
  // Each spelling of negative zero, in object and array form, must keep its sign bit through
  // reading. The width still passes is_valid because -0.0 compares equal to 0.
  for (const char* text : {R"({"x":0,"y":0,"width":-0,"height":1})", R"({"x":0,"y":0,"width":-0.0,"height":1})", "[0,0,-0,1]"}) {
    const auto r = read_text<HostRect>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE(r->width == 0 && std::signbit(r->width)) << text;
    EXPECT_TRUE(r->is_valid()) << text;
  }
}

TEST(HostRectValid, Boundaries) {
  struct Case {
    HostRect rect;
    bool valid;
    const char* why;
  };
  // x and y may lie anywhere in [-32768, 32768], and width and height in [0, 32768], limits
  // included. So 32768.5, -32768.001 or a width of -0.5 fails, and so does any NaN or infinity in
  // any member.
  const std::vector<Case> cases = {
      {{-32768, 32768, 32768, 0}, true, "every member at its limit"},
      {{0, 0, 0, 0}, true, "empty at the origin"},
      {{0, 0, -0.0, 0}, true, "negative zero width"},
      {{32768.5, 0, 1, 1}, false, "x past the limit"},
      {{-32768.001, 0, 1, 1}, false, "x below the limit"},
      {{0, 32769, 1, 1}, false, "y past the limit"},
      {{0, 0, -0.5, 1}, false, "negative width"},
      {{0, 0, 32768.01, 1}, false, "width past the limit"},
      {{0, 0, 1, -1}, false, "negative height"},
      {{0, 0, 1, 32769}, false, "height past the limit"},
      {{kNaN, 0, 1, 1}, false, "NaN x"},
      {{0, kNaN, 1, 1}, false, "NaN y"},
      {{0, 0, kNaN, 1}, false, "NaN width"},
      {{0, 0, 1, kNaN}, false, "NaN height"},
      {{kInf, 0, 1, 1}, false, "infinite x"},
      {{0, -kInf, 1, 1}, false, "negative infinite y"},
      {{0, 0, kInf, 1}, false, "infinite width"},
      {{0, 0, 1, kInf}, false, "infinite height"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rect.is_valid(), c.valid) << c.why;
}

TEST(PointRange, BoundariesNaNAndInfinities) {
  // This is the same closed range as the rectangle's x and y: 32768 and -32768 pass, while half a
  // unit beyond either limit fails.
  EXPECT_TRUE(in_point_range(32768, -32768));
  EXPECT_TRUE(in_point_range(-0.0, 0));
  EXPECT_FALSE(in_point_range(32768.5, 0));
  EXPECT_FALSE(in_point_range(0, -32768.5));
  EXPECT_FALSE(in_point_range(kNaN, 0));
  EXPECT_FALSE(in_point_range(0, kNaN));
  EXPECT_FALSE(in_point_range(kInf, 0));
  EXPECT_FALSE(in_point_range(0, -kInf));
}

TEST(GeometryWrite, KeysInByteOrderAndValuesSurviveTheTrip) {
  // Each value stresses the writer: a negative zero, 0.1 which has no exact binary form, a value
  // just under 32768, and the tiny 1e-300. Each must come back bit for bit.
  const HostRect rect{-0.0, 0.1, 32767.999999999996, 1e-300};
  const std::string text = json::write(rect.serialize());
  // Position 1 is just after the opening brace, so height must be the first key. The next three
  // checks fix the byte order height, width, x, y.
  EXPECT_EQ(text.find("\"height\""), 1u) << text;
  EXPECT_LT(text.find("\"height\""), text.find("\"width\""));
  EXPECT_LT(text.find("\"width\""), text.find("\"x\""));
  EXPECT_LT(text.find("\"x\""), text.find("\"y\""));
  // Default writing must already equal writing with KeyOrder::Sorted.
  EXPECT_EQ(text, json::write(rect.serialize(), json::KeyOrder::Sorted));
  const auto back = read_text<HostRect>(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_bits(back->x, rect.x) && same_bits(back->y, rect.y) && same_bits(back->width, rect.width) &&
              same_bits(back->height, rect.height))
      << text;

  const HostPoint point{-12345.678, 3};
  const std::string point_text = json::write(point.serialize());
  // rfind from position 0 tests for a prefix: a point is written as an object starting with its x
  // key, not as an array.
  EXPECT_EQ(point_text.rfind("{\"x\":", 0), 0u) << point_text;
  const auto point_back = read_text<HostPoint>(point_text);
  ASSERT_TRUE(point_back);
  EXPECT_TRUE(same_bits(point_back->x, point.x) && same_bits(point_back->y, point.y)) << point_text;
}

}  // namespace
}  // namespace qm::contract::frame

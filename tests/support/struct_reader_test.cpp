#include "support/struct_reader.h"

#include <gtest/gtest.h>

namespace qm::struct_reader {
namespace {

// Two required members and an optional third.
constexpr std::array<Member, 3> kMembers = {{{"x", true}, {"y", true}, {"note", false}}};

TEST(StructReader, FormsKeysAndLengths) {
  struct Case {
    const char* text;
    std::size_t min_elements;
    bool reads;
  };
  const Case cases[] = {
      {R"({"x":1,"y":2,"note":"n"})", 3, true},
      {R"({"note":"n","y":2,"x":1})", 3, true},  // any key order
      {R"({"x":1,"y":2})", 3, true},             // the optional member left out
      {R"({"x":1,"y":null})", 3, true},          // present as null: its own reader decides
      {R"({"x":1,"note":"n"})", 3, false},       // a required member missing
      {R"({})", 3, false},
      {R"({"x":1,"y":2,"z":3})", 3, false},  // an unknown key
      {R"({"x":1,"y":2,"X":3})", 3, false},  // keys are case-sensitive
      {R"([1,2,"n"])", 3, true},
      {R"([1,2,null])", 3, true},
      {R"([1,2])", 3, false},  // by default the array holds every member
      {R"([1,2])", 2, true},   // unless the caller lets the optional tail go
      {R"([1])", 2, false},
      {R"([1,2,"n",4])", 3, false},
      {R"([])", 3, false},
      {"null", 3, false},
      {"1", 3, false},
      {R"("x")", 3, false},
      {"true", 3, false},
  };
  for (const auto& c : cases) {
    const auto value = json::read(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(read(*value, kMembers, c.min_elements).has_value(), c.reads) << c.text;
  }
}

TEST(StructReader, SlotsPointIntoTheValueInDeclarationOrder) {
  const auto object = json::read(R"({"y":2,"x":1})");
  const auto slots = read(*object, kMembers);
  ASSERT_TRUE(slots);
  EXPECT_EQ(wire::int64((*slots)[0]), 1);
  EXPECT_EQ(wire::int64((*slots)[1]), 2);
  EXPECT_EQ((*slots)[2], nullptr);

  const auto array = json::read(R"([1,2])");
  const auto short_slots = read(*array, kMembers, 2);
  ASSERT_TRUE(short_slots);
  EXPECT_EQ(wire::int64((*short_slots)[1]), 2);
  EXPECT_EQ((*short_slots)[2], nullptr);
}

TEST(StructReader, RepeatedKeysNeverReachAValue) {
  // The reader works on values from the strict JSON reader, which refuses the text outright.
  EXPECT_FALSE(json::read(R"({"x":1,"y":2,"x":3})"));
}

}  // namespace
}  // namespace qm::struct_reader

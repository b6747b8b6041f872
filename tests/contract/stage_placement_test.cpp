/*
 * Tests StagePlacement, the layout handed to the stage. It holds required bounds and occluders,
 * optional control rectangles, content regions given as a list or as packed base64 text, a panning
 * flag and an optional backdrop. Reading checks structure, types and the backdrop's channel
 * values. validated_content then checks each rectangle, the counts and the backdrop phases, and
 * returns the content regions, taken from the list or unpacked from the text. Record and pack
 * build the packed text by hand, which fixes the binary layout content::unpack expects.
 */
#include "contract/stage_placement.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/stage_test_support.h"

#include "support/base64.h"

namespace qm::contract::stage {
namespace {

using frame::HostRect;

using namespace testing;

// One packed region is four 32-bit words in units of 1/256 pixel, so 2560 means 10 pixels. The far
// right and bottom edges are stored, not the size.
struct Record {
  std::uint32_t first;  // x0, plus bit 31 when interactive
  std::uint32_t y0;
  std::uint32_t x1;
  std::uint32_t y1;
};

// Writes each word's four bytes lowest first, giving 16 bytes per record, then base64-encodes the
// whole buffer. For example, 8196 records make 131136 bytes, which encode to 174848 characters.
std::string pack(const std::vector<Record>& records) {
  std::string bytes;
  const auto put = [&](std::uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((w >> (8 * i)) & 0xFF);
  };
  for (const Record& r : records) {
    put(r.first);
    put(r.y0);
    put(r.x1);
    put(r.y1);
  }
  return base64::encode(bytes);
}

// Only the bounds are set. Every optional member stays absent and the panning flag keeps its
// default, which is what the minimal JSON forms read back as.
StagePlacement placement(HostRect bounds = {0, 64, 800, 600}) {
  StagePlacement p;
  p.bounds = bounds;
  return p;
}

// Builds n copies of one interactive 5 by 5 region inside the default bounds, so only the count
// decides the verdict.
std::vector<StageContentRegion> listed(std::size_t n) {
  return std::vector<StageContentRegion>(n, StageContentRegion{HostRect{10, 70, 5, 5}, true});
}

TEST(StagePlacementRead, MinimalFormsTakeTheirDefaults) {
  // bounds and occluders are the only required members. With an empty occluder list and nothing
  // else, the placement validates to no content regions.
  for (const char* text : {R"({"bounds":[0,64,800,600],"occluders":[]})", R"([[0,64,800,600],[]])"}) {
    const auto p = read_text<StagePlacement>(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(*p, placement()) << text;
    const auto content = p->validated_content();
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->regions().empty());
  }
  // Zero-width bounds still validate, unlike the controls and regions, which need a positive size.
  const auto zero_width = read_text<StagePlacement>(R"({"bounds":[0,64,0,600],"occluders":[]})");
  ASSERT_TRUE(zero_width);
  EXPECT_TRUE(zero_width->validated_content());
}

TEST(StagePlacementRead, ArrayFormInDeclarationOrder) {
  // Positional order is bounds, occluders, catalogue ghost, layer controls, image frame, back
  // control, mode controls, content list, packed text, panning flag, then the backdrop as [paper,
  // dot, phaseX, phaseY]. Null marks an absent rectangle.
  const auto p = read_text<StagePlacement>(
      R"([[0,64,800,600],[[1,1,2,2]],[10,70,1,1],null,[11,71,1,1],null,[12,72,1,1],)"
      R"([{"bounds":[13,73,1,1],"interactive":true}],"",true,[[1,2,3,4],[5,6,7,8],0.5,1.5]])");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->occluders, (std::vector<HostRect>{{1, 1, 2, 2}}));
  EXPECT_EQ(p->catalogue_ghost, (HostRect{10, 70, 1, 1}));
  EXPECT_FALSE(p->layer_controls);
  EXPECT_EQ(p->image_frame, (HostRect{11, 71, 1, 1}));
  EXPECT_FALSE(p->back_control);
  EXPECT_EQ(p->mode_controls, (HostRect{12, 72, 1, 1}));
  ASSERT_TRUE(p->canvas_content);
  EXPECT_EQ(p->canvas_content->size(), 1u);
  EXPECT_EQ(p->canvas_content_packed, "");
  EXPECT_TRUE(p->shell_space_pan);
  ASSERT_TRUE(p->backdrop);
  EXPECT_EQ(p->backdrop->dot, (StageBackdrop::Rgba{5, 6, 7, 8}));
  EXPECT_EQ(p->backdrop->phase_y, 1.5);

  // A twelfth element is refused, and so is an array holding only the bounds.
  EXPECT_FALSE(read_text<StagePlacement>(
      R"([[0,64,800,600],[],null,null,null,null,[12,72,1,1],[],"",true,[[1,2,3,4],[5,6,7,8],0,0],1])"));
  EXPECT_FALSE(read_text<StagePlacement>(R"([[0,64,800,600]])"));
}

TEST(StagePlacementRead, NullAndTypesOfOptionalMembers) {
  // Builds an object with the two required members plus one more, so each row tests a single
  // member.
  const auto with = [](std::string_view member) {
    return std::string(R"({"bounds":[0,64,800,600],"occluders":[],)") + std::string(member) + "}";
  };
  // These members may be null, or false for the flag, and the result equals a placement that omits
  // them.
  for (const char* member : {R"("catalogueGhost":null)", R"("layerControls":null)", R"("imageFrame":null)",
                             R"("backControl":null)", R"("shellSpacePan":false)"}) {
    const auto p = read_text<StagePlacement>(with(member));
    ASSERT_TRUE(p) << member;
    EXPECT_EQ(*p, placement()) << member;
  }
  // Refused: null for the mode controls, content list, packed text, flag or backdrop; a flag that
  // is not a boolean; and a content region with a missing or extra member. Also refused are a
  // short rectangle, an unknown or repeated key, and colours that are not four whole numbers from
  // 0 to 255 written without a fraction. So is a backdrop with a missing or string phase, or given
  // as a three-element array.
  const std::vector<const char*> refused = {
      R"("modeControls":null)",
      R"("canvasContent":null)",
      R"("canvasContentPacked":null)",
      R"("shellSpacePan":null)",
      R"("backdrop":null)",
      R"("shellSpacePan":"true")",
      R"("shellSpacePan":1)",
      R"("canvasContentPacked":[])",
      R"("canvasContent":[{"bounds":[1,1,1,1]}])",
      R"("canvasContent":[{"bounds":[1,1,1,1],"interactive":true,"x":1}])",
      R"("backControl":[1,2,3])",
      R"("unknown":1)",
      R"("bounds":[0,0,1,1])",
      R"("backdrop":{"paper":[1,2,3],"dot":[0,0,0,0],"phaseX":0,"phaseY":0})",
      R"("backdrop":{"paper":[1,2,3,4,5],"dot":[0,0,0,0],"phaseX":0,"phaseY":0})",
      R"("backdrop":{"paper":[0,0,0,0],"dot":[0,0,0,256],"phaseX":0,"phaseY":0})",
      R"("backdrop":{"paper":[0,0,0,0],"dot":[0,0,-1,0],"phaseX":0,"phaseY":0})",
      R"("backdrop":{"paper":[0,0,0,0],"dot":[0,1.5,0,0],"phaseX":0,"phaseY":0})",
      R"("backdrop":{"paper":[0,0,0,0],"dot":[0,1.0,0,0],"phaseX":0,"phaseY":0})",
      R"("backdrop":{"paper":[0,0,0,0],"dot":[0,0,0,0],"phaseX":0})",
      R"("backdrop":{"paper":[0,0,0,0],"dot":[0,0,0,0],"phaseX":"0","phaseY":0})",
      R"("backdrop":[[0,0,0,0],[0,0,0,0],0])",
  };
  for (const char* member : refused) EXPECT_FALSE(read_text<StagePlacement>(with(member))) << member;
  // Leaving out either required member on its own is refused.
  EXPECT_FALSE(read_text<StagePlacement>(R"({"bounds":[0,64,800,600]})"));
  EXPECT_FALSE(read_text<StagePlacement>(R"({"occluders":[]})"));
  // 255 is the top of the channel range, and a phase of 15.5 is inside its limit.
  const auto full_channels = read_text<StagePlacement>(
      with(R"("backdrop":{"paper":[255,255,255,255],"dot":[0,0,0,0],"phaseX":0,"phaseY":15.5})"));
  ASSERT_TRUE(full_channels);
  EXPECT_EQ(full_channels->backdrop->paper, (StageBackdrop::Rgba{255, 255, 255, 255}));
}

TEST(StagePlacementValidate, BoundsAndBackdropPhases) {
  // The bounds must pass the rectangle check. A NaN, an infinity, a negative width or an x past
  // 32768 fails the whole placement.
  for (const HostRect bounds : {HostRect{kNaN, 64, 1, 1}, HostRect{0, 64, kInf, 1}, HostRect{0, 64, -1, 1},
                                HostRect{32769, 64, 1, 1}}) {
    EXPECT_FALSE(placement(bounds).validated_content());
  }
  // Each phase must lie in [0, 16): 15.999 passes, 16 and -0.5 do not, and NaN or infinity fails.
  const std::vector<std::pair<double, bool>> phases = {
      {0, true}, {15.999, true}, {16, false}, {-0.5, false}, {kNaN, false}, {kInf, false}};
  for (const auto& [phase, ok] : phases) {
    StagePlacement px = placement();
    px.backdrop = StageBackdrop{{}, {}, phase, 0};
    EXPECT_EQ(px.validated_content().has_value(), ok) << "phaseX " << phase;
    StagePlacement py = placement();
    py.backdrop = StageBackdrop{{}, {}, 0, phase};
    EXPECT_EQ(py.validated_content().has_value(), ok) << "phaseY " << phase;
  }
}

TEST(StagePlacementValidate, Occluders) {
  StagePlacement p = placement();
  // 128 is the most occluders allowed, and a 129th fails. Occluders need only be valid rectangles,
  // so zero size and lying outside the bounds both pass.
  p.occluders.assign(128, HostRect{-100, -100, 0, 0});  // size 0, and outside the bounds
  EXPECT_TRUE(p.validated_content());
  p.occluders.push_back(HostRect{0, 0, 1, 1});
  EXPECT_FALSE(p.validated_content());
  // A single occluder with a NaN height fails the placement.
  p.occluders = {HostRect{0, 0, 1, kNaN}};
  EXPECT_FALSE(p.validated_content());
}

TEST(StagePlacementValidate, ControlRectangles) {
  const HostRect bounds{0, 64, 800, 600};
  // A control must have a positive width and height and lie inside the bounds, with touching edges
  // allowed. For example, {1, 64, 800, 600} ends at 801, past the right edge at 800.
  const std::vector<std::pair<HostRect, bool>> cases = {
      {bounds, true},
      {{400, 100, 1, 1}, true},
      {{0, 64, 0, 10}, false},
      {{0, 64, 10, 0}, false},
      {{1, 64, 800, 600}, false},   // one pixel beyond the right edge
      {{-1, 64, 10, 10}, false},    // starts left of the bounds
      {{0, 63, 10, 10}, false},     // starts above the bounds
      {{0, 64, 800, 600.5}, false}, // past the bottom edge
      {{0, 64, kNaN, 10}, false},
  };
  using Member = std::optional<HostRect> StagePlacement::*;
  // The same cases run against each of the five optional control members through a pointer to
  // member.
  for (const Member member : {&StagePlacement::catalogue_ghost, &StagePlacement::layer_controls,
                              &StagePlacement::image_frame, &StagePlacement::back_control,
                              &StagePlacement::mode_controls}) {
    for (const auto& [rect, ok] : cases) {
      StagePlacement p = placement(bounds);
      p.*member = rect;
      EXPECT_EQ(p.validated_content().has_value(), ok) << rect.x << "," << rect.y << "," << rect.width << "," << rect.height;
    }
  }
  // Controls, occluders and regions may overlap and repeat: none is tested against another.
  StagePlacement overlapping = placement(bounds);
  // Identical rectangles in the controls, occluders and regions all pass, since none is compared
  // with another.
  overlapping.catalogue_ghost = overlapping.layer_controls = overlapping.mode_controls = HostRect{10, 70, 50, 50};
  overlapping.occluders = {HostRect{10, 70, 50, 50}};
  overlapping.canvas_content = std::vector<StageContentRegion>(2, StageContentRegion{HostRect{10, 70, 50, 50}, false});
  EXPECT_TRUE(overlapping.validated_content());
}

TEST(StagePlacementValidate, ListedRegions) {
  StagePlacement p = placement();
  // 69 listed regions is the largest list accepted; 70 fails.
  p.canvas_content = listed(69);
  const auto content = p.validated_content();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->regions().size(), 69u);
  // The listed regions come back as they are, not copied.
  EXPECT_EQ(content->regions().data(), p.canvas_content->data());

  p.canvas_content = listed(70);
  EXPECT_FALSE(p.validated_content());

  // An empty list is accepted and gives no regions. A list and a packed text together fail, even
  // when both are empty.
  p.canvas_content = std::vector<StageContentRegion>{};
  const auto empty = p.validated_content();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->regions().empty());
  p.canvas_content_packed = "";
  EXPECT_FALSE(p.validated_content()) << "an empty list together with a packed text";

  // A listed region must lie inside the bounds with a positive size. A region 801 wide overruns
  // the bounds, and one 0 wide or with a NaN height fails.
  for (const HostRect region : {HostRect{0, 64, 801, 10}, HostRect{10, 70, 0, 5}, HostRect{10, 70, 5, kNaN}}) {
    StagePlacement q = placement();
    q.canvas_content = {StageContentRegion{region, false}};
    EXPECT_FALSE(q.validated_content()) << region.width;
  }
}

TEST(StagePlacementValidate, PackedRegions) {
  StagePlacement p = placement();
  // An empty packed text is accepted and yields no regions.
  p.canvas_content_packed = "";
  const auto none = p.validated_content();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->regions().empty());

  // x 10 to 20, y 70 to 75, interactive; then a non-interactive one.
  p.canvas_content_packed = pack({{0x80000000u | 2560, 70 * 256, 5120, 75 * 256}, {256, 65 * 256, 512, 66 * 256}});
  const auto two = p.validated_content();
  ASSERT_TRUE(two);
  ASSERT_EQ(two->regions().size(), 2u);
  // At 256 units per pixel, x 2560 to 5120 gives 10 to 20, a width of 10, and y 70*256 to 75*256
  // gives a height of 5. Bit 31 in the first word marks the region interactive. The second record
  // is 1 by 1 at (1, 65).
  EXPECT_EQ(two->regions()[0], (StageContentRegion{HostRect{10, 70, 10, 5}, true}));
  EXPECT_EQ(two->regions()[1], (StageContentRegion{HostRect{1, 65, 1, 1}, false}));

  // A packed region outside the bounds fails exactly like a listed one.
  p.canvas_content_packed = pack({{0, 0, 256, 256}});
  // The region from (0, 0) to (1, 1) lies above the bounds, which start at y 64.
  EXPECT_FALSE(p.validated_content());

  // The largest packed text: 8196 records in 174848 characters.
  StagePlacement big = placement({0, 0, 32768, 32768});
  // Bounds of 32768 square hold records that span the full 8388608 units. 8196 records is the
  // largest packed count accepted, and 8197 records fail.
  big.canvas_content_packed = pack(std::vector<Record>(8196, Record{0x80000000u, 0, 8388608, 8388608}));
  ASSERT_EQ(big.canvas_content_packed->size(), 174848u);
  const auto all = big.validated_content();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->regions().size(), 8196u);
  big.canvas_content_packed = pack(std::vector<Record>(8197, Record{0, 0, 256, 256}));
  EXPECT_EQ(big.canvas_content_packed->size(), 174872u);
  EXPECT_FALSE(big.validated_content());
}

TEST(ContentUnpack, TextRules) {
  // This valid one-record text is the base for the malformed variants below.
  const std::string one = pack({{0, 0, 256, 256}});
  ASSERT_TRUE(content::unpack(one));
  const auto empty = content::unpack("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Refused: one group longer than the largest accepted text, a length that is not a multiple of
  // 4, and any whitespace. Also refused are URL-safe letters, decoded sizes that are not a
  // multiple of 16 bytes, non-zero unused bits in the last group, padding anywhere but the end,
  // and padding alone.
  const std::vector<std::pair<std::string, const char*>> refused = {
      {std::string(174852, 'A'), "174852 characters"},
      {one.substr(0, one.size() - 1), "length not a multiple of 4"},
      {one.substr(0, 12) + "\n" + one.substr(13), "line break"},
      {one + "\r\n", "trailing line break"},
      {" " + one.substr(1), "space"},
      {std::string(20, 'A') + "-AAA", "URL-safe minus"},
      {std::string(20, 'A') + "_AAA", "URL-safe underscore"},
      {base64::encode(std::string(24, '\0')), "24 bytes, not a multiple of 16"},
      {base64::encode(std::string(8, '\0')), "8 bytes"},
      {std::string(20, 'A') + "AB==", "non-zero unused bits"},
      {std::string(20, 'A') + "A=A=", "padding in the middle"},
      {"====", "padding only"},
  };
  for (const auto& [text, why] : refused) EXPECT_FALSE(content::unpack(text)) << why;
}

TEST(ContentUnpack, Records) {
  struct Case {
    Record record;
    bool ok;
    const char* why;
  };
  // Each record needs x1 above x0, y1 above y0, and both far edges at most 8388608 units, that is
  // 32768 pixels. Bit 31 is not part of x0, so x0 8388608 with x1 8388609 still fails.
  const std::vector<Case> cases = {
      {{0, 0, 256, 256}, true, "unit square"},
      {{5, 0, 5, 256}, false, "x1 equal to x0"},
      {{6, 0, 5, 256}, false, "x1 left of x0"},
      {{0, 9, 256, 9}, false, "y1 equal to y0"},
      {{0, 0, 8388608, 8388608}, true, "right and bottom edges at 32768 pixels"},
      {{0, 0, 8388609, 256}, false, "x1 past 32768 pixels"},
      {{0, 0, 256, 8388609}, false, "y1 past 32768 pixels"},
      {{0x80000000u | 8388608, 0, 8388609, 256}, false, "interactive bit does not lift the limit"},
      {{0x7FFFFFFFu, 0, 0xFFFFFFFFu, 256}, false, "huge edges"},
  };
  for (const auto& c : cases) EXPECT_EQ(content::unpack(pack({c.record})).has_value(), c.ok) << c.why;

  // 2147483648 is bit 31 alone: an interactive region with x0 equal to 0.
  const auto interactive = content::unpack(pack({{2147483648u, 0, 256, 256}}));
  ASSERT_TRUE(interactive);
  ASSERT_EQ(interactive->size(), 1u);
  EXPECT_EQ((*interactive)[0], (StageContentRegion{HostRect{0, 0, 1, 1}, true}));

  // Fractions of a pixel are exact: 2561/256 to 5120/256.
  const auto fine = content::unpack(pack({{2561, 1, 5120, 3}}));
  ASSERT_TRUE(fine);
  // 2561/256 is 10.00390625 and 1/256 is 0.00390625. Both are exact binary fractions, so the
  // expected rectangle can be computed in doubles with no rounding.
  EXPECT_EQ((*fine)[0].bounds, (HostRect{2561.0 / 256, 1.0 / 256, 5120.0 / 256 - 2561.0 / 256, 2.0 / 256}));

  // One bad record anywhere fails the whole text.
  EXPECT_FALSE(content::unpack(pack({{0, 0, 256, 256}, {0, 0, 256, 256}, {0, 0, 0, 0}})));
}

TEST(StagePlacementWrite, RoundTrip) {
  // Every member is set, including both the content list and the packed text, which
  // validated_content refuses together. Reading and writing do not apply that check, so the round
  // trip still holds.
  StagePlacement p = placement();
  p.occluders = {HostRect{1, 2, 3, 4}, HostRect{0, 0, 0, 0}};
  p.catalogue_ghost = HostRect{10, 70, 1, 1};
  p.layer_controls = HostRect{11, 71, 1, 1};
  p.image_frame = HostRect{12, 72, 1, 1};
  p.back_control = HostRect{13, 73, 1, 1};
  p.mode_controls = HostRect{14, 74, 1, 1};
  p.canvas_content = listed(3);
  p.canvas_content_packed = pack({{0, 0, 256, 256}});
  p.shell_space_pan = true;
  p.backdrop = StageBackdrop{{250, 249, 248, 255}, {0, 1, 2, 128}, 0.25, 15.75};
  const std::string text = json::write(p.serialize());
  EXPECT_EQ(text, json::write(p.serialize(), json::KeyOrder::Sorted));
  const auto back = read_text<StagePlacement>(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(*back, p);
  // Writing the read-back value gives the same text, so nothing is lost or reordered.
  EXPECT_EQ(json::write(back->serialize()), text);

  // Absent members are left out; the panning flag is always written.
  EXPECT_EQ(json::write(placement({0, 64, 1, 2}).serialize()),
            R"({"bounds":{"height":2.0,"width":1.0,"x":0.0,"y":64.0},"occluders":[],"shellSpacePan":false})");
  // Backdrop channels are written as integers while phases get a fraction part, and dot sorts
  // before paper.
  EXPECT_EQ(json::write(StageBackdrop{{1, 2, 3, 4}, {5, 6, 7, 8}, 0, 1}.serialize()),
            R"({"dot":[5,6,7,8],"paper":[1,2,3,4],"phaseX":0.0,"phaseY":1.0})");
}

}  // namespace
}  // namespace qm::contract::stage

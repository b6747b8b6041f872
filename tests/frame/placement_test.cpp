/*
 * Checks how a preview frame's placement is read from JSON and then resolved against the window
 * layout. `read` accepts an object or a five-element array holding the rectangle and an optional
 * inline crop, turns a JSON null into "no request", and refuses anything else with one sentence.
 * `resolve` takes a request, whether Play is open and the layout size, and returns either a
 * Placement or the sentence of the first rule that failed. The last test chains the two, showing
 * that a crop can be well formed and still be refused on resolve.
 */
#include "frame/placement.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qm::frame::placement {
namespace {

// Records a test failure for text the JSON reader refuses, and returns an empty Value so the case
// can still go on to `read`.
json::Value parse(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(PlacementRead, ObjectAndArrayFormsReadAlike) {
  // The same rectangle in both expected requests' forms; `cropped` also has a page viewport of
  // 1200 by 880 at scale 0.5 with a vertical offset of 12.25.
  const Request plain{320, 120, 800, 600, std::nullopt, std::nullopt};
  const Request cropped{0, 64, 600, 440, InlinePlacement{1200, 880, 0.5, 0.0, 12.25}, std::nullopt};
  struct Case {
    const char* text;
    Request expected;
  };
  // Key order does not matter, an explicit "inline":null equals an absent crop, and in the array
  // form the fifth element is required even when it is null.
  const Case cases[] = {
      {R"({"x":320,"y":120,"width":800,"height":600})", plain},
      {R"({"height":600,"inline":null,"width":800,"y":120,"x":320})", plain},
      {R"([320,120,800,600,null])", plain},
      {R"({"x":0,"y":64,"width":600,"height":440,)"
       R"("inline":{"viewportWidth":1200,"viewportHeight":880,"scale":0.5,"offsetX":0,"offsetY":12.25}})",
       cropped},
      {R"([0,64,600,440,[1200,880,0.5,0,12.25]])", cropped},
      {R"([-2147483648,2147483647,4294967295,0,null])",
       Request{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
               std::numeric_limits<std::uint32_t>::max(), 0, std::nullopt, std::nullopt}},
      {R"([0,0,1,1,[65535,0,1,0,0]])", Request{0, 0, 1, 1, InlinePlacement{65535, 0, 1.0, 0.0, 0.0}, std::nullopt}},
  };
  // Each case must read successfully to a present request that equals the expected one field by
  // field.
  for (const auto& c : cases) {
    const auto read_back = read(parse(c.text));
    ASSERT_TRUE(read_back) << c.text;
    ASSERT_TRUE(read_back->has_value()) << c.text;
    EXPECT_EQ(**read_back, c.expected) << c.text;
    // The last Request field is left empty by `read` in every form; only the `client` helper below
    // sets it.
    EXPECT_FALSE((*read_back)->client) << c.text;  // never stamped by the reader
  }
  // A bare JSON null reads successfully as "no request", which is different from a refusal.
  const auto none = read(parse("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Each text below parses as JSON but has the wrong shape. Arrays must have exactly five elements
// and objects exactly the keys x, y, width and height plus an optional "inline". Coordinates must
// be integers that fit int32, and sizes integers that fit uint32, with no fraction or exponent, so
// 320.0 and 1e3 are refused. A crop has exactly five members, and its viewport width must be an
// integer from 0 to 65535.
TEST(PlacementRead, EverythingElseIsInvalid) {
  const char* cases[] = {
      // lengths and forms
      R"([320,120,800,600])",
      R"([320,120,800,600,null,1])",
      R"([])",
      "true",
      "320",
      R"("320,120,800,600")",
      // keys
      R"({"x":320,"y":120,"width":800,"height":600,"depth":1})",
      R"({"x":320,"y":120,"width":800})",
      R"({"x":320,"y":120,"width":800,"height":null})",
      R"({"X":320,"y":120,"width":800,"height":600})",
      // numbers of the wrong kind or range
      R"([320.5,120,800,600,null])",
      R"([320.0,120,800,600,null])",
      R"([2147483648,120,800,600,null])",
      R"([-2147483649,120,800,600,null])",
      R"([320,120,-1,600,null])",
      R"([320,120,4294967296,600,null])",
      R"([320,120,800,18446744073709551615,null])",
      R"([320,120,800,1e3,null])",
      R"(["320",120,800,600,null])",
      R"([320,true,800,600,null])",
      // the crop
      R"([0,64,600,440,[1200,880,0.5,0]])",
      R"([0,64,600,440,[1200,880,0.5,0,0,0]])",
      R"([0,64,600,440,{}])",
      R"([0,64,600,440,1])",
      R"([0,64,600,440,[65536,880,0.5,0,0]])",
      R"([0,64,600,440,[-1,880,0.5,0,0]])",
      R"([0,64,600,440,[1200.0,880,0.5,0,0]])",
      R"([0,64,600,440,[1200,880,"0.5",0,0]])",
      R"([0,64,600,440,[1200,880,0.5,null,0]])",
      R"({"x":0,"y":64,"width":600,"height":440,)"
      R"("inline":{"viewportWidth":1200,"viewportHeight":880,"scale":0.5,"offsetX":0}})",
      R"({"x":0,"y":64,"width":600,"height":440,)"
      R"("inline":{"viewportWidth":1200,"viewportHeight":880,"scale":0.5,"offsetX":0,"offsetY":0,"zoom":1}})",
  };
  // Every one of these refusals uses the same sentence, so none of the cases can be told apart by
  // its error.
  for (const char* text : cases) {
    const auto r = read(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), kInvalidPlacement) << text;
  }
  // Repeated keys and non-finite numbers are refused by the JSON reader before they get here.
  EXPECT_FALSE(json::read(R"({"x":1,"x":2,"y":120,"width":800,"height":600})"));
  // 1e400 overflows a double, so the reader refuses it as non-finite.
  EXPECT_FALSE(json::read(R"([320,120,800,600,[1200,880,1e400,0,0]])"));
}

// Site preview request: no crop and no client field, so the site workspace rules apply.
Request site(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return Request{x, y, w, h, std::nullopt, std::nullopt};
}
// Setting the client field to any value is what makes `resolve` use the client-preview rules
// instead of the site rules.
Request client(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return Request{x, y, w, h, std::nullopt, 7};
}
// A request that carries an inline crop, which `resolve` accepts only while Play is open.
Request cropped(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, InlinePlacement crop) {
  return Request{x, y, w, h, crop, std::nullopt};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case either resolves or fails with exactly the sentence given. With a 1280 by 880 layout, a
// site frame must start at x ≥ 300 and y ≥ 100 and end within the layout, so 300 + 980 = 1280 and
// 100 + 780 = 880 are the tightest fit. A side is limited to 32768 and an origin to below 32769. A
// NaN layout is refused, but an infinite one is not.
TEST(PlacementResolve, MinimaLimitsAndSentences) {
  struct Case {
    const char* name;
    std::optional<Request> request;
    bool play_open;
    double width;
    double height;
    std::optional<std::string_view> error;  // none: resolves
  };
  // A crop whose page viewport at half scale covers exactly 600 by 440 frame pixels, used by
  // several cases.
  const InlinePlacement crop{1200, 880, 0.5, 0.0, 0.0};
  // The client cases show the rule depends on the layout width. At 900 the left edge may be at
  // 180, but at 901 it must be at 240, so 240 + 661 = 901 still fits. With Play open, a client
  // request is refused as close-Play before its bounds are checked. The crop cases show the order
  // of checks: bounds, then Play, then scale (from 0.1 to 4.0, finite), then viewport and offsets.
  // The scaled viewport must cover the frame, for example 390 × 0.5 = 195. Each side of the
  // viewport must be at most 32000, and the scaled view at most 16384, for example 8192 × 2 or
  // 32000 × 0.512. Offsets must be finite and non-negative, though -0.0 passes. An offset of 2
  // still resolves, while 2.5 does not.
  const Case cases[] = {
      // a site preview keeps clear of the side panel and toolbar
      {"site at its minimum", site(300, 100, 980, 780), false, 1280, 880, {}},
      {"site left of the panel", site(299, 100, 980, 780), false, 1280, 880, kOutsideWorkspace},
      {"site over the toolbar", site(300, 99, 980, 780), false, 1280, 880, kOutsideWorkspace},
      {"site zero width", site(300, 100, 0, 780), false, 1280, 880, kOutsideWorkspace},
      {"site zero height", site(300, 100, 980, 0), false, 1280, 880, kOutsideWorkspace},
      {"site past the right edge", site(300, 100, 981, 780), false, 1280, 880, kOutsideWorkspace},
      {"site past the bottom edge", site(300, 100, 980, 781), false, 1280, 880, kOutsideWorkspace},
      {"site at the frame size limit", site(300, 100, 32768, 780), false, 40000, 880, {}},
      {"site beyond the frame size limit", site(300, 100, 32769, 780), false, 40000, 880, kOutsideWorkspace},
      {"site beyond the origin limit", site(32769, 100, 10, 780), false, 40000, 880, kOutsideWorkspace},
      {"site huge width", site(300, 100, 4294967295u, 780), false, 1e12, 880, kOutsideWorkspace},
      {"NaN layout", site(300, 100, 980, 780), false, kNaN, 880, kOutsideWorkspace},
      {"infinite layout", site(300, 100, 980, 780), false, kInf, kInf, {}},
      // the Client website preview leaves a narrower panel, narrower still on a small layout
      {"client narrow at 180", client(180, 54, 700, 700), false, 900, 880, {}},
      {"client narrow at 179", client(179, 54, 700, 700), false, 900, 880, kOutsideWorkspace},
      {"client wide at 180", client(180, 54, 700, 700), false, 901, 880, kOutsideWorkspace},
      {"client wide at 240", client(240, 54, 661, 700), false, 901, 880, {}},
      {"client above 54", client(240, 53, 600, 700), false, 1280, 880, kOutsideWorkspace},
      {"client with Play open", client(240, 100, 600, 700), true, 1280, 880, kClosePlayFirst},
      {"client with Play open, out of bounds too", client(-5, 0, 0, 0), true, 1280, 880, kClosePlayFirst},
      // Play frees the whole workspace below the header
      {"Play at the header", site(0, 64, 1280, 816), true, 1280, 880, {}},
      {"Play over the header", site(0, 63, 1280, 816), true, 1280, 880, kOutsideWorkspace},
      {"Play left of the window", site(-1, 64, 100, 100), true, 1280, 880, kOutsideWorkspace},
      // inline crops, in their order of checks
      {"crop at 50%", cropped(0, 64, 600, 440, crop), true, 1280, 880, {}},
      {"crop without Play", cropped(300, 100, 600, 440, crop), false, 1280, 880, kOpenPlayFirst},
      {"crop bounds before Play", cropped(0, 0, 600, 440, crop), false, 1280, 880, kOutsideWorkspace},
      {"crop at 10%", cropped(0, 64, 120, 88, {1200, 880, 0.1, 0.0, 0.0}), true, 1280, 880, {}},
      {"crop at 400%", cropped(0, 64, 1200, 800, {390, 880, 4.0, 0.0, 0.0}), true, 1280, 880, {}},
      {"crop at 9%", cropped(0, 64, 600, 440, {1200, 880, 0.09, 0.0, 0.0}), true, 1280, 880, kInlineScale},
      {"crop above 400%", cropped(0, 64, 600, 440, {1200, 880, 4.0001, 0.0, 0.0}), true, 1280, 880, kInlineScale},
      {"crop NaN scale", cropped(0, 64, 600, 440, {1200, 880, kNaN, 0.0, 0.0}), true, 1280, 880, kInlineScale},
      {"crop infinite scale", cropped(0, 64, 600, 440, {1200, 880, kInf, 0.0, 0.0}), true, 1280, 880, kInlineScale},
      {"crop scale before viewport", cropped(0, 64, 600, 440, {1024, 880, 0.0, 0.0, 0.0}), true, 1280, 880,
       kInlineScale},
      {"crop 1024 wide", cropped(0, 64, 600, 440, {1024, 880, 0.5, 0.0, 0.0}), true, 1280, 880, kCropOutside},
      {"crop 390 wide", cropped(0, 64, 195, 440, {390, 880, 0.5, 0.0, 0.0}), true, 1280, 880, {}},
      {"crop zero height", cropped(0, 64, 600, 440, {1200, 0, 0.5, 0.0, 0.0}), true, 1280, 880, kCropOutside},
      {"crop 32000 high", cropped(0, 64, 600, 440, {1200, 32000, 0.5, 0.0, 0.0}), true, 1280, 880, {}},
      {"crop 32001 high", cropped(0, 64, 600, 440, {1200, 32001, 0.5, 0.0, 0.0}), true, 1280, 880, kCropOutside},
      // the page viewport at its scale must fit one view of the platform, 16384 pixels a side
      {"crop view at the limit", cropped(0, 64, 600, 440, {390, 8192, 2.0, 0.0, 0.0}), true, 1280, 880, {}},
      {"crop view past the limit", cropped(0, 64, 600, 440, {390, 8193, 2.0, 0.0, 0.0}), true, 1280, 880,
       kCropOutside},
      {"crop 4096 high at 400%", cropped(0, 64, 1200, 800, {390, 4096, 4.0, 0.0, 0.0}), true, 1280, 880, {}},
      {"crop 4097 high at 400%", cropped(0, 64, 1200, 800, {390, 4097, 4.0, 0.0, 0.0}), true, 1280, 880, kCropOutside},
      {"crop 32000 high at 51.2%", cropped(0, 64, 600, 440, {1200, 32000, 0.512, 0.0, 0.0}), true, 1280, 880, {}},
      {"crop 32000 high at 400%", cropped(0, 64, 1200, 800, {1200, 32000, 4.0, 0.0, 0.0}), true, 1280, 880,
       kCropOutside},
      {"crop negative x", cropped(0, 64, 600, 440, {1200, 880, 0.5, -1.0, 0.0}), true, 1280, 880, kCropOutside},
      {"crop negative y", cropped(0, 64, 600, 440, {1200, 880, 0.5, 0.0, -0.5}), true, 1280, 880, kCropOutside},
      {"crop minus zero", cropped(0, 64, 600, 440, {1200, 880, 0.5, -0.0, -0.0}), true, 1280, 880, {}},
      {"crop NaN x", cropped(0, 64, 600, 440, {1200, 880, 0.5, kNaN, 0.0}), true, 1280, 880, kCropOutside},
      {"crop NaN y", cropped(0, 64, 600, 440, {1200, 880, 0.5, 0.0, kNaN}), true, 1280, 880, kCropOutside},
      {"crop infinite x", cropped(0, 64, 600, 440, {1200, 880, 0.5, kInf, 0.0}), true, 1280, 880, kCropOutside},
      {"crop at the slack", cropped(0, 64, 600, 440, {1200, 880, 0.5, 2.0, 2.0}), true, 1280, 880, {}},
      {"crop past the slack x", cropped(0, 64, 600, 440, {1200, 880, 0.5, 2.5, 0.0}), true, 1280, 880, kCropOutside},
      {"crop past the slack y", cropped(0, 64, 600, 440, {1200, 880, 0.5, 0.0, 2.5}), true, 1280, 880, kCropOutside},
  };
  // On success, the failure message streams `r.error()` only to name the unexpected sentence when
  // the expectation fails.
  for (const auto& c : cases) {
    const auto r = resolve(c.request, c.play_open, c.width, c.height);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    }
  }
}

// Placement fields are the frame x, y, width and height, then the page viewport width and height,
// scale, and x and y offsets.
TEST(PlacementResolve, ResolvedNumbers) {
  // The whole workspace below the header, unchecked.
  EXPECT_EQ(resolve(std::nullopt, true, 1280, 880), (Placement{0, 64, 1280, 816, 1280, 816, 1, 0, 0}));
  // With no request, Play being open or not makes no difference: the frame covers everything from
  // y = 64 down, 1280 by 880 − 64 = 816.
  EXPECT_EQ(resolve(std::nullopt, false, 1280, 880), (Placement{0, 64, 1280, 816, 1280, 816, 1, 0, 0}));
  // A frame without crop shows its page at its own size.
  EXPECT_EQ(resolve(site(300, 100, 980, 780), false, 1280, 880), (Placement{300, 100, 980, 780, 980, 780, 1, 0, 0}));
  // A crop passes its page viewport, scale and offsets on.
  EXPECT_EQ(resolve(cropped(0, 64, 600, 440, {1200, 880, 0.5, 1, 2}), true, 1280, 880),
            (Placement{0, 64, 600, 440, 1200, 880, 0.5, 1, 2}));
}

// A crop object is accepted inside the array form. Its scale of 0.09 reads fine but falls below
// the 10% minimum on resolve, and the full sentence is checked word for word.
TEST(PlacementResolve, ReadThenResolve) {
  const auto request = read(parse(R"([0,64,600,440,{"viewportWidth":1200,"viewportHeight":880,)"
                                  R"("scale":0.09,"offsetX":0,"offsetY":0}])"));
  ASSERT_TRUE(request);
  const auto r = resolve(*request, true, 1280, 880);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "QM-PREVIEW-INLINE-SCALE: choose a native Play scale between 10% and 400%.");
}

}  // namespace
}  // namespace qm::frame::placement

// The stage renderer drawing into a framebuffer on Mesa's software OpenGL, with no display: the
// pixels of the engine's own batches, multisampled edges, labels, the cut-out mask, what a frame
// uploads and draws, and a stage refused when its shaders fail.
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pango/pango.h>

#include "canvas_line.h"
#include "egl_context.h"
#include "stage/stage.h"
#include "stage_renderer.h"
#include "stage_text_cache.h"

namespace qm::gtk::stage_gl {
namespace {

using contract::stage::IslandDrawing;
using contract::stage::LayerKind;
using contract::stage::NativeIslandLayer;
using contract::stage::StageCamera;
using contract::stage::StageIsland;
using contract::stage::StageScene;

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
void PrintTo(const Rgba& c, std::ostream* os) { *os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")"; }

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kLabel{255, 104, 88, 255};

// One island at the world origin holding `drawings` in one layer, in order.
StageScene board(std::vector<IslandDrawing> drawings) {
  NativeIslandLayer layer{"layer", "Objects 1", LayerKind::Objects, 0, std::move(drawings)};
  return StageScene{"s1", "r1", {StageIsland{"a", "frame-a", {0, 0, 400, 300}, {std::move(layer)}}}, std::nullopt};
}
IslandDrawing rect(std::string id, double x, double y, double w, double h, std::string colour) {
  return {IslandDrawing::Rectangle{std::move(id), x, y, w, h, std::move(colour)}};
}
IslandDrawing label(std::string id, double x, double y, std::string text, double size) {
  return {IslandDrawing::Text{std::move(id), x, y, std::move(text), size}};
}

class StageRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ready()) << "no surfaceless EGL context";
    renderer = Renderer::create();
    ASSERT_NE(renderer, nullptr);
    stage = std::make_shared<stage::Stage>(qm_window{0}, nullptr);
    handle = stage->new_handle();
  }
  void TearDown() override {
    renderer.reset();
    if (handle != nullptr) qm_stage_release(handle);
  }

  void show(StageScene scene, StageCamera camera = {}) {
    ASSERT_TRUE(stage->engine().with([&](stage::Engine& e) { return e.set_scene(std::move(scene)).has_value(); }).value_or(false));
    ASSERT_TRUE(stage->engine().with([&](stage::Engine& e) { return e.set_camera(camera).has_value(); }).value_or(false));
  }
  // One frame of the stage as it is now, through a real snapshot and draw list.
  void frame(int width, int height, double scale = 1.0, const MaskImage* mask = nullptr) {
    const unsigned target = gl.target(width, height);
    const StageSnapshot snapshot = qm_stage_snapshot(handle);
    renderer->render(snapshot, target, width, height, scale, mask);
    qm_stage_free_snapshot(snapshot.draw_list);
    pixels = gl.pixels();
    width_ = width;
  }
  Rgba at(int x, int y) const {
    const auto* p = &pixels[(static_cast<std::size_t>(y) * width_ + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  gl_testing::EglContext gl;
  std::unique_ptr<Renderer> renderer;
  std::shared_ptr<stage::Stage> stage;
  qm_stage* handle = nullptr;
  std::vector<std::uint8_t> pixels;
  int width_ = 0;
};

TEST_F(StageRenderer, ARectanglesBarsLandOnTheirPixelsAtEveryScaleAndTheRestStaysTransparent) {
  // Bars 3 units wide centred on the edges: x 8.5..11.5 and 58.5..61.5, y 8.5..11.5 and 48.5..51.5.
  show(board({rect("d1", 10, 10, 50, 40, "#0000ff")}));
  struct Case {
    double device_scale;
    StageCamera camera;
  };
  for (const Case c : {Case{1.0, {0, 0, 1}}, Case{2.0, {0, 0, 1}}, Case{1.0, {20, 10, 2}}}) {
    SCOPED_TRACE(::testing::Message() << "device scale " << c.device_scale << ", camera " << c.camera.x << ","
                                    << c.camera.y << " x" << c.camera.scale);
    show(board({rect("d1", 10, 10, 50, 40, "#0000ff")}), c.camera);
    frame(static_cast<int>(160 * c.device_scale), static_cast<int>(120 * c.device_scale), c.device_scale);
    // The device pixel under the world point (wx, wy).
    const auto px = [&](double wx, double wy) {
      return at(static_cast<int>((wx * c.camera.scale + c.camera.x) * c.device_scale),
                static_cast<int>((wy * c.camera.scale + c.camera.y) * c.device_scale));
    };
    EXPECT_EQ(px(30, 10), kBlue);  // top bar
    EXPECT_EQ(px(30, 50), kBlue);  // bottom bar
    EXPECT_EQ(px(10, 30), kBlue);  // left bar
    EXPECT_EQ(px(60, 30), kBlue);  // right bar
    EXPECT_EQ(px(30, 30), kClear);  // inside
    EXPECT_EQ(px(30, 6), kClear);   // above the top bar
    EXPECT_EQ(px(64, 30), kClear);  // right of the right bar
  }
}

TEST_F(StageRenderer, ClearsToTransparentWhatTheTargetHeldBefore) {
  show(board({}));
  const unsigned target = gl.target(64, 48);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glClearColor(1, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  frame(64, 48);
  for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0) << "byte " << i;
}

// A disk of radius 20 at (50, 50) in 64 triangles, white.
StageSnapshot disk_snapshot(std::vector<qm_stage_vertex>& vertices) {
  constexpr int kSegments = 64;
  for (int k = 0; k < kSegments; ++k) {
    const double a0 = 2 * M_PI * k / kSegments;
    const double a1 = 2 * M_PI * (k + 1) / kSegments;
    for (const auto& [x, y] : {std::pair{50.0, 50.0}, std::pair{50 + 20 * std::cos(a0), 50 + 20 * std::sin(a0)},
                               std::pair{50 + 20 * std::cos(a1), 50 + 20 * std::sin(a1)}}) {
      vertices.push_back({static_cast<float>(x), static_cast<float>(y), 1, 1, 1, 1});
    }
  }
  StageSnapshot s{};
  s.scene_vertices = vertices.data();
  s.scene_vertex_count = vertices.size();
  s.scene_version = 1;
  s.selection_version = 1;
  s.scale = 1;
  return s;
}

TEST_F(StageRenderer, AnEllipsesEdgeIsMultisampledIntoPartialCoverage) {
  ASSERT_TRUE(renderer->samples() == 2 || renderer->samples() == 4) << renderer->samples();
  std::vector<qm_stage_vertex> vertices;
  const StageSnapshot s = disk_snapshot(vertices);
  const unsigned target = gl.target(100, 100);
  renderer->render(s, target, 100, 100, 1.0, nullptr);
  pixels = gl.pixels();
  width_ = 100;
  EXPECT_EQ(at(50, 50), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(5, 5), kClear);
  // Pixels cut by the edge hold a share of the samples: white premultiplied by that share.
  int partial = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const Rgba c = at(x, y);
      if (c.a == 0 || c.a == 255) continue;
      ++partial;
      EXPECT_EQ(c.r, c.a);
      const double r = std::hypot(x + 0.5 - 50, y + 0.5 - 50);
      EXPECT_NEAR(r, 20.0, 1.0) << x << "," << y;
    }
  }
  EXPECT_GT(partial, 60);  // most of the circumference (about 126 pixels)
}

TEST_F(StageRenderer, ALabelIsDrawnInTheStageColourAtItsInkAndBetweenTheTrianglesAroundIt) {
  // Where Pango puts the ink of "HI" at 40: the line box's top-left at (20, 20), the baseline an
  // ascent below.
  PangoLayout* layout = canvas_line("HI", 40);
  PangoRectangle ink{};
  PangoRectangle logical{};
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), &ink, &logical);
  g_object_unref(layout);
  const double ascent = -logical.y / double{PANGO_SCALE};
  const double ink_left = 20 + ink.x / double{PANGO_SCALE};
  const double ink_top = 20 + ascent + ink.y / double{PANGO_SCALE};
  const double ink_right = ink_left + ink.width / double{PANGO_SCALE};
  const double ink_bottom = ink_top + ink.height / double{PANGO_SCALE};
  // Blocks of 4 x 4 pixels on whole pixels, on the H's left stem and the I: green drawn before the
  // label, blue after it.
  const int l = static_cast<int>(std::lround(ink_left));
  const int r = static_cast<int>(std::lround(ink_right));
  const int y = static_cast<int>(std::lround(ink_top)) + 8;
  show(board({rect("under", l + 1.5, y + 1.5, 1, 1, "#00ff00"), label("t", 20, 20, "HI", 40),
              rect("over", r - 4.5, y + 1.5, 1, 1, "#0000ff")}));
  frame(160, 100);
  const auto in_block = [&](int x, int row, int left) { return x >= left && x < left + 4 && row >= y && row < y + 4; };

  int left = 1000, top = 1000, right = -1, bottom = -1, solid = 0;
  for (int row = 0; row < 100; ++row) {
    for (int x = 0; x < 160; ++x) {
      const Rgba c = at(x, row);
      if (c.a == 0 || in_block(x, row, l) || in_block(x, row, r - 6)) continue;
      // Premultiplied stage colour: red equals the coverage.
      ASSERT_EQ(c.r, c.a) << x << "," << row;
      ASSERT_NEAR(c.g, c.a * 104 / 255, 1);
      ASSERT_NEAR(c.b, c.a * 88 / 255, 1);
      solid += c == kLabel;
      left = std::min(left, x);
      top = std::min(top, row);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, row + 1);
    }
  }
  EXPECT_GT(solid, 50);
  EXPECT_NEAR(left, ink_left, 1.0);
  EXPECT_NEAR(top, ink_top, 1.0);
  EXPECT_NEAR(right, ink_right, 1.0);
  EXPECT_NEAR(bottom, ink_bottom, 1.0);
  // Painter's order: the label covers the block drawn before it, the block drawn after covers it.
  EXPECT_EQ(at(l + 2, y + 2), kLabel);
  EXPECT_EQ(at(r - 4, y + 2), kBlue);
  EXPECT_EQ(renderer->counters().text_draws, 1U);
  EXPECT_EQ(renderer->counters().draws, 2U);  // the triangles before the label, then those after
}

TEST_F(StageRenderer, OnlyLabelsInViewAreDrawnAndCounted) {
  renderer->report_to(handle);
  // No triangles at all; a label far to the right, one cut by the left edge.
  show(board({label("far", 400, 20, "Far", 20), label("edge", -30, 40, "Edge", 20)}), {0, 0, 1});
  frame(160, 100);
  EXPECT_EQ(renderer->counters().text_draws, 1U);
  EXPECT_EQ(renderer->counters().draws, 0U);
  EXPECT_EQ(stage->frames(stage::FrameCounter::TextDraws), 1U);
  int inked = 0;
  for (int y = 40; y < 70; ++y) inked += at(0, y).a > 0;
  EXPECT_GT(inked, 0);  // the part of "Edge" left in view
  // Panned into view, the far label is drawn too.
  ASSERT_TRUE(stage->engine().with([](stage::Engine& e) { return e.set_camera({-350, 0, 1}).has_value(); }).value_or(false));
  frame(160, 100);
  EXPECT_EQ(renderer->counters().text_draws, 2U);
}

TEST_F(StageRenderer, AFrameWithUnchangedBatchesUploadsNothingAndAnUnchangedOneDrawsNothing) {
  renderer->report_to(handle);
  show(board({rect("d1", 10, 10, 50, 40, "#0000ff"), label("t", 10, 60, "Label", 16)}));
  frame(100, 100);
  const Counters first = renderer->counters();
  EXPECT_EQ(first.frames, 1U);
  EXPECT_EQ(first.uploads, 1U);  // the scene; the empty selection has no vertices
  EXPECT_EQ(first.text_draws, 1U);

  frame(100, 100);  // nothing changed
  EXPECT_EQ(renderer->counters().frames, 1U);
  EXPECT_EQ(renderer->counters().skipped, 1U);
  EXPECT_EQ(renderer->counters().draws, first.draws);
  EXPECT_EQ(at(30, 10), kBlue);  // the target keeps the last frame

  show(board({rect("d1", 10, 10, 50, 40, "#0000ff"), label("t", 10, 60, "Label", 16), rect("d2", 70, 10, 5, 5, "#0000ff")}),
       {5, 0, 1});
  const std::uint64_t version = stage->engine().with([](stage::Engine& e) { return e.scene_version; }).value();
  frame(100, 100);  // a new scene version: uploaded again
  EXPECT_EQ(renderer->counters().uploads, 2U);
  ASSERT_TRUE(stage->engine().with([](stage::Engine& e) { return e.set_camera({9, 0, 1}).has_value(); }).value_or(false));
  ASSERT_EQ(stage->engine().with([](stage::Engine& e) { return e.scene_version; }).value(), version);
  frame(100, 100);  // the camera moved: drawn, nothing uploaded
  frame(120, 100);  // the size changed: drawn, nothing uploaded
  EXPECT_EQ(renderer->counters().frames, 4U);
  EXPECT_EQ(renderer->counters().uploads, 2U);
  EXPECT_EQ(at(9 + 30, 10), kBlue);

  renderer->invalidate();
  frame(120, 100);  // asked for: drawn
  EXPECT_EQ(renderer->counters().frames, 5U);
  // The stage heard of every frame and label drawn.
  EXPECT_EQ(stage->frames(stage::FrameCounter::Updates), 5U);
  EXPECT_EQ(stage->frames(stage::FrameCounter::TextDraws), 5U);
}

// A blue quad over the world rectangle (0, 0)-(40, 20), held in `vertices`.
StageSnapshot blue_quad_snapshot(std::vector<qm_stage_vertex>& vertices) {
  vertices = {{0, 0, 0, 0, 1, 1}, {40, 0, 0, 0, 1, 1}, {40, 20, 0, 0, 1, 1},
              {0, 0, 0, 0, 1, 1}, {40, 20, 0, 0, 1, 1}, {0, 20, 0, 0, 1, 1}};
  StageSnapshot s{};
  s.scene_vertices = vertices.data();
  s.scene_vertex_count = vertices.size();
  s.scale = 1;
  return s;
}

TEST_F(StageRenderer, TheCutoutMaskMultipliesTheFrameAndANewRevisionRedraws) {
  // A filled quad over the whole 40 x 20 target.
  std::vector<qm_stage_vertex> v;
  const StageSnapshot s = blue_quad_snapshot(v);
  MaskImage mask{40, 20, std::vector<std::uint8_t>(40 * 20, 255), 1};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 10; ++x) mask.alpha[y * 40 + x] = 0;  // a hole at the top left
  }
  mask.alpha[10 * 40 + 30] = 128;
  const unsigned target = gl.target(40, 20);
  renderer->render(s, target, 40, 20, 1.0, &mask);
  pixels = gl.pixels();
  width_ = 40;
  EXPECT_EQ(at(2, 2), kClear);
  EXPECT_EQ(at(9, 4), kClear);
  EXPECT_EQ(at(10, 4), kBlue);
  EXPECT_EQ(at(2, 15), kBlue);  // rows run top first
  EXPECT_EQ(at(30, 10), (Rgba{0, 0, 128, 128}));

  EXPECT_FALSE(renderer->needs_frame(s, 40, 20, 1.0, 1));
  EXPECT_TRUE(renderer->needs_frame(s, 40, 20, 1.0, 2));
  mask.alpha.assign(mask.alpha.size(), 255);
  mask.revision = 2;
  renderer->render(s, target, 40, 20, 1.0, &mask);
  pixels = gl.pixels();
  EXPECT_EQ(at(2, 2), kBlue);
}

TEST_F(StageRenderer, ThePathAndBitmapMasksOfTheCutoutsOpenTheirHolesAtTheDeviceScale) {
  namespace mask = frame::mask;
  // A filled quad over the whole layer, 40 x 20 points drawn at 2 device pixels a point.
  std::vector<qm_stage_vertex> v;
  const StageSnapshot s = blue_quad_snapshot(v);
  const mask::MaskLayer layer{{0, 0, 40, 20}, true, false};
  const std::array<mask::HostRect, mask::kSingleHoles> single{mask::HostRect{5, 5, 10, 5}};
  // More paint holes than a path serves give a bitmap: a row of 1-point holes along y 15..16.
  std::vector<mask::HostRect> paint;
  for (int i = 0; i <= static_cast<int>(mask::kPathPaintMax); ++i) paint.push_back({0.25 * i, 15, 0.25, 1});
  const unsigned target = gl.target(80, 40);
  struct Case {
    mask::MaskKind kind;
    std::span<const mask::HostRect> paint;
  };
  std::uint64_t revision = 0;
  for (const Case& c : {Case{mask::MaskKind::path, {}}, Case{mask::MaskKind::bitmap, paint}}) {
    const mask::CutoutMask m = mask::apply_cutout_mask(layer, 2.0, single, c.paint);
    ASSERT_EQ(m.kind, c.kind);
    const MaskImage image = mask_image(m, layer.bounds, 80, 40, ++revision);
    renderer->render(s, target, 80, 40, 2.0, &image);
    pixels = gl.pixels();
    width_ = 80;
    EXPECT_EQ(at(10, 10), kClear);  // the hole's corner, in device pixels
    EXPECT_EQ(at(29, 19), kClear);
    EXPECT_EQ(at(9, 10), kBlue);
    EXPECT_EQ(at(30, 19), kBlue);
    EXPECT_EQ(at(10, 20), kBlue);
    EXPECT_EQ(at(40, 31), c.kind == mask::MaskKind::bitmap ? kClear : kBlue);
  }
}

// A renderer whose context went before it (as the canvas view's does when the view is freed after
// its GL context) frees its memory without a GL call: another context, current then and using the
// same names for its own objects, keeps them all.
TEST_F(StageRenderer, ARendererThatLostItsContextLeavesTheCurrentContextsObjectsAlone) {
  show(board({rect("r", 10, 10, 30, 20, "#0000ff"), label("t", 5, 40, "Ab", 16)}));
  frame(80, 60);
  ASSERT_EQ(renderer->counters().text_draws, 1u);
  {
    gl_testing::EglContext other;
    ASSERT_TRUE(other.ready());
    // The first names of each kind, as the renderer's own context gave them out too.
    constexpr int kEach = 16;
    std::vector<GLuint> programs, shaders;
    GLuint buffers[kEach], arrays[kEach], textures[kEach], framebuffers[kEach], renderbuffers[kEach];
    for (int i = 0; i < kEach; ++i) {
      shaders.push_back(glCreateShader(GL_VERTEX_SHADER));
      programs.push_back(glCreateProgram());
    }
    glGenBuffers(kEach, buffers);
    glGenVertexArrays(kEach, arrays);
    glGenTextures(kEach, textures);
    glGenFramebuffers(kEach, framebuffers);
    glGenRenderbuffers(kEach, renderbuffers);
    for (int i = 0; i < kEach; ++i) {  // a generated name is an object once bound
      glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
      glBindVertexArray(arrays[i]);
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
    }
    renderer->abandon();
    renderer.reset();
    int gone = 0;
    for (int i = 0; i < kEach; ++i) {
      gone += !glIsShader(shaders[i]) + !glIsProgram(programs[i]) + !glIsBuffer(buffers[i]) +
              !glIsVertexArray(arrays[i]) + !glIsTexture(textures[i]) + !glIsFramebuffer(framebuffers[i]) +
              !glIsRenderbuffer(renderbuffers[i]);
    }
    EXPECT_EQ(gone, 0);
  }
  gl.make_current();
}

TEST(StageRendererSetUp, AShaderOrPipelineThatFailsPrintsItsLineAndGivesNoRenderer) {
  gl_testing::EglContext gl;
  ASSERT_TRUE(gl.ready());
  struct Case {
    Fault fault;
    std::string prefix;
  };
  for (const Case& c : {Case{Fault::canvas_shader, "QM_NATIVE_CANVAS_SHADER: "},
                        Case{Fault::canvas_pipeline, "QM_NATIVE_CANVAS_PIPELINE: "},
                        Case{Fault::text_shader, "QM_NATIVE_TEXT_SHADER: "},
                        Case{Fault::text_pipeline, "QM_NATIVE_TEXT_PIPELINE: "}}) {
    ::testing::internal::CaptureStderr();
    const auto renderer = Renderer::create(c.fault);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(renderer, nullptr) << c.prefix;
    // One line: the prefix, the compiler's description, one newline at the end.
    EXPECT_EQ(err.rfind(c.prefix, 0), 0U) << err;
    EXPECT_GT(err.size(), c.prefix.size() + 1) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_NE(Renderer::create(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qm::gtk::stage_gl

// The drawing stage's OpenGL renderer. Three programs: triangles (blending off, as the engine's
// colours are opaque), text masks (premultiplied source-over) and the cut-out pass, which
// multiplies the resolved frame by the mask's coverage.
#include "stage_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <epoxy/gl.h>

#include "stage_text_cache.h"

namespace qm::gtk::stage_gl {
namespace {

constexpr char kTriangleVertex[] = R"(#version 330 core
layout(location = 0) in vec2 point;
layout(location = 1) in vec4 colour;
uniform vec3 camera;    // scale, x, y
uniform vec2 viewport;  // width, height in points
out vec4 v_colour;
void main() {
  vec2 p = point * camera.x + camera.yz;
  gl_Position = vec4(2.0 * p.x / viewport.x - 1.0, 1.0 - 2.0 * p.y / viewport.y, 0.0, 1.0);
  v_colour = colour;
}
)";

constexpr char kTriangleFragment[] = R"(#version 330 core
in vec4 v_colour;
out vec4 fragment;
void main() { fragment = v_colour; }
)";

// Two triangles over the unit square, placed at the label's quad in world units and moved by the
// camera exactly as triangles are.
constexpr char kTextVertex[] = R"(#version 330 core
uniform vec3 camera;
uniform vec2 viewport;
uniform vec4 quad;  // x, y, width, height in world units
out vec2 uv;
const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
void main() {
  uv = corners[gl_VertexID];
  vec2 p = (quad.xy + uv * quad.zw) * camera.x + camera.yz;
  gl_Position = vec4(2.0 * p.x / viewport.x - 1.0, 1.0 - 2.0 * p.y / viewport.y, 0.0, 1.0);
}
)";

// Every label in the one stage text colour (255, 104, 88), premultiplied by its coverage.
constexpr char kTextFragment[] = R"(#version 330 core
uniform sampler2D mask;
in vec2 uv;
out vec4 fragment;
void main() {
  float a = texture(mask, uv).r;
  fragment = vec4(1.0, 104.0 / 255.0, 88.0 / 255.0, 1.0) * a;
}
)";

// One triangle over the whole target; the mask's rows run top first, the framebuffer's bottom first.
constexpr char kCutoutVertex[] = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

constexpr char kCutoutFragment[] = R"(#version 330 core
uniform sampler2D cutout;
uniform vec2 target;  // size in device pixels
out vec4 fragment;
void main() {
  float m = texture(cutout, vec2(gl_FragCoord.x / target.x, 1.0 - gl_FragCoord.y / target.y)).r;
  fragment = vec4(m);
}
)";

// A shader that does not compile, and a fragment stage that compiles but does not link (it calls
// a function nothing defines): the failures a test can force.
constexpr char kBrokenShader[] = "#version 330 core\nvoid main() { undeclared = 1.0; }\n";
constexpr char kUnlinkableFragment[] = R"(#version 330 core
float never_defined();
out vec4 fragment;
void main() { fragment = vec4(never_defined()); }
)";

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  return one_line(std::move(log));
}

std::string program_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  return one_line(std::move(log));
}

// The stderr lines of a stage that cannot be set up: "<prefix>_SHADER: ..." or "<prefix>_PIPELINE: ...".
void report(const char* line, const std::string& description) {
  std::fprintf(stderr, line, description.c_str());
  std::fflush(stderr);
}

GLuint compile(GLenum kind, const char* source, const char* failure_line) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = shader_log(shader);
    report(failure_line, log.empty() ? "the shader did not compile" : log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Where the lines of one program's failures go.
struct Lines {
  const char* shader;
  const char* pipeline;
};
constexpr Lines kCanvasLines{"QM_NATIVE_CANVAS_SHADER: %s\n", "QM_NATIVE_CANVAS_PIPELINE: %s\n"};
constexpr Lines kTextLines{"QM_NATIVE_TEXT_SHADER: %s\n", "QM_NATIVE_TEXT_PIPELINE: %s\n"};

GLuint build(const char* vertex_source, const char* fragment_source, const Lines& lines) {
  const GLuint vertex = compile(GL_VERTEX_SHADER, vertex_source, lines.shader);
  if (vertex == 0) return 0;
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragment_source, lines.shader);
  if (fragment == 0) {
    glDeleteShader(vertex);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = program_log(program);
    report(lines.pipeline, log.empty() ? "the pipeline did not link" : log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// 2 samples when the colour format allows them, else 4, else 1.
int choose_samples() {
  GLint count = 0;
  glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_NUM_SAMPLE_COUNTS, 1, &count);
  std::vector<GLint> supported(static_cast<std::size_t>(std::max(count, 0)));
  if (count > 0) glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, count, supported.data());
  for (const int wanted : {2, 4}) {
    if (std::find(supported.begin(), supported.end(), wanted) != supported.end()) return wanted;
  }
  return 1;
}

struct Camera {
  float scale = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
  bool operator==(const Camera&) const = default;
};

// One label of a batch, copied out of the draw list when the batch was uploaded, with its ink
// once measured (kept across versions for the same text and size).
struct TextRun {
  std::string text;
  std::uint64_t after_vertex = 0;
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;
  bool measured = false;
  std::optional<MaskBounds> ink;
};

std::string ink_key(const std::string& text, double size) {
  char number[32];
  std::snprintf(number, sizeof number, "%.17g:", size);
  return number + text;
}

// The part of the world the view shows.
struct WorldView {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  bool all = true;  // a camera that cannot be inverted: nothing is culled
};

// One uploaded batch: its buffer, the vertex array reading it, and its labels.
struct BatchBuffer {
  GLuint buffer = 0;
  GLuint vertex_array = 0;
  std::uint64_t count = 0;
  std::uint64_t version = 0;
  bool uploaded = false;
  std::vector<TextRun> text;
};

}  // namespace

struct Renderer::State {
  GLuint triangle_program = 0;
  GLint triangle_camera = -1;
  GLint triangle_viewport = -1;
  GLuint text_program = 0;
  GLint text_camera = -1;
  GLint text_viewport = -1;
  GLint text_quad = -1;
  GLuint cutout_program = 0;
  GLint cutout_target = -1;
  GLuint empty_vertex_array = 0;  // for draws whose vertices the shader makes

  int samples = 1;
  GLuint framebuffer = 0;  // multisampled; 0 with one sample
  GLuint colour = 0;
  int framebuffer_width = 0;
  int framebuffer_height = 0;

  GLuint cutout_texture = 0;
  std::uint64_t cutout_revision = 0;
  bool cutout_loaded = false;

  BatchBuffer scene;
  BatchBuffer selection;
  TextCache text_cache;

  // The last frame drawn.
  bool drawn = false;
  bool invalidated = false;
  Camera camera;
  int width = 0;
  int height = 0;
  double device_scale = 0.0;
  std::uint64_t mask_revision = 0;

  Counters counters;
  qm_stage* stage = nullptr;

  bool context_lost = false;  // the GL objects went with their context

  ~State() {
    if (context_lost) return;
    for (GLuint program : {triangle_program, text_program, cutout_program}) {
      if (program != 0) glDeleteProgram(program);
    }
    for (BatchBuffer* b : {&scene, &selection}) {
      if (b->buffer != 0) glDeleteBuffers(1, &b->buffer);
      if (b->vertex_array != 0) glDeleteVertexArrays(1, &b->vertex_array);
    }
    if (empty_vertex_array != 0) glDeleteVertexArrays(1, &empty_vertex_array);
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (colour != 0) glDeleteRenderbuffers(1, &colour);
    if (cutout_texture != 0) glDeleteTextures(1, &cutout_texture);
  }

  void make_batch(BatchBuffer& b) {
    glGenBuffers(1, &b.buffer);
    glGenVertexArrays(1, &b.vertex_array);
    glBindVertexArray(b.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, b.buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(qm_stage_vertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(qm_stage_vertex),
                          reinterpret_cast<const void*>(offsetof(qm_stage_vertex, r)));
    glBindVertexArray(0);
  }

  // Uploads one batch when its version changed since the last upload.
  void update(BatchBuffer& b, int batch, const qm_stage_vertex* vertices, std::uint64_t count,
              std::uint64_t text_count, std::uint64_t version, const qm_stage_draw_list* draw_list) {
    if (b.uploaded && b.version == version) return;
    b.uploaded = true;
    b.version = version;
    b.count = vertices != nullptr ? count : 0;
    if (b.count > 0) {
      discard_gl_errors();
      glBindBuffer(GL_ARRAY_BUFFER, b.buffer);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(b.count * sizeof(qm_stage_vertex)), vertices,
                   GL_STATIC_DRAW);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      // A buffer that could not be had holds nothing to draw: the batch's triangles are left out
      // until its next version rather than read past the end of the buffer.
      if (glGetError() == GL_OUT_OF_MEMORY) b.count = 0;
      ++counters.uploads;
    }
    // Labels that stay (most of them, when one drawing changed) keep their measured ink.
    std::unordered_map<std::string, std::optional<MaskBounds>> measured;
    for (TextRun& run : b.text) {
      if (run.measured) measured.emplace(ink_key(run.text, run.size), std::move(run.ink));
    }
    b.text.clear();
    for (std::uint64_t i = 0; i < text_count; ++i) {
      StageTextRecord record{};
      if (qm_stage_text(draw_list, batch, i, &record) && record.text != nullptr) {
        TextRun run{record.text, record.after_vertex, record.x, record.y, record.size, false, std::nullopt};
        if (const auto found = measured.find(ink_key(run.text, run.size)); found != measured.end()) {
          run.measured = true;
          run.ink = found->second;
        }
        b.text.push_back(std::move(run));
      }
    }
  }

  // Whether any of the label's mask can fall inside the view. Measuring is a layout, not a
  // rasterisation: a scene with many labels rasterises only those in view, and the mask cache
  // holds those rather than cycling through all of them on every frame.
  static bool in_view(TextRun& run, const WorldView& view, double text_scale) {
    if (!run.measured) {
      run.ink = ink_bounds(run.text, run.size);
      run.measured = true;
    }
    if (!run.ink) return false;  // no ink: no mask, nothing drawn
    if (view.all) return true;
    const MaskBounds& ink = *run.ink;
    // A mask reaches at most two pixels beyond the ink at the scale it is rasterised at.
    const double r = std::min(text_scale, kMaskSideMax / std::max(ink.width, ink.height));
    const double margin = 3.0 / r;
    const double left = run.x + ink.x - margin;
    const double top = run.y + ink.y - margin;
    return left < view.right && left + ink.width + 2 * margin > view.left && top < view.bottom &&
           top + ink.height + 2 * margin > view.top;
  }

  // (Re)makes the multisampled colour buffer at the target's size.
  bool prepare_framebuffer(int width_px, int height_px) {
    if (samples <= 1) return true;
    if (framebuffer != 0 && framebuffer_width == width_px && framebuffer_height == height_px) return true;
    if (framebuffer == 0) {
      glGenFramebuffers(1, &framebuffer);
      glGenRenderbuffers(1, &colour);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width_px, height_px);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    framebuffer_width = complete ? width_px : 0;
    framebuffer_height = complete ? height_px : 0;
    return complete;
  }

  // True when the mask's texture holds this revision.
  bool load_cutout(const MaskImage& mask) {
    if (cutout_loaded && cutout_revision == mask.revision) return true;
    if (cutout_texture == 0) {
      cutout_texture = coverage_texture(mask.width, mask.height, mask.alpha.data(), false);
    } else {
      load_coverage(cutout_texture, mask.width, mask.height, mask.alpha.data());
    }
    cutout_loaded = cutout_texture != 0;
    cutout_revision = mask.revision;
    return cutout_loaded;
  }

  // The program in use, switched only when the next draw needs another: triangles draw opaque,
  // labels blend premultiplied source-over.
  GLuint current = 0;
  void use(GLuint program, GLint camera_at, GLint viewport_at, const Camera& c, float width_pt, float height_pt) {
    if (current == program) return;
    current = program;
    glUseProgram(program);
    glUniform3f(camera_at, c.scale, c.x, c.y);
    glUniform2f(viewport_at, width_pt, height_pt);
    if (program == text_program) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glBindVertexArray(empty_vertex_array);
      glActiveTexture(GL_TEXTURE0);
    } else {
      glDisable(GL_BLEND);
    }
  }

  // One batch: its triangles in order, each label drawn after the vertices below its index.
  void draw_batch(BatchBuffer& b, const Camera& c, float width_pt, float height_pt, double text_scale,
                  const WorldView& view) {
    const auto vertices = [&](std::uint64_t from, std::uint64_t to) {
      if (from >= to) return;
      use(triangle_program, triangle_camera, triangle_viewport, c, width_pt, height_pt);
      glBindVertexArray(b.vertex_array);
      glDrawArrays(GL_TRIANGLES, static_cast<GLint>(from), static_cast<GLsizei>(to - from));
      ++counters.draws;
    };
    std::uint64_t from = 0;
    for (TextRun& run : b.text) {
      // A label out of view draws nothing, so the triangles around it are drawn in one go.
      if (!in_view(run, view, text_scale)) continue;
      const std::uint64_t to = std::min(run.after_vertex, b.count);
      vertices(from, to);
      from = to;
      const TextMask* mask = text_cache.mask(run.text, run.size, text_scale);
      if (mask == nullptr) continue;
      use(text_program, text_camera, text_viewport, c, width_pt, height_pt);
      glUniform4f(text_quad, static_cast<float>(run.x + mask->bounds.x), static_cast<float>(run.y + mask->bounds.y),
                  static_cast<float>(mask->bounds.width), static_cast<float>(mask->bounds.height));
      glBindTexture(GL_TEXTURE_2D, mask->texture);
      glDrawArrays(GL_TRIANGLES, 0, 6);
      ++counters.text_draws;
      if (stage != nullptr) qm_stage_frame(stage, 3, counters.frames + 1, 0.0, 0.0);
    }
    vertices(from, b.count);
  }
};

MaskImage mask_image(const frame::mask::CutoutMask& mask, const frame::mask::HostRect& bounds, int width_px,
                     int height_px, std::uint64_t revision) {
  using frame::mask::MaskKind;
  MaskImage image;
  image.revision = revision;
  if (mask.kind == MaskKind::bitmap && mask.alpha.pixels != nullptr) {
    const frame::mask::AlphaBitmap& a = mask.alpha;
    image.width = static_cast<int>(a.width);
    image.height = static_cast<int>(a.height);
    image.alpha.resize(std::size_t{a.width} * a.height);
    for (std::uint32_t row = 0; row < a.height; ++row) {
      std::copy_n(a.pixels.get() + std::size_t{row} * a.stride, a.width, image.alpha.begin() + std::ptrdiff_t{row} * a.width);
    }
    return image;
  }
  if (mask.kind != MaskKind::path || width_px <= 0 || height_px <= 0 || !(bounds.width > 0.0) ||
      !(bounds.height > 0.0)) {
    return image;
  }
  image.width = width_px;
  image.height = height_px;
  image.alpha.assign(static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px), frame::mask::kHole);
  const double sx = width_px / bounds.width;
  const double sy = height_px / bounds.height;
  // The first pixel whose centre lies at or past the edge, within the image.
  const auto first = [](double edge, double scale, int limit) {
    const double i = std::ceil(edge * scale - 0.5);
    return static_cast<int>(std::clamp(std::isfinite(i) ? i : 0.0, 0.0, static_cast<double>(limit)));
  };
  for (const frame::mask::Box& b : mask.visible) {
    const int x0 = first(b.x0 - bounds.x, sx, width_px);
    const int x1 = first(b.x1 - bounds.x, sx, width_px);
    const int y0 = first(b.y0 - bounds.y, sy, height_px);
    const int y1 = first(b.y1 - bounds.y, sy, height_px);
    for (int y = y0; y < y1; ++y) {
      std::fill_n(image.alpha.begin() + static_cast<std::ptrdiff_t>(y) * width_px + x0, std::max(x1 - x0, 0),
                  frame::mask::kShown);
    }
  }
  return image;
}

std::unique_ptr<Renderer> Renderer::create() { return create(Fault::none); }

std::unique_ptr<Renderer> Renderer::create(Fault fault) {
  auto s = std::make_unique<State>();
  if (epoxy_gl_version() < 33 || epoxy_is_desktop_gl() == 0) {
    report(kCanvasLines.shader, "an OpenGL 3.3 core context is needed");
    return nullptr;
  }
  const char* triangle_vertex = fault == Fault::canvas_shader ? kBrokenShader : kTriangleVertex;
  const char* triangle_fragment = fault == Fault::canvas_pipeline ? kUnlinkableFragment : kTriangleFragment;
  s->triangle_program = build(triangle_vertex, triangle_fragment, kCanvasLines);
  if (s->triangle_program == 0) return nullptr;
  s->cutout_program = build(kCutoutVertex, kCutoutFragment, kCanvasLines);
  if (s->cutout_program == 0) return nullptr;
  const char* text_vertex = fault == Fault::text_shader ? kBrokenShader : kTextVertex;
  const char* text_fragment = fault == Fault::text_pipeline ? kUnlinkableFragment : kTextFragment;
  s->text_program = build(text_vertex, text_fragment, kTextLines);
  if (s->text_program == 0) return nullptr;

  s->triangle_camera = glGetUniformLocation(s->triangle_program, "camera");
  s->triangle_viewport = glGetUniformLocation(s->triangle_program, "viewport");
  s->text_camera = glGetUniformLocation(s->text_program, "camera");
  s->text_viewport = glGetUniformLocation(s->text_program, "viewport");
  s->text_quad = glGetUniformLocation(s->text_program, "quad");
  s->cutout_target = glGetUniformLocation(s->cutout_program, "target");
  glUseProgram(s->text_program);
  glUniform1i(glGetUniformLocation(s->text_program, "mask"), 0);
  glUseProgram(s->cutout_program);
  glUniform1i(glGetUniformLocation(s->cutout_program, "cutout"), 0);
  glUseProgram(0);

  s->samples = choose_samples();
  glGenVertexArrays(1, &s->empty_vertex_array);
  s->make_batch(s->scene);
  s->make_batch(s->selection);
  return std::unique_ptr<Renderer>(new Renderer(std::move(s)));
}

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Renderer::~Renderer() = default;

bool Renderer::needs_frame(const StageSnapshot& snapshot, int width_px, int height_px, double device_scale,
                           std::uint64_t mask_revision) const {
  const State& s = *state_;
  return !s.drawn || s.invalidated || !s.scene.uploaded || s.scene.version != snapshot.scene_version ||
         !s.selection.uploaded || s.selection.version != snapshot.selection_version ||
         !(s.camera == Camera{snapshot.scale, snapshot.x, snapshot.y}) || s.width != width_px ||
         s.height != height_px || s.device_scale != device_scale || s.mask_revision != mask_revision;
}

void Renderer::render(const StageSnapshot& snapshot, unsigned target, int width_px, int height_px,
                      double device_scale, const MaskImage* mask) {
  State& s = *state_;
  const std::uint64_t mask_revision = mask != nullptr ? mask->revision : 0;
  if (!needs_frame(snapshot, width_px, height_px, device_scale, mask_revision) || width_px <= 0 || height_px <= 0) {
    ++s.counters.skipped;
    return;
  }
  s.update(s.scene, 0, snapshot.scene_vertices, snapshot.scene_vertex_count, snapshot.scene_text_count,
           snapshot.scene_version, snapshot.draw_list);
  s.update(s.selection, 1, snapshot.selection_vertices, snapshot.selection_vertex_count,
           snapshot.selection_text_count, snapshot.selection_version, snapshot.draw_list);

  const double density = std::isfinite(device_scale) && device_scale > 0.0 ? device_scale : 1.0;
  const Camera camera{snapshot.scale, snapshot.x, snapshot.y};
  const auto width_pt = static_cast<float>(width_px / density);
  const auto height_pt = static_cast<float>(height_px / density);

  const bool multisampled = s.samples > 1 && s.prepare_framebuffer(width_px, height_px);
  glBindFramebuffer(GL_FRAMEBUFFER, multisampled ? s.framebuffer : target);
  glViewport(0, 0, width_px, height_px);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
  glClear(GL_COLOR_BUFFER_BIT);

  s.current = 0;
  const double text_scale = raster_scale(snapshot.scale, density);
  WorldView view;
  if (std::isfinite(camera.scale) && camera.scale > 0.0F && std::isfinite(camera.x) && std::isfinite(camera.y)) {
    view = {-camera.x / double{camera.scale}, -camera.y / double{camera.scale},
            (width_pt - camera.x) / double{camera.scale}, (height_pt - camera.y) / double{camera.scale}, false};
  }
  s.draw_batch(s.scene, camera, width_pt, height_pt, text_scale, view);
  s.draw_batch(s.selection, camera, width_pt, height_pt, text_scale, view);

  if (multisampled) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glBlitFramebuffer(0, 0, width_px, height_px, 0, 0, width_px, height_px, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
  }

  // The cut-out: every channel of the premultiplied result times the mask's coverage.
  // A mask whose pixels do not fill its size is not applied: the whole stage shows.
  const bool masked = mask != nullptr && mask->width > 0 && mask->height > 0 &&
                      mask->alpha.size() >= static_cast<std::size_t>(mask->width) * static_cast<std::size_t>(mask->height) &&
                      s.load_cutout(*mask);
  if (masked) {
    glUseProgram(s.cutout_program);
    glUniform2f(s.cutout_target, static_cast<float>(width_px), static_cast<float>(height_px));
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ZERO, GL_SRC_COLOR, GL_ZERO, GL_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.cutout_texture);
    glBindVertexArray(s.empty_vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  s.current = 0;

  s.drawn = true;
  s.invalidated = false;
  s.camera = camera;
  s.width = width_px;
  s.height = height_px;
  s.device_scale = device_scale;
  s.mask_revision = mask_revision;
  ++s.counters.frames;
  if (s.stage != nullptr) qm_stage_frame(s.stage, 0, s.counters.frames, 0.0, 0.0);
}

void Renderer::invalidate() { state_->invalidated = true; }
void Renderer::abandon() {
  state_->context_lost = true;
  state_->text_cache.abandon();
}
void Renderer::report_to(qm_stage* stage) { state_->stage = stage; }
const Counters& Renderer::counters() const { return state_->counters; }
int Renderer::samples() const { return state_->samples; }

Renderer::GlNames Renderer::gl_names() const {
  return {state_->triangle_program, state_->samples > 1 ? state_->framebuffer : 0, state_->scene.vertex_array};
}

}  // namespace qm::gtk::stage_gl

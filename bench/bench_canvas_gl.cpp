// The stage renderer on software OpenGL with no display (an EGL context of Mesa's surfaceless
// platform), measured beside a bare draw in the same run:
//   frame:           the p50 time of a frame of the 10,000 drawings of the canvas benchmark's scene
//                    (the camera moved, batches unchanged) through the renderer, against a bare draw
//                    of the same uploaded vertex buffer with the same program into the same
//                    framebuffer, resolved the same way; at most 1.2 times.
//   unchanged_frame: a frame in which nothing changed: its time, and the uploads and draws it made
//                    (none).
// Every timed frame ends with glFinish, so the software rasteriser's work is inside it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "canvas_scene.h"
#include "egl_context.h"
#include "gtk/stage_renderer.h"
#include "stage/stage.h"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick_run(argc, argv);
  const int frames = quick ? 3 : 41;

  gl_testing::EglContext gl;
  if (!gl.ready()) {
    std::puts("bench_canvas_gl: no surfaceless EGL context");
    return 1;
  }
  auto renderer = gtk::stage_gl::Renderer::create();
  if (!renderer) return 1;
  auto stage = std::make_shared<stage::Stage>(qm_window{0}, nullptr);
  qm_stage* handle = stage->new_handle();
  // The first island fills the view at zoom 1, as a person drawing on it sees it.
  const bool ready = stage->engine()
                         .with([](stage::Engine& e) {
                           return e.set_scene(bench::make_scene(10000, 125, 8, 1)).has_value() &&
                                  e.set_camera({16000.0, 16000.0, 1.0}).has_value();
                         })
                         .value_or(false);
  if (!ready) {
    std::puts("bench_canvas_gl: the scene was refused");
    return 1;
  }
  const unsigned target = gl.target(kWidth, kHeight);

  // The first frame uploads the batches and rasterises the labels in view.
  StageSnapshot snapshot = qm_stage_snapshot(handle);
  const std::uint64_t vertices = snapshot.scene_vertex_count + snapshot.selection_vertex_count;
  const std::uint64_t labels = snapshot.scene_text_count + snapshot.selection_text_count;
  auto start = Clock::now();
  renderer->render(snapshot, target, kWidth, kHeight, 1.0, nullptr);
  glFinish();
  const double first = seconds_since(start);

  const auto names = renderer->gl_names();
  const GLint camera_at = glGetUniformLocation(names.triangle_program, "camera");
  const GLint viewport_at = glGetUniformLocation(names.triangle_program, "viewport");
  const auto bare = [&](float x) {
    glBindFramebuffer(GL_FRAMEBUFFER, names.framebuffer != 0 ? names.framebuffer : target);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(names.triangle_program);
    glUniform3f(camera_at, 1.0F, x, 16000.0F);
    glUniform2f(viewport_at, static_cast<float>(kWidth), static_cast<float>(kHeight));
    glBindVertexArray(names.scene_vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(snapshot.scene_vertex_count));
    if (names.framebuffer != 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, names.framebuffer);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
      glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindVertexArray(0);
    glUseProgram(0);
  };

  // Frames alternate between the renderer and the bare draw; each moves the camera by a point so
  // that the renderer draws while its batches stay uploaded.
  std::vector<double> ours;
  std::vector<double> theirs;
  const std::uint64_t uploads_before = renderer->counters().uploads;
  const std::uint64_t labels_before = renderer->counters().text_draws;
  for (int f = 0; f < frames; ++f) {
    const float x = 16000.0F + static_cast<float>(f % 2 == 0 ? 1 : 0);
    qm_stage_free_snapshot(snapshot.draw_list);
    stage->engine().with([&](stage::Engine& e) { return e.set_camera({x, 16000.0, 1.0}).has_value(); });
    start = Clock::now();
    snapshot = qm_stage_snapshot(handle);
    renderer->render(snapshot, target, kWidth, kHeight, 1.0, nullptr);
    glFinish();
    ours.push_back(seconds_since(start));
    start = Clock::now();
    bare(x);
    glFinish();
    theirs.push_back(seconds_since(start));
  }
  const std::uint64_t uploads = renderer->counters().uploads - uploads_before;
  const std::uint64_t labels_drawn = (renderer->counters().text_draws - labels_before) / frames;

  // Unchanged frames: the snapshot is taken and given back, nothing is drawn.
  std::vector<double> unchanged;
  const auto before = renderer->counters();
  for (int f = 0; f < frames * 10; ++f) {
    start = Clock::now();
    qm_stage_free_snapshot(snapshot.draw_list);
    snapshot = qm_stage_snapshot(handle);
    renderer->render(snapshot, target, kWidth, kHeight, 1.0, nullptr);
    unchanged.push_back(seconds_since(start));
  }
  const auto after = renderer->counters();
  qm_stage_free_snapshot(snapshot.draw_list);

  const double p50_ours = bench::percentile(ours, 0.5);
  const double p50_theirs = bench::percentile(theirs, 0.5);
  std::printf("frame: p50 %.2f ms for 10000 drawings (%llu vertices, %llu labels of which %llu in view, %d samples, "
              "%llu uploads); bare draw p50 %.2f ms; first frame %.2f ms\n",
              p50_ours * 1e3, static_cast<unsigned long long>(vertices), static_cast<unsigned long long>(labels),
              static_cast<unsigned long long>(labels_drawn),
              renderer->samples(), static_cast<unsigned long long>(uploads), p50_theirs * 1e3, first * 1e3);
  std::printf("goal frame: %.2f <= 1.2\n", p50_ours / p50_theirs);
  const auto work = (after.uploads - before.uploads) + (after.draws - before.draws) +
                    (after.text_draws - before.text_draws) + (after.frames - before.frames);
  std::printf("unchanged_frame: p50 %.2f us, %llu skipped, %llu uploads, draws and frames\n",
              bench::percentile(unchanged, 0.5) * 1e6, static_cast<unsigned long long>(after.skipped - before.skipped),
              static_cast<unsigned long long>(work));
  std::printf("goal unchanged_frame: %llu <= 0\n", static_cast<unsigned long long>(work));
  renderer.reset();
  qm_stage_release(handle);
  return 0;
}

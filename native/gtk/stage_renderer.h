#pragma once
// The drawing stage's OpenGL renderer: draws the canvas engine's two triangle batches (the scene,
// then the selection) with their text labels in painter's order into a framebuffer, multisampled
// through a framebuffer of its own and resolved into the target, cleared to transparent so that
// the shell shows through, with the stage's cut-out mask multiplied into the result. It keeps no
// drawing state beyond the last uploaded batches: the engine's snapshot is the truth.
//
// Everything here runs on the main thread with the view's OpenGL 3.3 core context current,
// destruction included (the renderer deletes its GL objects then).
#include <cstdint>
#include <memory>
#include <vector>

#include "common/mask.h"
#include "qm/stage.h"

namespace qm::gtk::stage_gl {

// A cut-out mask in device pixels, rows top to bottom: 255 shows the stage, 0 is a hole. It is
// stretched over the whole frame. Revisions of masks start at 1: revision 0 is "no mask".
struct MaskImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> alpha;
  std::uint64_t revision = 0;
};

// The image of a cut-out mask made for a flipped layer (rows top first) of `bounds` (points, the
// layer's own coordinates) drawn at width_px x height_px device pixels: a bitmap mask copied as it
// is (the renderer stretches it over the frame), a path mask filled box by box, each device pixel
// whose centre lies in a visible box shown. A mask of kind none (or unchanged) gives an empty image,
// which the renderer does not apply.
MaskImage mask_image(const frame::mask::CutoutMask& mask, const frame::mask::HostRect& bounds, int width_px,
                     int height_px, std::uint64_t revision);

struct Counters {
  std::uint64_t frames = 0;      // frames drawn
  std::uint64_t skipped = 0;     // render calls that found nothing changed
  std::uint64_t uploads = 0;     // vertex buffers uploaded
  std::uint64_t draws = 0;       // triangle draw calls
  std::uint64_t text_draws = 0;  // text labels drawn
};

// Set-up steps a test can make fail, to see the stage refused rather than crashing.
enum class Fault { none, canvas_shader, canvas_pipeline, text_shader, text_pipeline };

class Renderer {
 public:
  // Needs a current OpenGL 3.3 core context. Compiles the shaders and builds the pipelines; on a
  // failure writes the stderr line the stage uses and answers null (no stage, not a crash).
  static std::unique_ptr<Renderer> create();
  // The same, with one set-up step forced to fail (tests only).
  static std::unique_ptr<Renderer> create(Fault fault);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // True when a frame must be drawn: the scene or selection version, the camera, the size, the
  // scale or the mask revision differ from the last frame drawn, or a redraw was asked for.
  bool needs_frame(const StageSnapshot& snapshot, int width_px, int height_px, double device_scale,
                   std::uint64_t mask_revision) const;

  // Draws one frame into the framebuffer `target` (width_px x height_px device pixels; device_scale
  // device pixels per point) through its own multisampled framebuffer (2, else 4, else 1 samples),
  // resolved into `target`; cleared to transparent. Uploads vertex buffers only when a version
  // changed; text runs drawn after their batch's vertices; the mask (when given) multiplied into
  // the output's alpha. The snapshot's draw list is read for its text runs (qm_stage_text); the
  // caller frees it. When needs_frame would answer false, nothing is drawn and the call counts as
  // skipped: `target` keeps the last frame.
  void render(const StageSnapshot& snapshot, unsigned target, int width_px, int height_px, double device_scale,
              const MaskImage* mask);

  // Draw on the next render even if nothing changed (the target lost its contents).
  void invalidate();

  // The context went before the renderer, and its GL objects with it: forgets them, so that
  // destruction frees only the renderer's own memory and touches whatever context is current then
  // not at all. Nothing may be drawn afterwards.
  void abandon();

  // The stage whose counters hear of every drawn frame (kind 0, with its frame number) and every
  // drawn text label (kind 3) through qm_stage_frame; null: none. Not a reference: the view keeps
  // the stage alive while the renderer may draw. GPU completions and presentations (kinds 1 and 2)
  // are the view's to report, as it sees its frames reach the screen.
  void report_to(qm_stage* stage);

  const Counters& counters() const;
  int samples() const;

  // What a baseline needs to draw exactly as the renderer does (the benchmark's bare draw): the
  // triangle program (uniforms "camera" scale, x, y and "viewport" width, height in points), the
  // framebuffer drawn into before the resolve (0 with one sample: the target itself), and the
  // vertex array of the uploaded scene batch.
  struct GlNames {
    unsigned triangle_program = 0;
    unsigned framebuffer = 0;
    unsigned scene_vertex_array = 0;
  };
  GlNames gl_names() const;

  struct State;

 private:
  explicit Renderer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qm::gtk::stage_gl

// The native raster preview in real WebKitGTK views: uploads through the host-call's steps turned
// into previews by the embedded preview script (PNG, JPEG, WebP and SVG originals, crops, an image
// that needs several encodings, the size limits), and the preview's lock-down: nothing reaches the
// loopback fixture server, only the blank document loads, one preview at a time, cancel and the
// time limit end it, no result over its size counts, and no rule folder is left on any path.
#include <cairo.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/raster_preview.h"
#include "files/transfer.h"
#include "gtk/jpeg.h"
#include "passive_fixture.h"
#include "qm/raster_preview.h"
#include "shell/assets.h"
#include "support/base64.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

constexpr std::string_view kRuleFolder = "qm-raster-rules-";
constexpr std::size_t kMaxCharacters = 280'000;
const std::string kIdentifier(32, 'a');

std::string preview_script() { return std::string(shell::embedded_text("/page-scripts/raster-preview.js")); }

// --- pictures ---

cairo_status_t append_bytes(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// An opaque picture of four coloured blocks (or noise) as a cairo image; the caller destroys it.
cairo_surface_t* picture(int width, int height, bool noise) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      if (noise) {
        state = state * 1664525u + 1013904223u;
        row[x] = state >> 8;
      } else {
        row[x] = (x < width / 2) == (y < height / 2) ? 0xC02020u : 0x2040C0u;
      }
    }
  }
  cairo_surface_mark_dirty(image);
  return image;
}

std::string png_of(int width, int height, bool noise = false) {
  cairo_surface_t* image = picture(width, height, noise);
  std::string out;
  cairo_surface_write_to_png_stream(image, append_bytes, &out);
  cairo_surface_destroy(image);
  return out;
}

std::string jpeg_of(int width, int height) {
  cairo_surface_t* image = picture(width, height, false);
  std::string out = gtk::encode_jpeg(image, 0.9);
  cairo_surface_destroy(image);
  return out;
}

// A lossless WebP of one pixel.
std::string webp_pixel() { return *base64::decode("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA=="); }

std::string svg_of(int width, int height, std::string_view inside = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\"><rect width=\"50%\" height=\"50%\" fill=\"#c02020\"/>" + std::string(inside) +
         "</svg>";
}

std::uint32_t le(std::string_view b, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The pixel size a PNG or WebP file declares; none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> declared_size(std::string_view b) {
  if (b.size() >= 24 && b.starts_with("\x89PNG") && b.substr(12, 4) == "IHDR") return std::pair{be32(b, 16), be32(b, 20)};
  if (b.size() < 30 || !b.starts_with("RIFF") || b.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8X") return std::pair{le(b, 24, 3) + 1, le(b, 27, 3) + 1};
  if (chunk == "VP8L" && static_cast<unsigned char>(b[20]) == 0x2f) {
    const std::uint32_t bits = le(b, 21, 4);
    return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8 ") return std::pair{le(b, 26, 2) & 0x3FFF, le(b, 28, 2) & 0x3FFF};
  return std::nullopt;
}

// A preview as the service gets it, checked against its own picture: a WebP or PNG data URL within
// the character limit whose file declares the answer's width and height. Gives the file's type.
std::string checked_preview(const json::Value& answer, std::uint32_t width, std::uint32_t height) {
  if (!answer.is_object()) return "not an object";
  const auto& o = answer.as_object();
  const std::string src(o.at("src").as_string());
  EXPECT_LE(src.size(), kMaxCharacters);
  EXPECT_EQ(o.at("width").to_number<std::int64_t>(), width);
  EXPECT_EQ(o.at("height").to_number<std::int64_t>(), height);
  std::string type;
  if (src.starts_with("data:image/webp;base64,")) type = "webp";
  if (src.starts_with("data:image/png;base64,")) type = "png";
  if (type.empty()) return "unknown: " + src.substr(0, 30);
  const auto bytes = base64::decode(std::string_view(src).substr(src.find(',') + 1));
  if (!bytes) return "not Base64";
  const auto size = declared_size(*bytes);
  if (!size) return "undecodable " + type;
  EXPECT_EQ(*size, std::pair(width, height));
  return type;
}

// --- one preview straight through the platform's entry ---

struct Heard {
  std::optional<std::string> result;
  int calls = 0;
  std::size_t folders_at_end = 0;  // rule folders left when the answer came
  std::chrono::steady_clock::time_point at;
};

class RasterPreviewGui : public PassiveGui {
 protected:
  // What one preview's callbacks find.
  struct Context {
    RasterPreviewGui* test;
    std::shared_ptr<Heard> heard;
  };

  std::shared_ptr<Heard> start(const std::string& script, const std::string& source,
                               const std::string& identifier = kIdentifier, std::uint16_t width = 0,
                               std::uint16_t height = 0) {
    auto heard = std::make_shared<Heard>();
    contexts_.push_back(std::make_unique<Context>(Context{this, heard}));
    qm_preview_raster(
        script.c_str(), source.c_str(), identifier.c_str(), 0, 0, width, height, contexts_.back().get(),
        [](void*) { return true; },
        [](void* raw, const char* result) {
          const auto* context = static_cast<Context*>(raw);
          Heard& h = *context->heard;
          ++h.calls;
          if (result != nullptr) h.result = result;
          h.folders_at_end = context->test->rule_folders(kRuleFolder).size();
          h.at = std::chrono::steady_clock::now();
        });
    return heard;
  }
  std::optional<std::string> settled(const std::string& script, const std::string& source = "data:,") {
    const auto heard = start(script, source);
    EXPECT_TRUE(pump_for([&] { return heard->calls > 0; }));
    EXPECT_EQ(heard->calls, 1);
    EXPECT_EQ(heard->folders_at_end, 0u);
    return heard->result;
  }
  // Runs the main loop until everything posted so far has run.
  void drain() {
    bool ran = false;
    qm_app_post([](void* flag) { *static_cast<bool*>(flag) = true; }, [](void*) {}, &ran);
    ASSERT_TRUE(pump_for([&] { return ran; }));
  }
  std::string port() const { return server_.origin().substr(std::string_view("http://127.0.0.1:").size()); }
  // A request of the test's own to the fixture server, answered and logged.
  bool request_control() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port())));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string request = "GET /control HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\nConnection: close\r\n\r\n";
    sent = sent && ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    char buffer[512];
    while (sent && ::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    return sent && pump_for([&] { return server_.requested("/control"); });
  }

  std::vector<std::unique_ptr<Context>> contexts_;
};

TEST_F(RasterPreviewGui, OnlyAnObjectOfAtMostItsLimitIsAResult) {
  const struct {
    const char* body;
    std::optional<std::string> result;
  } cases[] = {
      {"return {a: [1, 'x']};", R"({"a":[1,"x"]})"},
      {"return {s: 'x'.repeat(300000 - 8)};", "{\"s\":\"" + std::string(300000 - 8, 'x') + "\"}"},
      {"return {s: 'x'.repeat(300001 - 8)};", std::nullopt},
      {"return [1, 2];", std::nullopt},
      {"return 'text';", std::nullopt},
      {"return undefined;", std::nullopt},
      {"throw new Error('no');", std::nullopt},
      {"return await Promise.reject(new Error('no'));", std::nullopt},
      // WebKit hands back no value that holds a function.
      {"return {f: () => 1};", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settled(c.body), c.result) << c.body;
}

TEST_F(RasterPreviewGui, TheScriptGetsTheSourceAndTheCropInAPrivateWorldOfABlankLockedPage) {
  const std::string body =
      "return {source, crop: JSON.parse(crop), href: location.href, csp: document.querySelector('meta[http-equiv]')"
      ".content};";
  auto heard = start(body, "data:image/png;base64,AAAA", kIdentifier, 7, 9);
  ASSERT_TRUE(pump_for([&] { return heard->calls > 0; }));
  ASSERT_TRUE(heard->result);
  const auto value = json::read(*heard->result);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::write(*value, json::KeyOrder::Sorted),
            R"({"crop":{"height":9,"left":0,"top":0,"width":7},"csp":"default-src 'none'; img-src data:; )"
            R"(connect-src 'none'; base-uri 'none'; form-action 'none'","href":"about:blank",)"
            R"("source":"data:image/png;base64,AAAA"})");
  // A crop with a side of zero is no crop.
  heard = start("return {crop: JSON.parse(crop)};", "data:,", kIdentifier, 7, 0);
  ASSERT_TRUE(pump_for([&] { return heard->calls > 0; }));
  EXPECT_EQ(heard->result, R"({"crop":null})");
}

TEST_F(RasterPreviewGui, NothingTheScriptTriesReachesTheNetworkOrLeavesTheBlankPage) {
  const std::string base = server_.origin();
  // A page of its own as a data URL, which would ask the server from a frame if it could load.
  const std::string page = "data:text/html," + std::string("<meta http-equiv=refresh content='0;url=") + base +
                           "/refresh'><img src='" + base + "/frame-image'><script>fetch('" + base +
                           "/frame-fetch')</script>";
  const std::string body = R"JS(
    const base = )JS" + json::write(json::String(base)) + R"JS(;
    const tried = {};
    try { await fetch(base + '/fetch'); tried.fetch = 'reached'; } catch { tried.fetch = 'blocked'; }
    const image = new Image();
    tried.image = await new Promise((resolve) => {
      image.onload = () => resolve('loaded');
      image.onerror = () => resolve('blocked');
      image.src = base + '/image.png';
    });
    const svg = new Image();
    svg.src = 'data:image/svg+xml,' + encodeURIComponent(
      `<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><image href="${base}/svg-image" width="4" height="4"/></svg>`);
    await svg.decode();
    tried.svg = svg.naturalWidth;
    const frame = document.createElement('iframe');
    frame.src = source;
    document.body.appendChild(frame);
    const form = document.createElement('form');
    form.action = base + '/form';
    form.method = 'post';
    document.body.appendChild(form);
    try { form.submit(); } catch {}
    tried.opened = window.open(base + '/window') === null;
    window.marker = 'kept';
    location.href = base + '/navigate';
    await new Promise((resolve) => setTimeout(resolve, 300));
    // Not even the blank document loads a second time.
    location.href = 'about:blank';
    await new Promise((resolve) => setTimeout(resolve, 300));
    return {tried, marker: window.marker, href: location.href};
  )JS";
  const auto result = settled(body, page);
  ASSERT_TRUE(result);
  const auto value = json::read(*result);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::write(*value, json::KeyOrder::Sorted),
            R"({"href":"about:blank","marker":"kept","tried":{"fetch":"blocked","image":"blocked",)"
            R"("opened":true,"svg":4}})");
  // The preview is gone: a request of the test's own comes through, and it is the only one.
  ASSERT_TRUE(request_control());
  EXPECT_EQ(server_.log().substr(server_.log().find('\n') + 1), "127.0.0.1:" + port() + " /control\n");
}

TEST_F(RasterPreviewGui, ASecondRequestIsRefusedAtOnceWhileTheFirstRunsOn) {
  auto first = start("await new Promise((r) => setTimeout(r, 200)); return {first: true};", "data:,");
  auto second = start("return {second: true};", "data:,");
  ASSERT_TRUE(pump_for([&] { return second->calls > 0; }));
  EXPECT_FALSE(second->result);
  EXPECT_EQ(first->calls, 0);
  ASSERT_TRUE(pump_for([&] { return first->calls > 0; }));
  EXPECT_EQ(first->result, R"({"first":true})");
  EXPECT_EQ(first->folders_at_end, 0u);
}

TEST_F(RasterPreviewGui, AnIdentifierOfAnyOtherLengthIsRefusedBeforeAnythingIsMade) {
  for (const std::string& identifier : {std::string(31, 'a'), std::string(33, 'a'), std::string()}) {
    auto heard = start("return {ran: true};", "data:,", identifier);
    ASSERT_TRUE(pump_for([&] { return heard->calls > 0; })) << identifier;
    EXPECT_FALSE(heard->result) << identifier;
    EXPECT_EQ(heard->folders_at_end, 0u);
  }
  // Text that is not UTF-8 is refused the same way.
  auto heard = start("return {ran: true};", std::string("data:,\xff"));
  ASSERT_TRUE(pump_for([&] { return heard->calls > 0; }));
  EXPECT_FALSE(heard->result);
}

TEST_F(RasterPreviewGui, CancelEndsOnlyItsOwnPreviewAndAtOnce) {
  auto heard = start("return await new Promise(() => {});", "data:,");
  ASSERT_TRUE(pump_for([&] { return rule_folders(kRuleFolder).size() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  qm_cancel_raster(std::string(32, 'b').c_str());
  qm_cancel_raster(std::string(31, 'a').c_str());
  drain();
  EXPECT_EQ(heard->calls, 0);
  qm_cancel_raster(kIdentifier.c_str());
  ASSERT_TRUE(pump_for([&] { return heard->calls > 0; }));
  EXPECT_FALSE(heard->result);
  EXPECT_LT(heard->at - started, std::chrono::milliseconds(QM_RASTER_LIMIT_MS));
  // A cancel may come while the rule list is still being compiled into its folder: the folder goes
  // once the compiler is done with it.
  EXPECT_TRUE(pump_for([&] { return rule_folders(kRuleFolder).empty(); }));
  // The place is free again.
  EXPECT_EQ(settled("return {next: true};"), R"({"next":true})");
}

TEST_F(RasterPreviewGui, AScriptThatNeverSettlesEndsAtTheLimit) {
  const auto started = std::chrono::steady_clock::now();
  auto heard = start("return await new Promise(() => {});", "data:,");
  ASSERT_TRUE(pump_for([&] { return heard->calls > 0; }));
  EXPECT_FALSE(heard->result);
  EXPECT_GE(heard->at - started, std::chrono::milliseconds(QM_RASTER_LIMIT_MS));
  EXPECT_EQ(heard->folders_at_end, 0u);
  EXPECT_TRUE(rule_folders(kRuleFolder).empty());
}

// --- through the host-call's steps, with the embedded preview script ---

class RasterUploadGui : public RasterPreviewGui {
 protected:
  // Uploads `bytes` as `mime` in real chunks and finishes: the finish's answer, or its sentence.
  Result<json::Value> previewed(std::string_view mime, const std::string& bytes, std::string_view crop = "null") {
    std::vector<Result<json::Value>> answers;
    const auto send = [&](const json::Value& request) {
      preview_->dispatch(json::Array{request}, [&](Result<json::Value> r) { answers.push_back(std::move(r)); });
    };
    send(*json::read(R"({"kind":"begin","mime":")" + std::string(mime) + R"(","size":)" +
                     std::to_string(bytes.size()) + R"(,"crop":)" + std::string(crop) + "}"));
    if (answers.size() != 1 || !answers[0]) return fail("begin: " + (answers.empty() ? "none" : answers[0].error()));
    const std::string id(answers[0]->as_object().at("id").as_string());
    for (std::size_t at = 0; at < bytes.size(); at += files::kChunk) {
      send(json::Object{{"kind", "append"},
                        {"id", json::String(id)},
                        {"offset", at},
                        {"base64url", json::String(base64::encode_url(std::string_view(bytes).substr(at, files::kChunk)))}});
      if (!answers.back()) return fail("append: " + answers.back().error());
    }
    const std::size_t before = answers.size();
    send(json::Object{{"kind", "finish"}, {"id", json::String(id)}});
    if (on_finish_) on_finish_(id);
    EXPECT_TRUE(pump_for([&] { return answers.size() > before; }));
    EXPECT_EQ(answers.size(), before + 1);
    EXPECT_TRUE(rule_folders(kRuleFolder).empty());
    return answers.back();
  }

  std::function<void(const std::string&)> on_finish_;
  std::shared_ptr<media::RasterPreview> preview_ = std::make_shared<media::RasterPreview>(preview_script());
};

TEST_F(RasterUploadGui, EachKindOfImageComesBackAsASmallPreview) {
  const struct {
    const char* name;
    const char* mime;
    std::string bytes;
    const char* crop;
    std::uint32_t width, height;
  } cases[] = {
      {"a large PNG", "image/png", png_of(2400, 1800), "null", 1200, 900},
      {"a cropped PNG", "image/png", png_of(2400, 1800), R"({"left":100,"top":50,"width":400,"height":300})", 400, 300},
      {"a JPEG", "image/jpeg", jpeg_of(640, 480), "null", 640, 480},
      {"a cropped JPEG", "image/jpeg", jpeg_of(640, 480), R"({"left":600,"top":0,"width":40,"height":480})", 40, 480},
      {"a WebP", "image/webp", webp_pixel(), "null", 1, 1},
      {"an SVG", "image/svg+xml", svg_of(300, 200), "null", 300, 200},
      {"a large SVG", "image/svg+xml", svg_of(2400, 600), "null", 1200, 300},
  };
  for (const auto& c : cases) {
    const auto answer = previewed(c.mime, c.bytes, c.crop);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    const std::string type = checked_preview(*answer, c.width, c.height);
    EXPECT_TRUE(type == "webp" || type == "png") << c.name << ": " << type;
  }
}

TEST_F(RasterUploadGui, TheEnginesOwnWebPAndANoisyImageStayWithinTheLimit) {
  // One look at what the engine's encoder gives; either way the answer must fit.
  const auto plain = previewed("image/png", png_of(600, 400));
  ASSERT_TRUE(plain) << plain.error();
  const std::string type = checked_preview(*plain, 600, 400);
  RecordProperty("engine_preview_type", type);
  if (type == "webp") {
    // The engine's own WebP, taken back as an upload.
    const std::string src(plain->as_object().at("src").as_string());
    const auto again = previewed("image/webp", *base64::decode(std::string_view(src).substr(src.find(',') + 1)));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(checked_preview(*again, 600, 400), "webp");
  }
  // Noise does not compress: as PNG its first encoding is twice the limit, so the preview takes a
  // smaller size (kept small enough that the work fits the time limit on a busy machine).
  const auto small = previewed("image/png", png_of(420, 420, true));
  ASSERT_TRUE(small) << small.error();
  const auto& o = small->as_object();
  ASSERT_TRUE(o.at("width").is_int64());
  const auto side = static_cast<std::uint32_t>(o.at("width").as_int64());
  EXPECT_LE(side, 420u);
  if (type == "png") {
    EXPECT_LT(side, 420u);
  }
  EXPECT_EQ(checked_preview(*small, side, side), type);
}

TEST_F(RasterUploadGui, ImagesTooLargeToDecodeAndCropsOutsideTheImageAreRefused) {
  const struct {
    const char* name;
    std::string bytes;
    const char* crop;
  } cases[] = {
      {"a 9000-pixel side", png_of(9000, 100), "null"},
      {"17 megapixels", png_of(4200, 4100), "null"},
      {"a crop past the right edge", png_of(200, 100), R"({"left":150,"top":0,"width":51,"height":10})"},
      {"not an image at all", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'), "null"},
  };
  for (const auto& c : cases) {
    const auto answer = previewed("image/png", c.bytes, c.crop);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), media::kInvalidImage) << c.name;
  }
}

TEST_F(RasterUploadGui, APreviewCancelledBeforeItStartsAnswersItsFinishAsInterrupted) {
  // The cancel follows the finish on the service's thread before the main thread starts the preview:
  // the native side asks, finds it no longer wanted, and makes nothing.
  on_finish_ = [this](const std::string& id) {
    preview_->dispatch(json::Array{json::Object{{"kind", "cancel"}, {"id", json::String(id)}}},
                       [](Result<json::Value> r) { EXPECT_EQ(json::write(*r), "null"); });
  };
  const auto answer = previewed("image/png", png_of(200, 200));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), media::kInterrupted);
  on_finish_ = nullptr;
  EXPECT_TRUE(previewed("image/png", png_of(20, 10)));
}

}  // namespace
}  // namespace qm::gui_test

// The selection script on a large page: 10,000 elements and 8,192 component-call comment markers
// (the most the island recognition walks), an island in the first marker pair and a picked element
// inside it with 64 rendered copies. Prints the p50 of one "recognize" and of one draft apply, each
// a whole call of the script in its private world, beside a bare call of an empty function in the
// same world in the same run, so the figures show what the script's own work costs. No goal yet.
//
// `--benchmark_min_time=...` (as the test run passes it) asks for a short run.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame/selection/observation.h"
#include "selection_harness.h"

namespace {

using qm::selection_test::SelectionHarness;

constexpr const char* kLease = "00112233445566778899aabbccddeeff";
constexpr int kMarkerPairs = 4096;    // 8,192 comments
constexpr int kElements = 10000;
constexpr int kCopies = 64;

const char* const kCard =
    R"(<p class="card astro-abcd1234" data-astro-source-file="/site/src/components/Card.astro" data-astro-source-loc="3:1">card</p>)";

// The first marker pair wraps the island, whose card is the one picked; every other pair wraps a
// section and a span; the other copies and plain divs fill the page up to its element count.
std::string generated_page() {
  // The island's pair comes first: a selector looks at no more than 128 previous siblings.
  std::string body = "<!--qm-component:start:SXNsYW5k--><astro-island uid=\"Z1\" component-url=\"/src/components/Island.jsx\" "
                     "ssr client=\"idle\"><div id=\"picked\">";
  body += kCard;
  body += "</div></astro-island><!--qm-component:end:SXNsYW5k-->";
  int elements = 4 + 3;  // html, head, body, main; the island, its div and the card
  for (int i = 0; i < kMarkerPairs - 1; ++i) {
    const std::string token = "Q29tcG9uZW50" + std::to_string(i % 64);
    body += "<!--qm-component:start:" + token + "--><section><span>" + std::to_string(i) +
            "</span></section><!--qm-component:end:" + token + "-->";
    elements += 2;
  }
  for (int i = 1; i < kCopies; ++i) body += kCard;
  elements += kCopies - 1;
  for (; elements < kElements; ++elements) body += "<div></div>";
  return "<!doctype html><html><head></head><body><main>" + body + "</main></body></html>";
}

double microseconds_since(gint64 start) { return static_cast<double>(g_get_monotonic_time() - start); }

}  // namespace

int main(int argc, char** argv) {
  const bool quick = qm::bench::quick_run(argc, argv);
  const int samples = quick ? 5 : 200;
  SelectionHarness harness;
  if (!harness.open()) {
    std::fprintf(stderr, "bench_selection: no display\n");
    return 1;
  }
  harness.add_page("/large.html", generated_page());
  const std::string url = harness.load("/large.html");
  if (url.empty()) {
    std::fprintf(stderr, "bench_selection: the page did not load\n");
    return 1;
  }
  const std::string counted = harness.page(
      "let c = 0; const w = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT); while (w.nextNode()) c++;"
      " return [document.getElementsByTagName('*').length, c]");
  const auto armed = qm::json::read(harness.run(url, "arm", kLease, ""));
  const auto document_id = armed ? qm::frame::selection::check_arm(*armed) : qm::Result<std::string>(qm::Failure("no reply"));
  if (!document_id) {
    std::fprintf(stderr, "bench_selection: arm failed\n");
    return 1;
  }
  const auto waiting = harness.start(url, "wait", kLease, *document_id);
  harness.click("#picked > p");
  const auto picked = qm::json::read(SelectionHarness::finish(waiting));
  const auto observation = picked ? qm::frame::selection::check_pick(*picked, *document_id)
                                  : qm::Result<qm::frame::selection::SelectionObservation>(qm::Failure("no reply"));
  if (!observation || !observation->annotation) {
    std::fprintf(stderr, "bench_selection: the pick failed\n");
    return 1;
  }
  const std::string recognized = harness.run(url, "recognize", kLease, *document_id);
  if (recognized.find("\"marker\"") == std::string::npos) {
    std::fprintf(stderr, "bench_selection: recognize found no marker: %s\n", recognized.c_str());
    return 1;
  }
  const std::string apply = R"({"draftId":"aaaabbbbccccddddeeeeffff00001111","annotation":)" +
                            qm::json::write(qm::frame::draft::to_json(*observation->annotation)) +
                            R"(,"classValue":"card-next","css":".card-next { color: rgb(1, 2, 3); }"})";

  std::vector<double> empty;
  std::vector<double> recognize;
  std::vector<double> draft;
  for (int i = 0; i < samples; ++i) {
    gint64 start = g_get_monotonic_time();
    harness.in_selection_world("return null");
    empty.push_back(microseconds_since(start));

    start = g_get_monotonic_time();
    harness.run(url, "recognize", kLease, *document_id);
    recognize.push_back(microseconds_since(start));

    start = g_get_monotonic_time();
    const std::string applied = harness.run(url, "draft-apply", kLease, *document_id, apply);
    draft.push_back(microseconds_since(start));
    if (applied != "{\"instances\":" + std::to_string(kCopies) + "}" ||
        harness.run(url, "draft-clear", kLease, *document_id) != "true") {
      std::fprintf(stderr, "bench_selection: the draft failed: %s\n", applied.c_str());
      return 1;
    }
  }
  const double p50_empty = qm::bench::percentile(empty, 0.5);
  const double p50_recognize = qm::bench::percentile(recognize, 0.5);
  const double p50_draft = qm::bench::percentile(draft, 0.5);
  std::printf("page: [elements, comments] = %s; %d samples\n", counted.c_str(), samples);
  std::printf("empty function in the selection world: p50 %.0f us\n", p50_empty);
  std::printf("recognize: p50 %.0f us (%.2f x the empty call)\n", p50_recognize, p50_recognize / p50_empty);
  std::printf("draft apply of %d copies: p50 %.0f us (%.2f x the empty call)\n", kCopies, p50_draft, p50_draft / p50_empty);
  return 0;
}

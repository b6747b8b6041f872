// The page-script runners and the stage navigation fence in real WebKitGTK, on a preview webview
// of the real Astro test site placed in its frame clip: results come back as JSON once, within
// their caps or as their sentences, values reach the script as arguments in the named world, a
// never-answering script is cut off by the time limit, and the fence hides the frame on a
// navigation and resumes the lease holder when it fails.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/surface.h"
#include "gtk/internal.h"
#include "site_shell.h"
#include "qm/frame.h"
#include "qm/selection.h"
#include "qm/stage_frame.h"
#include "runner_answers.h"

namespace qm::gui_test {
namespace {


// A local port nothing listens on: one the system just handed out and took back. (WebKit blocks
// the well-known ports outright instead of failing to connect.)
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

class PageScriptGui : public SiteShell {
 public:
  PageScriptGui() : SiteShell("Page scripts", 800, 600) {}
  void SetUp() override {
    SiteShell::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    home_url_ = site_->origin() + "/";
    view_ = open_preview(home_url_, started_, finished_, nullptr, &failed_);
    ASSERT_TRUE(view_ && finished_ >= 1);
    ASSERT_TRUE(wait([&] { return qm_place_frame(view_->id(), qm_placement{0, 0, 600, 400, 600, 400, 1, 0, 0}); }));
  }
  void TearDown() override {
    view_.reset();
    SiteShell::TearDown();
  }

  // A round trip through the page: whatever the page was to answer before it has been answered.
  void settle() { eval(*view_, "return 1"); }

  // One answer of a runner. The development server may reload the page once it has optimised
  // the site's dependencies, which ends a run as the page changing would: a run that met a load
  // it did not cause itself is run again.
  std::string once(const std::function<void(Answers&)>& start, bool may_retry = true) {
    std::string answer = "none";
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int loads = started_;
      Answers answers;
      start(answers);
      EXPECT_TRUE(wait([&] { return !answers.got.empty(); }));
      settle();
      EXPECT_EQ(answers.got.size(), 1u);
      if (!answers.got.empty()) answer = answers.got[0];
      if (!may_retry || started_ == loads) break;
    }
    return answer;
  }

  std::string frame_dom(const std::string& script, const char* input = "null", const char* operation = "probe") {
    return once([&](Answers& answers) {
      qm_stage_frame_dom(view_->id(), script.c_str(), home_url_.c_str(), operation, input, &answers, Answers::take);
    });
  }

  std::string selection(const std::string& script, const std::string& expected, const char* operation = "verify",
                        bool may_retry = true) {
    return once(
        [&](Answers& answers) {
          qm_preview_selection_js(view_->id(), script.c_str(), expected.c_str(), "0123456789abcdef0123456789abcdef",
                                  operation, "rev", "{\"n\":1}", &answers, Answers::take);
        },
        may_retry);
  }

  bool frame_visible() {
    gtk::WebviewEntry* entry = gtk::find_webview(view_->id());
    GtkWidget* clip = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(entry->view)));
    return gtk_widget_get_visible(clip) != 0;
  }

  std::string home_url_;
  std::shared_ptr<shell::Webview> view_;
  int started_ = 0;
  int finished_ = 0;
  int failed_ = 0;
};

TEST_F(PageScriptGui, TheFrameRunnerAnswersOnceAndTheFenceFollowsNavigations) {
  // Values arrive as arguments, the input parsed, in a world apart from the page's.
  eval(*view_, "window.pageMarker = 1; return 1");
  EXPECT_EQ(sorted_keys(frame_dom("return {expected, operation, input, title: document.title, "
                                  "marker: typeof window.pageMarker};",
                                  R"({"a":[1,"x\"y"]})")),
            sorted_keys(R"({"expected":")" + home_url_ +
                        R"(","input":{"a":[1,"x\"y"]},"marker":"undefined","operation":"probe","title":"Quillmere test site"})"));
  EXPECT_EQ(frame_dom("return input * 2;", "21"), "42");
  EXPECT_EQ(frame_dom("return undefined;"), "null");
  // 393,216 bytes of JSON are delivered, one more is refused.
  const std::string at_cap = frame_dom("return 'x'.repeat(393214);");
  EXPECT_EQ(at_cap.size(), 393216u);
  EXPECT_EQ(frame_dom("return 'x'.repeat(393215);"), "error: " QM_FRAME_TOO_LARGE);
  // A value that reaches native code but has no JSON text is refused; WebKit refuses to hand a
  // function over at all, so that run fails.
  EXPECT_EQ(frame_dom("const a = {}; a.self = a; return a;"), "error: " QM_FRAME_TOO_LARGE);
  EXPECT_EQ(frame_dom("return () => 1;"), "error: " QM_FRAME_UNREADABLE);
  EXPECT_EQ(frame_dom("throw new Error('boom');"), "error: " QM_FRAME_UNREADABLE);
  EXPECT_EQ(frame_dom("return await Promise.reject(new Error('no'));"), "error: " QM_FRAME_UNREADABLE);
  EXPECT_EQ(frame_dom("return 1;", ""), "error: " QM_FRAME_INVALID_ARGUMENTS);

  struct Counts {
    int resumed = 0;
    int released = 0;
  } counts;
  const auto resume = [](void* c) { ++static_cast<Counts*>(c)->resumed; };
  const auto release = [](void* c) { ++static_cast<Counts*>(c)->released; };
  const qm_webview id = view_->id();
  ASSERT_TRUE(qm_stage_navigation_arm(id, "lease-1", home_url_.c_str(), &counts, resume, release));
  EXPECT_FALSE(qm_stage_navigation_arm(id, "lease-2", home_url_.c_str(), &counts, resume, release));
  EXPECT_TRUE(qm_stage_navigation_matches(id, "lease-1", home_url_.c_str()));
  EXPECT_TRUE(frame_visible());

  // A navigation that cannot reach its server: the frame hides at once and, as the leased page
  // stays, the lease holder resumes once.
  const int before = failed_;
  ASSERT_TRUE(view_->navigate("http://127.0.0.1:" + std::to_string(closed_port()) + "/unreachable"));
  EXPECT_TRUE(wait([&] { return !frame_visible(); }));
  EXPECT_TRUE(wait([&] { return counts.resumed == 1; }));
  EXPECT_TRUE(wait([&] { return failed_ > before; }));
  EXPECT_EQ(counts.resumed, 1);
  EXPECT_TRUE(qm_stage_navigation_can_reveal(id));
  EXPECT_TRUE(qm_stage_navigation_matches(id, "lease-1", home_url_.c_str()));
  ASSERT_TRUE(qm_place_stage_frame(id, qm_placement{0, 0, 600, 400, 600, 400, 1, 0, 0}));
  EXPECT_TRUE(frame_visible());

  // One that commits hides the frame and does not resume.
  const std::string about = home_url_ + "about";
  ASSERT_TRUE(view_->navigate(about));
  EXPECT_TRUE(wait([&] { return !frame_visible(); }));
  EXPECT_TRUE(wait([&] { return eval(*view_, "return location.href") == "\"" + about + "\""; }));
  EXPECT_EQ(counts.resumed, 1);
  EXPECT_FALSE(qm_stage_navigation_matches(id, "lease-1", home_url_.c_str()));

  qm_stage_navigation_disarm(id, "lease-2");
  EXPECT_EQ(counts.released, 0);
  qm_stage_navigation_disarm(id, "lease-1");
  qm_stage_navigation_disarm(id, "lease-1");
  EXPECT_EQ(counts.released, 1);

  // A webview that goes while armed releases the context once.
  ASSERT_TRUE(qm_stage_navigation_arm(id, "lease-3", about.c_str(), &counts, resume, release));
  qm_webview_destroy(id);
  EXPECT_TRUE(wait([&] { return counts.released == 2; }));
}

TEST_F(PageScriptGui, TheSelectionRunnerChecksThePageCapsItsResultAndTimesOut) {
  eval(*view_, "window.pageMarker = 1; return 1");
  EXPECT_EQ(sorted_keys(selection("return {expected, operation, lease, revision, input: JSON.parse(input), "
                                  "marker: typeof window.pageMarker};",
                                  home_url_)),
            sorted_keys(R"({"expected":")" + home_url_ +
                        R"(","input":{"n":1},"lease":"0123456789abcdef0123456789abcdef","marker":"undefined",)"
                        R"("operation":"verify","revision":"rev"})"));
  EXPECT_EQ(selection("return undefined;", home_url_), "null");
  EXPECT_EQ(selection("return 'x'.repeat(24574);", home_url_).size(), 24576u);
  EXPECT_EQ(selection("return 'x'.repeat(24575);", home_url_), "error: " QM_SELECTION_TOO_LARGE);
  EXPECT_EQ(selection("throw new Error('boom');", home_url_), "error: " QM_SELECTION_CHANGED_DURING);
  // Another page is refused before anything runs, except for a cancel.
  EXPECT_EQ(selection("return 1;", home_url_ + "about"), "error: " QM_SELECTION_CHANGED_BEFORE);
  EXPECT_EQ(selection("return 'cancelled';", home_url_ + "about", "cancel"), "\"cancelled\"");
  // A page that never answers is cut off after 4 s. (WebKit fails a run whose pending promise the
  // collector reclaims, so the world keeps hold of it.)
  EXPECT_EQ(selection("return await new Promise(r => { window.neverResolved = r; });", home_url_),
            "error: " QM_SELECTION_TIMED_OUT);
  // A hidden frame.
  qm_hide_frame(view_->id());
  EXPECT_EQ(selection("return 1;", home_url_), "error: " QM_SELECTION_CHANGED_BEFORE);
  ASSERT_TRUE(qm_place_frame(view_->id(), qm_placement{0, 0, 600, 400, 600, 400, 1, 0, 0}));
  // The page moves on during the run.
  EXPECT_EQ(selection("setTimeout(() => { location.href = '/about'; }, 0); "
                      "return await new Promise(r => { window.neverResolved = r; });",
                      home_url_, "verify", false),
            "error: " QM_SELECTION_CHANGED_DURING);
}

}  // namespace
}  // namespace qm::gui_test

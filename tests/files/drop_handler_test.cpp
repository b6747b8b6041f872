// The drop handler on the platform double: which drops reach the page, as which events, and what
// every drop clears first.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "double/double.h"
#include "double/drops.h"
#include "files/backup_files.h"
#include "files/drop_support.h"
#include "files/image_drop.h"
#include "files/project_drop.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/subscriptions.h"
#include "support/app_url.h"

namespace qm::shell {
namespace {

using board_backup::testing_support::FakeTime;
using board_backup::testing_support::TempFolder;
using board_backup::testing_support::write_file;
using drop_testing::Events;
using drop_testing::token_of;

// These page bytes are served as the only asset, so the window has a page to load.
const std::uint8_t kPage[] = {'<', 'p', '>'};
const std::array<Asset, 1> kAssets = {{{"/vremo.html", "text/html; charset=utf-8", kPage}}};

class DropHandlerTest : public ::testing::Test {
 protected:
  // The double is reset before the App is built so that nothing from an earlier test remains. The
  // handlers' clocks capture the FakeTime shared_ptr by value, which keeps it alive.
  void SetUp() override {
    platform().reset();
    app_ = std::make_unique<App>(context_);
    auto window = app_->create_window(WindowSpec{"desktop", "t", 800, 600, 10, 10});
    ASSERT_TRUE(window.has_value());
    window_ = *window;
    shell_ = webview("shell");
    drops_ = std::make_shared<ProjectDrops>(std::function<void()>{}, [t = time_] { return t->now(); });
    images_ = std::make_shared<ImageDrops>(
        std::function<void()>{}, std::function<void()>{},
        image_drop::Timing{[t = time_] { return t->now(); }, [t = time_](auto until) { t->sleep_until(until); }});
    // The project handler is given the image handler, so one drop can feed both registries, and it
    // emits through events_.
    ASSERT_TRUE(ProjectDrops::observe(drops_, shell_, subscriptions_, images_, events_.emitter()));
    image_ = folder_ / "picture.bin";
    // The content starts with drop_testing's PNG head, so the image handler reports image/png even
    // though the file name ends in .bin.
    write_file(image_, drop_testing::kPngHead + "rest of it");
  }
  void TearDown() override {
    // The clock is released before the App and the platform go. One test calls TearDown and SetUp
    // by hand in the middle of its run.
    time_->release();
    app_.reset();
    platform().reset();
  }
  static platform_double::Platform& platform() { return platform_double::Platform::get(); }

  std::shared_ptr<Webview> webview(const std::string& label) {
    WebviewSpec wanted;
    wanted.label = label;
    wanted.url = std::string(app_url::kPage);
    wanted.bounds = qm_rect{0, 0, 800, 600};
    // If creation fails, a test failure is recorded and nullptr is returned.
    auto view = app_->create_webview(*window_, wanted, {});
    EXPECT_TRUE(view.has_value());
    return view.value_or(nullptr);
  }
  // A project root has to be observed before the image handler publishes drops.
  void open_project() { images_->observe_project(drop_testing::parse(R"({"project":{"root":"/site"}})")); }
  // Drops on the webview and runs the main-thread step; the events so far.
  void drop(const std::shared_ptr<Webview>& view, const std::vector<std::string>& items, double x = 120.7,
            double y = 30.2) {
    // run_posted runs the work that the drop posted to the main thread, so events_.now() shows the
    // drop's events afterwards.
    ASSERT_TRUE(platform_double::Drops::get().drop(view->id(), items, x, y));
    platform().run_posted();
  }
  // Makes a folder grant by dropping one absolute path and returns its token, or an empty string
  // if none came, so a test can check that the next drop ends that grant.
  std::string grant_folder() {
    subscriptions_->add(project_drop::kFolderEvent);
    drop(shell_, {"/earlier"});
    const auto token = token_of(events_.now().back());
    EXPECT_TRUE(token.has_value());
    return token.value_or("");
  }

  Context context_ = generated_context(kAssets, "app.example.vremo");
  std::unique_ptr<App> app_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<Webview> shell_;
  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  std::shared_ptr<Subscriptions> subscriptions_ = std::make_shared<Subscriptions>();
  std::shared_ptr<ProjectDrops> drops_;
  std::shared_ptr<ImageDrops> images_;
  Events events_;
  TempFolder folder_;
  std::string image_;
};

TEST_F(DropHandlerTest, AFolderDropTellsThePageItsPointAndAToken) {
  subscriptions_->add(project_drop::kFolderEvent);
  drop(shell_, {"/home/me/My Site"}, 120.7, 30.2);
  const auto events = events_.now();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].channel, "desktop:project-folder-drop");
  const auto& record = events[0].args.at(0).as_object();
  EXPECT_EQ(record.size(), 3u);
  // The point's fractions are dropped: 120.7 and 30.2 arrive as 120 and 30.
  EXPECT_EQ(record.at("x"), 120);
  EXPECT_EQ(record.at("y"), 30);
  const auto token = token_of(events[0]);
  ASSERT_TRUE(token);
  EXPECT_EQ(json::write(events[0].args).find("My Site"), std::string::npos) << "the page never sees the path";
  // The token is the only way back to the path, and consuming it returns the dropped folder.
  EXPECT_EQ(drops_->consume(*token), "/home/me/My Site");
}

TEST_F(DropHandlerTest, SeveralItemsOrNoLocalFileGiveANullToken) {
  subscriptions_->add(project_drop::kFolderEvent);
  // Two items, an empty path and a relative path each still send the folder event, but with a null
  // token, and each ends the grant made just before it.
  for (const std::vector<std::string>& items :
       {std::vector<std::string>{"/a", "/b"}, std::vector<std::string>{""}, std::vector<std::string>{"relative"}}) {
    const std::string earlier = grant_folder();
    drop(shell_, items);
    ASSERT_EQ(events_.now().back().channel, project_drop::kFolderEvent);
    EXPECT_EQ(token_of(events_.now().back()), std::nullopt) << items.size();
    EXPECT_EQ(drops_->consume(earlier), std::nullopt);
  }
}

// Each drop here sends nothing, and still ends the grant of the drop before it.
TEST_F(DropHandlerTest, DropsThatReachNoPageSendNothingAndStillClear) {
  const auto other = webview("other");
  // The same handler also observes a second webview, yet drops on that webview reach no page.
  ASSERT_TRUE(ProjectDrops::observe(drops_, other, subscriptions_, images_, events_.emitter()));
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"no item", [&] { drop(shell_, {}); }},
      {"another webview", [&] { drop(other, {"/p"}); }},
      {"the placeholder page",
       [&] {
         ASSERT_TRUE(shell_->navigate(app_url::kPlaceholder));
         drop(shell_, {"/p"});
         ASSERT_TRUE(shell_->navigate(app_url::kPage));
       }},
      {"a page with a query",
       [&] {
         ASSERT_TRUE(shell_->navigate("vremo://localhost/vremo.html?x=1"));
         drop(shell_, {"/p"});
         ASSERT_TRUE(shell_->navigate(app_url::kPage));
       }},
      {"an infinite point", [&] { drop(shell_, {"/p"}, inf, 3); }},
      {"a point outside the page", [&] { drop(shell_, {"/p"}, 900, 3); }},
  };
  // Each case gets a fresh grant first, so the failed consume shows that the case's drop ended
  // that grant even though no event was added.
  for (const Case& c : cases) {
    const std::string earlier = grant_folder();
    const std::size_t before = events_.now().size();
    c.act();
    EXPECT_EQ(events_.now().size(), before) << c.what;
    EXPECT_EQ(drops_->consume(earlier), std::nullopt) << c.what;
  }
}

TEST_F(DropHandlerTest, WithoutTheFolderSubscriptionNoGrantIsMadeButTheOldOneEnds) {
  // The grant is issued directly, because without the subscription a drop gives no token.
  const auto earlier = drops_->issue(std::vector<std::string>{"/earlier"}, time_->now());
  ASSERT_TRUE(earlier);
  drop(shell_, {"/p"});
  EXPECT_TRUE(events_.now().empty());
  EXPECT_EQ(drops_->consume(*earlier), std::nullopt);
}

TEST_F(DropHandlerTest, AnImageDropWithAProjectOpenIsPublishedAfterTheFolderEvent) {
  subscriptions_->add(project_drop::kFolderEvent);
  subscriptions_->add(project_drop::kImageEvent);
  open_project();
  drop(shell_, {image_}, 5.5, 6.5);
  // The image event is published after the drop's step, so the test waits for it instead of
  // reading events_.now().
  const auto events = events_.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].channel, project_drop::kFolderEvent);
  EXPECT_EQ(events[1].channel, project_drop::kImageEvent);
  // The image record has the same shape as the folder one, with 5.5 and 6.5 dropping to 5 and 6.
  EXPECT_EQ(json::write(events[1].args), json::write(json::Array{project_drop::drop_record(5, 6, token_of(events[1]))}));
  const auto token = token_of(events[1]);
  ASSERT_TRUE(token);
  EXPECT_NE(token, token_of(events[0])) << "each registry has a token of its own";
  // A begin with the image token reports the dropped file's name and its sniffed mime.
  auto begun = images_->invoke(json::Array{drop_testing::parse(R"({"kind":"begin","token":")" + *token + R"("})")});
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(begun->at("name"), "picture.bin");
  EXPECT_EQ(begun->at("mime"), "image/png");
}

// Neither drop starts a publication, so what the page got is final once the drop's step has run.
TEST_F(DropHandlerTest, NoImageEventWithoutAProjectOrWithoutTheSubscription) {
  subscriptions_->add(project_drop::kFolderEvent);
  subscriptions_->add(project_drop::kImageEvent);
  drop(shell_, {image_});
  ASSERT_EQ(events_.now().size(), 1u);

  // A page that listens to folders only, with a project open.
  TearDown();
  // A fresh Subscriptions before SetUp drops the image subscription from the first half.
  subscriptions_ = std::make_shared<Subscriptions>();
  SetUp();
  subscriptions_->add(project_drop::kFolderEvent);
  open_project();
  drop(shell_, {image_});
  const auto events = events_.now();
  // events_ survives the rebuild, so the first drop's folder event is still listed. The second
  // event is this drop's folder event, and no image event follows it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].channel, project_drop::kFolderEvent);
}

}  // namespace
}  // namespace qm::shell

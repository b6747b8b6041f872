/*
 * Tests the handling of links to projects. accepted filters links by scheme and serialised length.
 * Ingress keeps only the latest link received before ready, then forwards links in order on one
 * forwarder thread to a LinkService it does not own. ForwarderThreads spawns, counts and joins
 * those threads and can refuse to start one.
 */
#include "shell/project_link.h"

#include "link_service.h"

namespace qm::shell::project_link {
namespace {

using testing_support::ForwarderThreads;
using testing_support::LinkService;
using Links = std::vector<std::string>;

// 17 prefix bytes plus kMaxLinkBytes - 17 letters give exactly 2048 bytes, the largest length
// accepted.
const std::string kLongest = "quillmere://open/" + std::string(kMaxLinkBytes - 17, 'a');

TEST(ProjectLinks, OnlyShortLinksUnderTheApplicationsSchemeAreAccepted) {
  EXPECT_EQ(accepted("quillmere://open/a?b#c"), "quillmere://open/a?b#c");
  // The scheme is lower-cased; the rest keeps its case.
  EXPECT_EQ(accepted("QuillMere://Open/a"), "quillmere://Open/a");
  EXPECT_EQ(accepted("quillmere:open a"), "quillmere:open a");
  ASSERT_EQ(kLongest.size(), 2048u);
  EXPECT_EQ(accepted(kLongest), kLongest);
  // Counted as serialised: a space in the path becomes three bytes.
  EXPECT_FALSE(accepted(kLongest + "a"));
  // A space costs three bytes: 17 + 3 + 2030 = 2050 > 2048.
  EXPECT_FALSE(accepted("quillmere://open/ " + std::string(kMaxLinkBytes - 18, 'a')));
  for (const char* text : {"https://example.com/", "quillmere", "quillmere2://a", "vremo://localhost/vremo.html", "",
                           "quillmere://a b/"}) {
    EXPECT_FALSE(accepted(text)) << text;
  }
}

class IngressTest : public ::testing::Test {
 public:
  void TearDown() override { finish(); }
  // Drops the intake and waits for its forwarder to end.
  void finish() {
    ingress_.reset();
    threads_.join();
  }

  std::shared_ptr<LinkService> service_ = std::make_shared<LinkService>();
  ForwarderThreads threads_;
  // The intake is built with the spawner from threads_ so the tests can count and join its
  // forwarder.
  std::unique_ptr<Ingress> ingress_ = std::make_unique<Ingress>(threads_.spawn());
};

TEST_F(IngressTest, OnlyTheLatestLinkBeforeReadyIsForwardedAndLaterOnesFollowInOrder) {
  ingress_->opened({"quillmere://open/1", "https://example.com/"});
  ingress_->opened({"quillmere://open/2"});
  ingress_->opened({"quillmere://open/3", kLongest + "a"});
  // No thread starts before ready; invalid links are dropped on arrival.
  EXPECT_EQ(threads_.started, 0u);
  ingress_->ready(service_);
  EXPECT_EQ(service_->written(1), (Links{"quillmere://open/3"}));
  ingress_->opened({"QUILLMERE://open/4"});
  EXPECT_EQ(service_->written(2), (Links{"quillmere://open/3", "quillmere://open/4"}));
  // A second ready starts no second forwarder.
  ingress_->ready(service_);
  finish();
  EXPECT_EQ(threads_.started, 1u);
  EXPECT_EQ(service_->written().size(), 2u);
}

TEST_F(IngressTest, AtMostFourLinksWaitWhileAWriteIsHeldUp) {
  ingress_->ready(service_);
  service_->hold();
  ingress_->opened({"quillmere://a"});
  service_->attempts(1);
  // a is in flight, b to e fill the four waiting places, and f and g are dropped.
  ingress_->opened({"quillmere://b", "quillmere://c", "quillmere://d", "quillmere://e", "quillmere://f"});
  ingress_->opened({"quillmere://g"});
  service_->release();
  service_->written(5);
  ingress_->opened({"quillmere://h"});
  EXPECT_EQ(service_->written(6),
            (Links{"quillmere://a", "quillmere://b", "quillmere://c", "quillmere://d", "quillmere://e", "quillmere://h"}));
}

TEST_F(IngressTest, AFailedWriteEndsTheForwarding) {
  service_->fail_writes();
  ingress_->opened({"quillmere://a"});
  ingress_->ready(service_);
  // One attempt is made; the failure stops the forwarder, so b is never attempted.
  EXPECT_EQ(service_->attempts(1), (Links{"quillmere://a"}));
  threads_.join();  // the forwarder ended by itself
  ingress_->opened({"quillmere://b"});
  EXPECT_EQ(service_->attempts(0), (Links{"quillmere://a"}));
}

TEST_F(IngressTest, TheForwarderNeverKeepsTheServiceAlive) {
  ingress_->ready(service_);
  const std::weak_ptr<LinkService> weak = service_;
  service_.reset();
  EXPECT_TRUE(weak.expired());
  ingress_->opened({"quillmere://a"});
  // Only a weak reference is kept, so once the service is gone the forwarder ends on the next
  // link.
  threads_.join();  // the service is gone: the forwarder ended with the link
}

TEST_F(IngressTest, WithoutAThreadLinksAreNotForwarded) {
  threads_.refuse = true;
  ingress_->opened({"quillmere://a"});
  ingress_->ready(service_);
  ingress_->opened({"quillmere://b"});
  // With thread creation refused, nothing is forwarded and nothing is counted as started.
  ingress_->ready(service_);  // ready took effect once, even without a forwarder
  EXPECT_EQ(threads_.started, 0u);
  EXPECT_TRUE(service_->written().empty());
}

}  // namespace
}  // namespace qm::shell::project_link

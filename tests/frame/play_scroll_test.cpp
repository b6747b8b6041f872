#include "frame/play_scroll.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "admission_state.h"

namespace qm::frame::play_scroll {
namespace {

using testing_support::page;

const url::Url kHome = page("http://127.0.0.1:4321/");
const url::Url kBlog = page("http://127.0.0.1:4321/blog/");

TEST(PlayScrollPosition, StrictReaderAndLimits) {
  EXPECT_EQ(read(*json::read(R"({"x":0,"y":240.5,"width":1200})")), (Position{0, 240.5, 1200}));
  EXPECT_EQ(read(*json::read("[1,2,3]")), (Position{1, 2, 3}));
  for (const char* bad : {R"({"x":0,"y":1})", R"({"x":0,"y":1,"width":2,"z":3})", R"({"x":"0","y":1,"width":2})",
                          "[1,2]", "[1,2,3,4]", "null", "false", R"({"x":0,"y":null,"width":2})"}) {
    EXPECT_FALSE(read(*json::read(bad))) << bad;
  }
  EXPECT_FALSE(json::read(R"({"x":0,"x":1,"y":1,"width":2})"));  // a repeated key never reaches the reader
  EXPECT_EQ(json::write(to_json(Position{1, 2.5, 390})), R"({"x":1.0,"y":2.5,"width":390.0})");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(storable({kMaxOffset, -kMaxOffset, 1}));
  EXPECT_TRUE(storable({0, 0, kMaxWidth}));
  for (const Position p : {Position{0, 0, 0}, Position{0, 0, 0.5}, Position{0, 0, 32000.5},
                           Position{kMaxOffset + 1, 0, 390}, Position{0, -kMaxOffset - 1, 390}, Position{nan, 0, 390},
                           Position{0, 0, nan}}) {
    EXPECT_FALSE(storable(p)) << p.x << "," << p.y << "," << p.width;
  }
}

// Play opens a page, a close with keep hands it back with its ticket, the read is remembered.
History remembered_home(Position where = {0, 500, 1200}) {
  History h(kHome);
  const auto closed = h.close(true);
  EXPECT_TRUE(closed);
  h.remember(*closed, where);
  h.open(kHome);
  return h;
}

TEST(PlayScrollHistory, RemembersAReadUnderItsTicketAndRestoresOnceAtTheSameWidth) {
  History h = remembered_home();
  ASSERT_TRUE(h.remembered());
  EXPECT_FALSE(h.begin_restore(1198));  // 2 pixels narrower: another width
  const auto restore = h.begin_restore(1199);  // 1 pixel narrower: the same
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->position, (Position{0, 500, 1200}));
  EXPECT_FALSE(h.begin_restore(1200));  // one restore per open

  h.finish_restore(kHome, restore->count, false);  // the user scrolled meanwhile
  EXPECT_TRUE(h.remembered());
  const auto again = h.begin_restore(1200);  // tried again at the next qualifying placement
  ASSERT_TRUE(again);
  h.finish_restore(kHome, again->count, true);
  EXPECT_FALSE(h.remembered());
  EXPECT_FALSE(h.begin_restore(1200));
}

TEST(PlayScrollHistory, StaleTicketsCountsAndOtherPagesChangeNothing) {
  // A second close before the first read landed: the first ticket is stale, the second has no page.
  History h(kHome);
  const auto first = h.close(true);
  ASSERT_TRUE(first);
  EXPECT_FALSE(h.close(true));
  h.remember(*first, {0, 10, 390});
  EXPECT_FALSE(h.remembered());

  // A read that lands after a new Play opened a page is dropped.
  History late(kHome);
  const auto closed = late.close(true);
  late.open(kBlog);
  late.remember(*closed, {0, 10, 390});
  EXPECT_FALSE(late.remembered());

  // Values out of range are not remembered.
  History wide(kHome);
  const auto wide_closed = wide.close(true);
  wide.remember(*wide_closed, {0, 10, 32001});
  EXPECT_FALSE(wide.remembered());

  // Play of another page restores nothing and keeps the remembered page.
  History other = remembered_home();
  other.open(kBlog);
  EXPECT_FALSE(other.begin_restore(1200));
  EXPECT_TRUE(other.remembered());

  // A restore answered after the page was opened again is ignored.
  History reopened = remembered_home();
  const auto restore = reopened.begin_restore(1200);
  ASSERT_TRUE(restore);
  reopened.open(kHome);
  reopened.finish_restore(kHome, restore->count, true);
  EXPECT_TRUE(reopened.remembered());

  // No open page (hand Play, route opening, generated island): nothing to restore.
  History none = remembered_home();
  none.open(std::nullopt);
  EXPECT_FALSE(none.begin_restore(1200));

  // A close with keep of the remembered page drops it (a fresh read replaces it); without keep
  // everything is forgotten.
  History same = remembered_home();
  const auto reclosed = same.close(true);
  ASSERT_TRUE(reclosed);
  EXPECT_EQ(reclosed->page.href, kHome.href);
  EXPECT_FALSE(same.remembered());
  History forgotten = remembered_home();
  forgotten.open(kBlog);
  EXPECT_FALSE(forgotten.close(false));
  EXPECT_FALSE(forgotten.remembered());
}

}  // namespace
}  // namespace qm::frame::play_scroll

// The dock link alone over a card library in memory: the scoped link flag and the search.
#include "songmanager/songlist/dock_link.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "songmanager/tests/fake_card_library.hpp"

namespace {

using namespace songmanager;
using songmanager::testing::FakeCardLibrary;

int FirstLine(const std::vector<std::string>&) { return 0; }

TEST(DockLinkTest, TheFlagStaysUpUntilTheOutermostScopeEndsAndFollowsTheCurrentRecord) {
  FakeCardLibrary library;
  library.docks = 2;
  DockLink link(library);
  // Without a dock the flag is ours alone: nothing reaches the library.
  {
    const auto held = link.Hold();
    EXPECT_TRUE(link.link_flag());
  }
  EXPECT_FALSE(link.link_flag());
  int chosen = 1;
  ASSERT_EQ(link.Find(1, [&](const std::vector<std::string>&) { return chosen; }), DockLink::Search::kOpened);
  {
    const auto outer = link.Hold();
    EXPECT_EQ(library.link(1), 1u);
    {
      const auto inner = link.Hold();
      EXPECT_EQ(library.link(1), 1u);
    }
    EXPECT_EQ(library.link(1), 1u) << "an inner scope must not drop the outer one's flag";
    EXPECT_TRUE(link.link_flag());
    // A search inside the scope (a lost dock found again) opens another record; the flag's end
    // goes to the record current then, never to the freed table.
    chosen = 0;
    ASSERT_EQ(link.Find(1, FirstLine), DockLink::Search::kOpened);
  }
  EXPECT_FALSE(link.link_flag());
  EXPECT_EQ(library.link(0), 0u);
}

TEST(DockLinkTest, ASearchInsideTheChoiceDoesNothingAndAFailedSearchClosesTheLink) {
  FakeCardLibrary library;
  library.docks = 2;
  DockLink link(library);
  std::optional<DockLink::Search> nested;
  ASSERT_EQ(link.Find(1,
                      [&](const std::vector<std::string>& lines) {
                        EXPECT_EQ(lines, (std::vector<std::string>{"Zolaria 1", "Zolaria 2"}));
                        nested = link.Find(1, FirstLine);
                        return 0;
                      }),
            DockLink::Search::kOpened);
  EXPECT_EQ(nested, DockLink::Search::kBusy);
  EXPECT_EQ(library.Count("OpenInterface"), 1u);
  EXPECT_TRUE(link.opened() && link.found() && link.has_record());
  library.docks = 0;
  EXPECT_EQ(link.Find(1, FirstLine), DockLink::Search::kNoDock);
  EXPECT_FALSE(link.opened());
  EXPECT_FALSE(link.has_record());
}

}  // namespace

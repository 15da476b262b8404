// The table of waiting search replies as a unit: folding of repeated
// searches, the bound per searcher, the bound in all and who gives way when
// the table is full.
#include "ssdp/ssdp_reply_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Table = SsdpReplyTable;

// One step of a case: a search from source with key, and what the table
// decides.
struct Step {
  uint64_t source;
  const char *search;
  Table::Outcome outcome;
};

struct Case {
  const char *name;
  int capacity;
  int per_source;
  std::vector<Step> steps;
};

TEST(SsdpReplyTable, DecisionsInOrder) {
  const Case cases[] = {
      {"a repeat folds, another key or source is new",
       10,
       4,
       {{1, "a", Table::kAdded},
        {1, "a", Table::kFolded},
        {1, "b", Table::kAdded},
        {2, "a2", Table::kAdded},
        {1, "a", Table::kFolded}}},
      {"one source stops at its bound; a repeat still folds",
       10,
       2,
       {{1, "a", Table::kAdded},
        {1, "b", Table::kAdded},
        {1, "c", Table::kSourceFull},
        {1, "a", Table::kFolded},
        {2, "d", Table::kAdded}}},
      {"full: a source two lighter than the heaviest displaces it",
       4,
       4,
       {{1, "a", Table::kAdded},
        {1, "b", Table::kAdded},
        {1, "c", Table::kAdded},
        {2, "d", Table::kAdded},
        {3, "e", Table::kDisplaced},    // 1 holds 3, 3 holds 0
        {3, "f", Table::kTableFull},    // 1 holds 2, 3 holds 1: not two above
        {4, "h", Table::kDisplaced},    // 1 holds 2, 4 holds 0
        {5, "i", Table::kTableFull}}},  // every source holds 1 now
      {"full of equals: the newcomer is dropped",
       3,
       3,
       {{1, "a", Table::kAdded},
        {2, "b", Table::kAdded},
        {3, "c", Table::kAdded},
        {4, "d", Table::kTableFull},
        {1, "a", Table::kFolded}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.capacity, c.per_source);
    int step = 0;
    for (const Step &s : c.steps) {
      const Table::Admission a = table.Admit(s.source, s.search);
      EXPECT_EQ(s.outcome, a.outcome) << "step " << step;
      EXPECT_LE(table.Count(), c.capacity);
      EXPECT_LE(table.CountOf(s.source), c.per_source);
      ++step;
    }
  }
}

TEST(SsdpReplyTable, DisplacedIsTheHeaviestsNewestWithItsEvent) {
  Table table(3, 3);
  const uint64_t a = table.Admit(1, "a").id;
  const uint64_t b = table.Admit(1, "b").id;
  const uint64_t c = table.Admit(1, "c").id;
  table.SetEvent(a, 10);
  table.SetEvent(b, 11);
  table.SetEvent(c, 12);
  const Table::Admission d = table.Admit(2, "d");
  ASSERT_EQ(Table::kDisplaced, d.outcome);
  EXPECT_EQ(c, d.displaced_id);
  EXPECT_EQ(12, d.displaced_event);
  EXPECT_FALSE(table.Remove(c));  // gone already
  EXPECT_EQ(2, table.CountOf(1));
  EXPECT_EQ(1, table.CountOf(2));
  // The displaced search is new again when it comes back.
  EXPECT_EQ(Table::kTableFull, table.Admit(1, "c").outcome);
}

TEST(SsdpReplyTable, RemovedEntriesFreeTheirPlaceAndKey) {
  Table table(2, 2);
  const uint64_t a = table.Admit(1, "a").id;
  const uint64_t b = table.Admit(1, "b").id;
  EXPECT_EQ(Table::kSourceFull, table.Admit(1, "c").outcome);
  EXPECT_TRUE(table.Remove(a));
  EXPECT_FALSE(table.Remove(a));
  EXPECT_EQ(1, table.CountOf(1));
  // The key of a removed entry is a new search; the other still folds.
  const Table::Admission again = table.Admit(1, "a");
  EXPECT_EQ(Table::kAdded, again.outcome);
  EXPECT_NE(a, again.id);
  const Table::Admission fold = table.Admit(1, "b");
  EXPECT_EQ(Table::kFolded, fold.outcome);
  EXPECT_EQ(b, fold.id);
  EXPECT_TRUE(table.Remove(b));
  EXPECT_TRUE(table.Remove(again.id));
  EXPECT_EQ(0, table.Count());
  EXPECT_EQ(0, table.CountOf(1));
  table.SetEvent(b, 3);  // a gone entry: nothing
  EXPECT_EQ(0, table.Count());
}

}  // namespace

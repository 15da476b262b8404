// DueQueue, the timer queue of the timer thread and of the reactor: due
// order, the order at one moment both ways, removal by id, values taken out
// and put back, and ids that stay taken while held.
#include "due_queue.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A value and its id.
struct Named {
  int id;
  std::string name;
};
struct IdOf {
  int operator()(const Named &v) const { return v.id; }
};

using Fifo = DueQueue<int, Named, IdOf, false>;
using Lifo = DueQueue<int, Named, IdOf, true>;

template <class Queue>
std::vector<std::string> Drain(Queue *queue) {
  std::vector<std::string> out;
  Named value;
  while (queue->PopFirst(&value)) out.push_back(value.name);
  return out;
}

TEST(DueQueue, EarliestFirstAndAtOneMomentByInsertionEitherWay) {
  struct Case {
    int64_t due[4];
    std::vector<std::string> fifo;  // a, b, c, d inserted in this order
    std::vector<std::string> lifo;
  };
  const Case cases[] = {
      {{30, 10, 20, 40}, {"b", "c", "a", "d"}, {"b", "c", "a", "d"}},
      {{5, 5, 5, 5}, {"a", "b", "c", "d"}, {"d", "c", "b", "a"}},
      {{7, 3, 7, 3}, {"b", "d", "a", "c"}, {"d", "b", "c", "a"}},
      {{-2, 0, -2, INT64_MAX}, {"a", "c", "b", "d"}, {"c", "a", "b", "d"}},
  };
  const char *const names[] = {"a", "b", "c", "d"};
  for (const Case &c : cases) {
    Fifo fifo;
    Lifo lifo;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(fifo.Insert(c.due[i], Named{i, names[i]}));
      ASSERT_TRUE(lifo.Insert(c.due[i], Named{i, names[i]}));
    }
    EXPECT_EQ(4u, fifo.Size());
    EXPECT_EQ(c.fifo, Drain(&fifo));
    EXPECT_EQ(c.lifo, Drain(&lifo));
    EXPECT_TRUE(fifo.Empty());
  }
}

TEST(DueQueue, RemovedValuesAreGoneAndTheirIdsFree) {
  Fifo queue;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Insert(1000 - i, Named{i, std::to_string(i)}));
  EXPECT_FALSE(queue.Insert(0, Named{42, "again"}));  // the id is taken
  Named out;
  for (int i = 0; i < 100; i += 2) {
    ASSERT_TRUE(queue.Remove(i, &out));
    EXPECT_EQ(std::to_string(i), out.name);
  }
  EXPECT_FALSE(queue.Remove(0, nullptr));
  EXPECT_FALSE(queue.Remove(1000, nullptr));
  EXPECT_EQ(50u, queue.Size());
  EXPECT_EQ(1000 - 99, queue.FirstDueMs());
  EXPECT_EQ("99", queue.First()->name);
  ASSERT_TRUE(queue.Insert(5, Named{0, "zero"}));  // free again
  std::vector<std::string> want = {"zero"};
  for (int i = 99; i > 0; i -= 2) want.push_back(std::to_string(i));
  EXPECT_EQ(want, Drain(&queue));
}

TEST(DueQueue, HeldValuesKeepTheirIdsUntilPutBackOrReleased) {
  Lifo queue;
  ASSERT_TRUE(queue.Insert(10, Named{1, "one"}));
  ASSERT_TRUE(queue.Insert(20, Named{2, "two"}));
  Lifo::Held held = queue.TakeFirst();
  ASSERT_FALSE(held.empty());
  EXPECT_EQ("one", held.value().name);
  EXPECT_EQ(1u, queue.Size());
  EXPECT_TRUE(queue.Contains(1));
  EXPECT_FALSE(queue.Remove(1, nullptr));  // not pending while held
  EXPECT_FALSE(queue.Insert(5, Named{1, "other"}));
  // Put back due with the other one: as if inserted last, so first (LIFO).
  queue.PutBack(std::move(held), 20);
  EXPECT_EQ("one", queue.First()->name);
  held = queue.TakeFirst();
  queue.Clear();  // the held id stays taken
  EXPECT_TRUE(queue.Empty());
  EXPECT_TRUE(queue.Contains(1));
  EXPECT_FALSE(queue.Contains(2));
  queue.Release(std::move(held));
  EXPECT_FALSE(queue.Contains(1));
  EXPECT_TRUE(queue.TakeFirst().empty());
}

}  // namespace

// The bound of a subscriber's queue: the entry in flight is never dropped,
// waiting entries go oldest first when the queue is too long or too old.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "gena/gena_device.h"
#include "thread_pool.h"
#include "ydom.h"

namespace {

class Queue : public ::testing::Test {
 protected:
  void SetUp() override { LinkedList_init(&queue_, nullptr, std::free); }
  void TearDown() override {
    for (ListNode *n = LinkedList_head(&queue_); n != nullptr; n = LinkedList_head(&queue_)) {
      auto *job = static_cast<PoolJob *>(LinkedList_remove(&queue_, n, 0));
      GenaFreeNotifyEvent(job->arg);
      std::free(job);
    }
    LinkedList_destroy(&queue_, 0);
  }

  // Appends an event named name, created age seconds ago.
  void Add(const std::string &name, int age) {
    auto *event = static_cast<NotifyEvent *>(std::calloc(1, sizeof(NotifyEvent)));
    event->propertySet = ydomCloneDOMString(name.c_str());
    event->refCount = static_cast<int32_t *>(std::calloc(1, sizeof(int32_t)));
    *event->refCount = 1;
    event->createdAt = static_cast<int64_t>(std::time(nullptr)) - age;
    auto *job = static_cast<PoolJob *>(std::calloc(1, sizeof(PoolJob)));
    job->arg = event;
    job->freeFunc = GenaFreeNotifyEvent;
    ASSERT_NE(nullptr, LinkedList_addTail(&queue_, job));
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (ListNode *n = LinkedList_head(&queue_); n != nullptr; n = LinkedList_next(&queue_, n))
      names.push_back(
          static_cast<NotifyEvent *>(static_cast<PoolJob *>(n->item)->arg)->propertySet);
    return names;
  }

  LinkedList queue_;
};

TEST_F(Queue, TenEntriesStayAnEleventhDropsTheOldestWaiting) {
  for (int i = 0; i < 10; ++i) Add("e" + std::to_string(i), 0);
  maybeDiscardEvents(&queue_);
  EXPECT_EQ(10u, Names().size());
  Add("e10", 0);
  maybeDiscardEvents(&queue_);
  const std::vector<std::string> names = Names();
  ASSERT_EQ(10u, names.size());
  EXPECT_EQ("e0", names[0]);  // in flight
  EXPECT_EQ("e2", names[1]);
  EXPECT_EQ("e10", names.back());
}

TEST_F(Queue, TwelveEventsNeverMoreThanElevenEntries) {
  Add("head", 0);
  for (int i = 1; i <= 12; ++i) {
    maybeDiscardEvents(&queue_);
    Add("e" + std::to_string(i), 0);
    EXPECT_LE(LinkedList_size(&queue_), EVENT_QUEUE_MAX_LENGTH + 1);
  }
  const std::vector<std::string> names = Names();
  ASSERT_EQ(11u, names.size());
  EXPECT_EQ("head", names[0]);
  EXPECT_EQ("e3", names[1]);
  EXPECT_EQ("e12", names[10]);
}

TEST_F(Queue, OldWaitingEventsGoTheHeadStays) {
  Add("head", 100);
  Add("old1", EVENT_MAX_AGE + 1);
  Add("old2", EVENT_MAX_AGE + 5);
  Add("edge", EVENT_MAX_AGE);
  Add("fresh", 0);
  maybeDiscardEvents(&queue_);
  EXPECT_EQ((std::vector<std::string>{"head", "edge", "fresh"}), Names());
}

TEST_F(Queue, OnlyAnOldHeadIsKept) {
  Add("head", 1000);
  maybeDiscardEvents(&queue_);
  EXPECT_EQ(std::vector<std::string>{"head"}, Names());
  maybeDiscardEvents(&queue_);  // an empty queue after it is fine as well
}

TEST(NotifyEventRelease, SharedTextsGoWithTheLastReference) {
  int32_t *count = static_cast<int32_t *>(std::calloc(1, sizeof(int32_t)));
  *count = 2;
  DOMString body = ydomCloneDOMString("body");
  NotifyEvent *a = static_cast<NotifyEvent *>(std::calloc(1, sizeof(NotifyEvent)));
  NotifyEvent *b = static_cast<NotifyEvent *>(std::calloc(1, sizeof(NotifyEvent)));
  a->propertySet = b->propertySet = body;
  a->refCount = b->refCount = count;
  GenaFreeNotifyEvent(a);
  EXPECT_EQ(1, *count);
  EXPECT_STREQ("body", b->propertySet);
  GenaFreeNotifyEvent(b);  // frees body and count (checked by the sanitizer build)
  GenaFreeNotifyEvent(nullptr);
}

}  // namespace

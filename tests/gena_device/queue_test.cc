// The bound of a subscriber's queue: the entry in flight is never dropped,
// waiting entries go oldest first when the queue is too long or too old,
// and the values a dropped event carried travel on in the event after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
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

  // Appends an event carrying the variables vars, as the notify side makes
  // one: property set, headers and variable list.
  void AddVars(const std::vector<std::pair<std::string, std::string>> &vars, int age = 0) {
    std::vector<const char *> names, values;
    for (const auto &v : vars) {
      names.push_back(v.first.c_str());
      values.push_back(v.second.c_str());
    }
    auto *event = static_cast<NotifyEvent *>(std::calloc(1, sizeof(NotifyEvent)));
    ASSERT_EQ(0, GenaBuildPropertySet(names.data(), values.data(), static_cast<int>(vars.size()),
                                      &event->propertySet));
    event->headerText = AllocGenaHeaders(event->propertySet);
    event->udn = strdup("uuid:u");
    event->serviceId = strdup("urn:s");
    event->variables =
        GenaVariablesFromArrays(names.data(), values.data(), static_cast<int>(vars.size()));
    event->refCount = static_cast<int32_t *>(std::calloc(1, sizeof(int32_t)));
    *event->refCount = 1;
    event->createdAt = static_cast<int64_t>(std::time(nullptr)) - age;
    auto *job = static_cast<PoolJob *>(std::calloc(1, sizeof(PoolJob)));
    job->arg = event;
    job->freeFunc = GenaFreeNotifyEvent;
    ASSERT_NE(nullptr, LinkedList_addTail(&queue_, job));
  }

  NotifyEvent *At(int index) {
    ListNode *n = LinkedList_head(&queue_);
    for (int i = 0; i < index && n != nullptr; ++i) n = LinkedList_next(&queue_, n);
    return n != nullptr ? static_cast<NotifyEvent *>(static_cast<PoolJob *>(n->item)->arg)
                        : nullptr;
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

// Ten waiting events of V1 behind one of V0: when the V0 event is dropped,
// the next event takes V0 along, with headers that match its new body.
TEST_F(Queue, ADroppedEventsValuesTravelOnInTheNextOne) {
  AddVars({{"Head", "h"}});
  AddVars({{"V0", "zero"}, {"V2", "two-old"}});
  for (int i = 1; i <= 9; ++i) AddVars({{"V1", std::to_string(i)}, {"V2", "two-new"}});
  AddVars({{"V1", "last"}});
  ASSERT_EQ(12, LinkedList_size(&queue_));
  const NotifyEvent *head = At(0);
  maybeDiscardEvents(&queue_);
  ASSERT_EQ(EVENT_QUEUE_MAX_LENGTH, LinkedList_size(&queue_));
  EXPECT_EQ(head, At(0)) << "the event in flight changed";
  const NotifyEvent *next = At(1);
  ASSERT_NE(nullptr, next->variables);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"V0", "zero"}, {"V2", "two-new"}, {"V1", "2"}}),
            next->variables->list)
      << "older values first, the newer event's own values win";
  const std::string body = next->propertySet;
  EXPECT_NE(std::string::npos, body.find("<V0>zero</V0>"));
  EXPECT_NE(std::string::npos, body.find("<V1>2</V1>"));
  EXPECT_NE(std::string::npos, body.find("<V2>two-new</V2>"));
  EXPECT_EQ(std::string::npos, body.find("two-old"));
  EXPECT_NE(
      std::string::npos,
      std::string(next->headerText).find("CONTENT-LENGTH: " + std::to_string(body.size() + 2)))
      << next->headerText;
  EXPECT_STREQ("uuid:u", next->udn);
  EXPECT_STREQ("urn:s", next->serviceId);
  // The events after it are untouched.
  EXPECT_EQ("last", At(9)->variables->list[0].second);
}

// A dropped event whose variables the next one carries anyway changes
// nothing, and one whose variables are unknown is simply dropped.
TEST_F(Queue, NothingToFoldLeavesTheNextEventAsItWas) {
  AddVars({{"Head", "h"}});
  AddVars({{"V0", "old"}});
  for (int i = 1; i <= 9; ++i) AddVars({{"V0", std::to_string(i)}, {"V1", "x"}});
  const NotifyEvent *next = At(2);
  const DOMString body = next->propertySet;
  maybeDiscardEvents(&queue_);
  ASSERT_EQ(EVENT_QUEUE_MAX_LENGTH, LinkedList_size(&queue_));
  EXPECT_EQ(next, At(1));
  EXPECT_EQ(body, At(1)->propertySet) << "rebuilt although nothing was missing";
  Add("unknown", 0);  // no variable list
  AddVars({{"V9", "9"}});
  maybeDiscardEvents(&queue_);
  EXPECT_EQ(EVENT_QUEUE_MAX_LENGTH, LinkedList_size(&queue_));
}

// An old waiting event with nothing after it stays: dropping it would lose
// its values, and the event appended next can take them along.
TEST_F(Queue, TheLastWaitingEventStaysHoweverOld) {
  AddVars({{"Head", "h"}}, 100);
  AddVars({{"V0", "old"}}, EVENT_MAX_AGE + 10);
  maybeDiscardEvents(&queue_);
  ASSERT_EQ(2, LinkedList_size(&queue_));
  AddVars({{"V1", "new"}});
  maybeDiscardEvents(&queue_);
  ASSERT_EQ(2, LinkedList_size(&queue_));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"V0", "old"}, {"V1", "new"}}),
            At(1)->variables->list);
}

TEST(EventVariables, FromADocumentAndMerged) {
  YDOM_Document *doc = ydomParseBuffer(
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><A>1 &lt; 2</A>"
      "</e:property><e:property><B/></e:property><e:property><C>x<i>y</i></C><D>d</D>"
      "</e:property></e:propertyset>");
  ASSERT_NE(nullptr, doc);
  GenaVariables *vars = GenaVariablesFromDocument(doc);
  ydomDocument_free(doc);
  ASSERT_NE(nullptr, vars);
  ASSERT_EQ(4u, vars->list.size());
  EXPECT_EQ("A", vars->list[0].first);
  EXPECT_EQ("1 &lt; 2", vars->list[0].second) << "values stay as they stand in the body";
  EXPECT_EQ("B", vars->list[1].first);
  EXPECT_EQ("", vars->list[1].second);
  EXPECT_EQ("C", vars->list[2].first);
  EXPECT_EQ("d", vars->list[3].second);
  const char *n[] = {"B", "E"};
  const char *v[] = {"b", nullptr};
  GenaVariables *newer = GenaVariablesFromArrays(n, v, 2);
  EXPECT_FALSE(GenaVariablesCover(newer, vars));
  EXPECT_TRUE(GenaVariablesCover(vars, nullptr));
  GenaVariables *merged = GenaMergeVariables(vars, newer);
  ASSERT_NE(nullptr, merged);
  ASSERT_EQ(5u, merged->list.size());
  EXPECT_EQ("b", merged->list[1].second);
  EXPECT_EQ("E", merged->list[4].first);
  EXPECT_EQ("", merged->list[4].second);
  GenaFreeVariables(vars);
  GenaFreeVariables(newer);
  GenaFreeVariables(merged);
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

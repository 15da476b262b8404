// Free list and linked list: caching limit, sentinels, search and ownership.
#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "free_list.h"
#include "linked_list.h"

namespace {

// With a limit of 100, at most 99 blocks stay cached: the limit itself is never reached.
TEST(FreeListTest, CachesAtMostOneBlockFewerThanTheLimit) {
  FreeList fl;
  ASSERT_EQ(FreeList_init(&fl, 32, 100), 0);
  std::vector<void *> blocks;
  for (int i = 0; i < 100; ++i) {
    blocks.push_back(FreeList_alloc(&fl));
    ASSERT_NE(blocks.back(), nullptr);
  }
  // Blocks are freed in the order they were allocated, so blocks[99] is the one that is not
  // cached. That is why the search below looks at the first 99 only.
  for (void *b : blocks) EXPECT_EQ(FreeList_free(&fl, b), 0);
  EXPECT_EQ(fl.cached, 99);  // the 100th went back to the heap

  // Cached blocks are handed out again before the heap is used.
  void *reused = FreeList_alloc(&fl);
  EXPECT_EQ(fl.cached, 98);
  bool wasCached = false;
  for (int i = 0; i < 99; ++i) wasCached = wasCached || blocks[i] == reused;
  EXPECT_TRUE(wasCached);
  // Given back before the destroy, which frees only what the list holds at that time.
  FreeList_free(&fl, reused);
  EXPECT_EQ(FreeList_destroy(&fl), 0);
  EXPECT_EQ(fl.cached, 0);
  EXPECT_EQ(fl.head, nullptr);
}

// A block size of 1 is less than a pointer needs, yet both freed blocks must be held, giving a
// count of 2 under the limit of 10.
TEST(FreeListTest, BlocksSmallerThanAPointerCanBeCached) {
  FreeList fl;
  ASSERT_EQ(FreeList_init(&fl, 1, 10), 0);
  void *a = FreeList_alloc(&fl);
  void *b = FreeList_alloc(&fl);
  FreeList_free(&fl, a);
  FreeList_free(&fl, b);
  EXPECT_EQ(fl.cached, 2);
  FreeList_destroy(&fl);
}

TEST(FreeListTest, NullArguments) {
  FreeList fl;
  EXPECT_EQ(FreeList_init(nullptr, 8, 100), EINVAL);
  EXPECT_EQ(FreeList_alloc(nullptr), nullptr);
  EXPECT_EQ(FreeList_free(nullptr, nullptr), EINVAL);
  EXPECT_EQ(FreeList_destroy(nullptr), EINVAL);
  ASSERT_EQ(FreeList_init(&fl, 8, 100), 0);
  // Freeing a null block on a valid list succeeds, as free(nullptr) does, and adds nothing to the
  // cache. Only a null list is an error.
  EXPECT_EQ(FreeList_free(&fl, nullptr), 0);
  EXPECT_EQ(fl.cached, 0);
}

// The list has neither a compare nor a free function, so items are matched by address and stay the
// property of the fixture.
class LinkedListTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LinkedList_init(&list_, nullptr, nullptr), 0); }
  // The 0 keeps the items from being freed; they are elements of v_, not heap blocks.
  void TearDown() override { LinkedList_destroy(&list_, 0); }

  // Walks with the list's own head and next calls, which return null at the end, so the sentinels
  // do not show up in the result.
  std::vector<int *> Items() {
    std::vector<int *> out;
    for (ListNode *n = LinkedList_head(&list_); n != nullptr; n = LinkedList_next(&list_, n)) {
      out.push_back(static_cast<int *>(n->item));
    }
    return out;
  }

  LinkedList list_;
  int v_[4] = {10, 20, 30, 40};
};

TEST_F(LinkedListTest, EmptyListShape) {
  EXPECT_EQ(LinkedList_size(&list_), 0);
  // Both sentinels lie inside the list structure and point at each other when it is empty. A list
  // must therefore not be copied as plain data: the copy's pointers would still lead into the
  // original.
  EXPECT_EQ(list_.head.next, &list_.tail);
  EXPECT_EQ(list_.tail.prev, &list_.head);
  EXPECT_EQ(LinkedList_head(&list_), nullptr);
  EXPECT_EQ(LinkedList_find(&list_, nullptr, &v_[0]), nullptr);
}

TEST_F(LinkedListTest, AddRemoveKeepOrder) {
  ListNode *n0 = LinkedList_addTail(&list_, &v_[0]);
  ListNode *n2 = LinkedList_addTail(&list_, &v_[2]);
  ASSERT_NE(LinkedList_addBefore(&list_, &v_[1], n2), nullptr);
  // Adding before the tail sentinel is the same as appending, so v_[3] ends up last.
  ASSERT_NE(LinkedList_addBefore(&list_, &v_[3], &list_.tail), nullptr);
  EXPECT_EQ(Items(), (std::vector<int *>{&v_[0], &v_[1], &v_[2], &v_[3]}));
  EXPECT_EQ(LinkedList_size(&list_), 4);

  EXPECT_EQ(LinkedList_remove(&list_, n0, 0), &v_[0]);
  EXPECT_EQ(LinkedList_remove(&list_, n2, 0), &v_[2]);
  EXPECT_EQ(Items(), (std::vector<int *>{&v_[1], &v_[3]}));
  EXPECT_EQ(LinkedList_size(&list_), 2);
  // Nothing goes before the head sentinel.
  EXPECT_EQ(LinkedList_addBefore(&list_, &v_[0], &list_.head), nullptr);
  EXPECT_EQ(LinkedList_size(&list_), 2);
}

TEST_F(LinkedListTest, RemovingASentinelChangesNothing) {
  LinkedList_addTail(&list_, &v_[0]);
  // Asks for the item to be freed as well, the harsher case, since a sentinel has no item to give
  // back.
  EXPECT_EQ(LinkedList_remove(&list_, &list_.head, 1), nullptr);
  EXPECT_EQ(LinkedList_remove(&list_, &list_.tail, 1), nullptr);
  EXPECT_EQ(LinkedList_size(&list_), 1);
  EXPECT_EQ(Items(), (std::vector<int *>{&v_[0]}));
  EXPECT_EQ(list_.head.prev, nullptr);
  EXPECT_EQ(list_.tail.next, nullptr);
}

// The start node itself is not examined, so passing the last match finds the next one. With v_[0]
// stored twice, a null start gives n0, n0 gives last, and last gives null.
TEST_F(LinkedListTest, FindStartsAfterTheStartNode) {
  ListNode *n0 = LinkedList_addTail(&list_, &v_[0]);
  ListNode *n1 = LinkedList_addTail(&list_, &v_[1]);
  ListNode *last = LinkedList_addTail(&list_, &v_[0]);
  EXPECT_EQ(LinkedList_find(&list_, nullptr, &v_[0]), n0);
  EXPECT_EQ(LinkedList_find(&list_, n0, &v_[0]), last);
  EXPECT_EQ(LinkedList_find(&list_, nullptr, &v_[1]), n1);
  EXPECT_EQ(LinkedList_find(&list_, last, &v_[0]), nullptr);  // from the last node
  EXPECT_EQ(LinkedList_find(&list_, last, &v_[1]), nullptr);
  EXPECT_EQ(LinkedList_find(&list_, &list_.tail, &v_[1]), nullptr);
  EXPECT_EQ(LinkedList_find(&list_, nullptr, &v_[3]), nullptr);
  EXPECT_EQ(LinkedList_next(&list_, last), nullptr);
  EXPECT_EQ(LinkedList_next(&list_, &list_.tail), nullptr);
}

// Returns non-zero for equal items, the opposite of the strcmp convention.
int SameValue(void *a, void *b) { return *static_cast<int *>(a) == *static_cast<int *>(b); }

TEST(LinkedListCompareTest, FindUsesTheCompareFunction) {
  LinkedList list;
  ASSERT_EQ(LinkedList_init(&list, SameValue, nullptr), 0);
  // key equals b in value but has another address, so a search by address would find nothing.
  int a = 7, b = 8, key = 8;
  LinkedList_addTail(&list, &a);
  ListNode *nb = LinkedList_addTail(&list, &b);
  EXPECT_EQ(LinkedList_find(&list, nullptr, &key), nb);
  LinkedList_destroy(&list, 0);
}

int g_freed = 0;
// Only counts, so items on the stack can be handed to it. The counter is global because the
// callback receives nothing but the item.
void CountFree(void *) { ++g_freed; }

TEST(LinkedListOwnershipTest, ItemsAreFreedOnlyWhenAsked) {
  g_freed = 0;
  int items[3] = {};
  LinkedList plain;
  ASSERT_EQ(LinkedList_init(&plain, nullptr, nullptr), 0);
  ListNode *n = LinkedList_addTail(&plain, &items[0]);
  // No freeFunc: the item comes back even though freeing was asked for.
  EXPECT_EQ(LinkedList_remove(&plain, n, 1), &items[0]);
  LinkedList_destroy(&plain, 1);

  LinkedList owning;
  ASSERT_EQ(LinkedList_init(&owning, nullptr, CountFree), 0);
  n = LinkedList_addTail(&owning, &items[0]);
  EXPECT_EQ(LinkedList_remove(&owning, n, 0), &items[0]);
  EXPECT_EQ(g_freed, 0);
  n = LinkedList_addTail(&owning, &items[0]);
  // The result is null because the item has been freed. With 0, as above, the item comes back and
  // remains the caller's.
  EXPECT_EQ(LinkedList_remove(&owning, n, 1), nullptr);
  EXPECT_EQ(g_freed, 1);
  for (int &item : items) LinkedList_addTail(&owning, &item);
  EXPECT_EQ(LinkedList_destroy(&owning, 1), 0);
  // One from the remove above plus the three still in the list when it was destroyed.
  EXPECT_EQ(g_freed, 4);
  EXPECT_EQ(LinkedList_size(&owning), 0);
}

TEST(LinkedListOwnershipTest, NodesAreReused) {
  LinkedList list;
  ASSERT_EQ(LinkedList_init(&list, nullptr, nullptr), 0);
  int item = 0;
  for (int i = 0; i < 150; ++i) LinkedList_addTail(&list, &item);
  while (ListNode *n = LinkedList_head(&list)) LinkedList_remove(&list, n, 0);
  // Of the 150 removed nodes 99 stay in the cache, the same one-below-100 rule as for the free
  // list; the other 51 went back to the heap.
  EXPECT_EQ(list.nodeCache.cached, 99);
  LinkedList_addTail(&list, &item);
  // The new node was taken from the cache, not from the heap.
  EXPECT_EQ(list.nodeCache.cached, 98);
  LinkedList_destroy(&list, 0);
}

TEST(LinkedListNullTest, NullArguments) {
  LinkedList list;
  ASSERT_EQ(LinkedList_init(&list, nullptr, nullptr), 0);
  int item = 0;
  EXPECT_EQ(LinkedList_init(nullptr, nullptr, nullptr), EINVAL);
  EXPECT_EQ(LinkedList_addTail(nullptr, &item), nullptr);
  EXPECT_EQ(LinkedList_addBefore(nullptr, &item, &list.tail), nullptr);
  EXPECT_EQ(LinkedList_addBefore(&list, &item, nullptr), nullptr);
  EXPECT_EQ(LinkedList_remove(nullptr, &list.tail, 0), nullptr);
  EXPECT_EQ(LinkedList_remove(&list, nullptr, 0), nullptr);
  EXPECT_EQ(LinkedList_destroy(nullptr, 0), EINVAL);
  EXPECT_EQ(LinkedList_head(nullptr), nullptr);
  EXPECT_EQ(LinkedList_next(nullptr, &list.head), nullptr);
  EXPECT_EQ(LinkedList_next(&list, nullptr), nullptr);
  EXPECT_EQ(LinkedList_find(nullptr, nullptr, &item), nullptr);
  EXPECT_EQ(LinkedList_size(nullptr), 22);
  // The refused calls above have left the valid list empty.
  EXPECT_EQ(LinkedList_size(&list), 0);
  LinkedList_destroy(&list, 0);
}

}  // namespace

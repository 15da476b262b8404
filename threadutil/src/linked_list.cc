// linked_list.cc - doubly linked list with sentinels and a node cache.
#include "linked_list.h"

#include <cerrno>

namespace {

// Keeps item pointers in a chain between two sentinels embedded in the LinkedList, so every real
// node has a neighbour on both sides and linking needs no special case at the ends. Insertions
// take nodes from nodeCache and removals give them back. LinkedList_init has to run first, as it
// ties the sentinels together and sets up the cache. The chain holds the sentinels' addresses, so
// an initialised list must stay where it is and not be copied by value.
constexpr int kNodeCacheLimit = 100;

bool IsSentinel(const LinkedList *list, const ListNode *node) {
  return node == &list->head || node == &list->tail;
}

}  // namespace

int LinkedList_init(LinkedList *list, ListCompareFunc compareFunc, ListFreeFunc freeFunc) {
  if (list == nullptr) return EINVAL;
  list->head.prev = nullptr;
  list->head.next = &list->tail;
  list->head.item = nullptr;
  list->tail.prev = &list->head;
  list->tail.next = nullptr;
  list->tail.item = nullptr;
  list->size = 0;
  list->freeFunc = freeFunc;
  list->compareFunc = compareFunc;
  return FreeList_init(&list->nodeCache, sizeof(ListNode), kNodeCacheLimit);
}

ListNode *LinkedList_addTail(LinkedList *list, void *item) {
  if (list == nullptr) return nullptr;
  return LinkedList_addBefore(list, item, &list->tail);
}

ListNode *LinkedList_addBefore(LinkedList *list, void *item, ListNode *node) {
  // The head sentinel has no predecessor to link from; the tail always has one, which in an empty
  // list is the head.
  if (list == nullptr || node == nullptr || node == &list->head) return nullptr;
  auto *fresh = static_cast<ListNode *>(FreeList_alloc(&list->nodeCache));
  if (fresh == nullptr) return nullptr;
  fresh->item = item;
  fresh->prev = node->prev;
  fresh->next = node;
  // The old predecessor is reached through node->prev, so this must come before node->prev is
  // overwritten.
  node->prev->next = fresh;
  node->prev = fresh;
  ++list->size;
  return fresh;
}

void *LinkedList_remove(LinkedList *list, ListNode *node, int freeItem) {
  if (list == nullptr || node == nullptr || IsSentinel(list, node)) return nullptr;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  // Read before the node is given back, since FreeList_free overwrites the block's first word or
  // frees the block.
  void *item = node->item;
  FreeList_free(&list->nodeCache, node);
  --list->size;
  // The node is already unlinked and size lowered, so freeFunc runs with the list in a consistent
  // state.
  if (freeItem && list->freeFunc != nullptr) {
    list->freeFunc(item);
    return nullptr;
  }
  return item;
}

int LinkedList_destroy(LinkedList *list, int freeItem) {
  if (list == nullptr) return EINVAL;
  ListNode *node = list->head.next;
  while (node != nullptr && node != &list->tail) {
    // Fetched first, because the removal gives up the node's storage.
    ListNode *next = node->next;
    LinkedList_remove(list, node, freeItem);
    node = next;
  }
  list->size = 0;
  FreeList_destroy(&list->nodeCache);
  return 0;
}

ListNode *LinkedList_head(LinkedList *list) {
  if (list == nullptr || list->size == 0) return nullptr;
  return list->head.next;
}

ListNode *LinkedList_next(LinkedList *list, ListNode *node) {
  if (list == nullptr || node == nullptr || node == &list->tail) return nullptr;
  if (node->next == &list->tail) return nullptr;
  return node->next;
}

ListNode *LinkedList_find(LinkedList *list, ListNode *start, void *item) {
  if (list == nullptr) return nullptr;
  if (start == nullptr) start = &list->head;
  if (start == &list->tail) return nullptr;
  for (ListNode *node = start->next; node != nullptr && node != &list->tail; node = node->next) {
    // Non-zero means a match, the opposite of strcmp; a strcmp-style function would select the
    // first item that differs.
    if (list->compareFunc != nullptr ? list->compareFunc(item, node->item) != 0
                                     : node->item == item) {
      return node;
    }
  }
  return nullptr;
}

int LinkedList_size(LinkedList *list) {
  if (list == nullptr) return EINVAL;
  return list->size;
}

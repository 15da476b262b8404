// linked_list.h - the library's general container.
//
// A doubly linked list of opaque item pointers between two embedded sentinel
// nodes, with an optional compare function for LinkedList_find and an
// optional free function for items.  Nodes come from the list's own FreeList,
// so insert-and-remove traffic reuses up to 99 nodes without the heap.
//
// Items belong to the list's owner; the list frees an item only through
// freeFunc and only when a removal asks for it.  A list does not lock: its
// owner provides mutual exclusion.
//
// Iteration: node = LinkedList_head(list); while node is not null, use
// node->item, then node = LinkedList_next(list, node) (take the next node
// before removing the current one).
#ifndef KORVANE_THREADUTIL_LINKED_LIST_H
#define KORVANE_THREADUTIL_LINKED_LIST_H

#include "free_list.h"

// Releases an item.
typedef void (*ListFreeFunc)(void *item);
// Returns non-zero when the two items are to be treated as equal.
typedef int (*ListCompareFunc)(void *itemA, void *itemB);

struct ListNode {
  ListNode *prev;
  ListNode *next;
  void *item;
};

// Empty list: head.next == &tail, tail.prev == &head, size 0.
struct LinkedList {
  ListNode head;                // sentinel before the first node; prev and item null
  ListNode tail;                // sentinel after the last node; next and item null
  int size;                     // number of real nodes
  FreeList nodeCache;           // node storage, ListNode blocks, limit 100
  ListFreeFunc freeFunc;        // may be null
  ListCompareFunc compareFunc;  // may be null
};

// Makes an empty list with the given functions (either may be null).
// Returns 0, or EINVAL for a null list.
int LinkedList_init(LinkedList *list, ListCompareFunc compareFunc, ListFreeFunc freeFunc);

// Appends item; same as LinkedList_addBefore(list, item, &list->tail).
// Returns the new node, or null for a null list or without node storage.
ListNode *LinkedList_addTail(LinkedList *list, void *item);

// Inserts item right before node (a real node or the tail sentinel) and
// returns the new node.  Null, changing nothing, when list or node is null,
// node is the head sentinel, or no node storage can be had.
ListNode *LinkedList_addBefore(LinkedList *list, void *item, ListNode *node);

// Unlinks node and returns its storage to the cache.  When freeItem is
// non-zero and the list has a freeFunc, the item is released with it and null
// is returned; otherwise the item is returned.  Null, changing nothing, when
// list or node is null or node is a sentinel.
void *LinkedList_remove(LinkedList *list, ListNode *node, int freeItem);

// Removes every node, first to last, as LinkedList_remove(list, node,
// freeItem) does, and releases the node cache.  The list must be initialised
// again before reuse (an uninitialised-again list reads as empty).  Returns 0,
// or EINVAL for a null list.
int LinkedList_destroy(LinkedList *list, int freeItem);

// First real node; null for a null or empty list.
ListNode *LinkedList_head(LinkedList *list);

// The node after node; null when node is the last real node, a sentinel, or
// an argument is null.
ListNode *LinkedList_next(LinkedList *list, ListNode *node);

// Examines the nodes after start (after the head sentinel when start is null)
// in order and returns the first one whose item matches: compareFunc(item,
// node->item) non-zero, or, without a compareFunc, node->item == item.  The
// start node itself is not examined.  Null for a null list or no match.
ListNode *LinkedList_find(LinkedList *list, ListNode *start, void *item);

// Number of real nodes; EINVAL (22) for a null list.
int LinkedList_size(LinkedList *list);

#endif  // KORVANE_THREADUTIL_LINKED_LIST_H

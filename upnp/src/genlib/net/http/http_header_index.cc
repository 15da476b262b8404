// http_header_index.cc - constant-time header lookup beside the list.
#include "genlib/net/http/http_header_index.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "linked_list.h"

namespace {

// Ids of the header table run from 1 to 36.
constexpr int kMaxHeaderId = 36;
// Slots of a new hash table; a power of two, doubled when half are used.
constexpr uint32_t kFirstSlots = 16;

struct Slot {
  HttpHeader *header;  // null: empty
  uint32_t hash;
};

inline unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// FNV-1a over the lower-cased name.  The number of distinct headers is
// bounded (kHttpMaxHeaders), so names made to collide cost at most a scan
// of that many per lookup.
uint32_t HashName(const char *name, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    h ^= LowerAscii(static_cast<unsigned char>(name[i]));
    h *= 16777619u;
  }
  return h;
}

bool SameName(const HttpHeader *h, const char *name, size_t length) {
  if (h->name.length != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (LowerAscii(static_cast<unsigned char>(h->name.buf[i])) !=
        LowerAscii(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

// What one header costs: its record, both buffers at their capacity (plus
// their terminating byte), its list node, and a block overhead for each of
// the four.  (The hash slots are counted with the index.)
size_t HeaderCost(const HttpHeader *h) {
  size_t cost = sizeof(HttpHeader) + sizeof(ListNode) + 2 * kHttpAllocOverhead;
  if (h->name_buf.buf != nullptr) cost += h->name_buf.capacity + 1 + kHttpAllocOverhead;
  if (h->value.buf != nullptr) cost += h->value.capacity + 1 + kHttpAllocOverhead;
  return cost;
}

}  // namespace

struct HttpHeaderIndex {
  HttpHeader *by_id[kMaxHeaderId + 1];
  Slot *slots;
  uint32_t mask;   // slot count - 1
  uint32_t count;  // headers entered
  size_t bytes;    // cost of the headers entered, the index excluded
};

namespace {

void Place(Slot *slots, uint32_t mask, HttpHeader *h, uint32_t hash) {
  uint32_t i = hash & mask;
  while (slots[i].header != nullptr) i = (i + 1) & mask;
  slots[i].header = h;
  slots[i].hash = hash;
}

}  // namespace

bool HttpHeaderIndexReserve(HttpMessage *msg) {
  HttpHeaderIndex *index = msg->header_index;
  if (index == nullptr) {
    index = static_cast<HttpHeaderIndex *>(std::calloc(1, sizeof(HttpHeaderIndex)));
    if (index == nullptr) return false;
    index->slots = static_cast<Slot *>(std::calloc(kFirstSlots, sizeof(Slot)));
    if (index->slots == nullptr) {
      std::free(index);
      return false;
    }
    index->mask = kFirstSlots - 1;
    msg->header_index = index;
  }
  const uint32_t slots = index->mask + 1;
  if ((index->count + 1) * 2 <= slots) return true;
  Slot *grown = static_cast<Slot *>(std::calloc(static_cast<size_t>(slots) * 2, sizeof(Slot)));
  if (grown == nullptr) return false;
  const uint32_t mask = slots * 2 - 1;
  for (uint32_t i = 0; i < slots; ++i) {
    if (index->slots[i].header != nullptr)
      Place(grown, mask, index->slots[i].header, index->slots[i].hash);
  }
  std::free(index->slots);
  index->slots = grown;
  index->mask = mask;
  return true;
}

void HttpHeaderIndexInsert(HttpMessage *msg, HttpHeader *header) {
  HttpHeaderIndex *index = msg->header_index;
  Place(index->slots, index->mask, header, HashName(header->name.buf, header->name.length));
  if (header->name_id >= 0 && header->name_id <= kMaxHeaderId &&
      index->by_id[header->name_id] == nullptr)
    index->by_id[header->name_id] = header;
  ++index->count;
  index->bytes += HeaderCost(header);
}

HttpHeader *HttpHeaderIndexFindId(const HttpMessage *msg, int id) {
  const HttpHeaderIndex *index = msg->header_index;
  if (index == nullptr) return nullptr;
  if (id >= 0 && id <= kMaxHeaderId) return index->by_id[id];
  if (id != HEADER_UNKNOWN) return nullptr;
  // Unknown names have no table of their own: the first in list order.
  const ListNode *tail = &msg->headers.tail;
  for (ListNode *n = msg->headers.head.next; n != tail; n = n->next) {
    auto *h = static_cast<HttpHeader *>(n->item);
    if (h->name_id == id) return h;
  }
  return nullptr;
}

HttpHeader *HttpHeaderIndexFindName(const HttpMessage *msg, const char *name, size_t length) {
  const HttpHeaderIndex *index = msg->header_index;
  if (index == nullptr || length == 0) return nullptr;
  const uint32_t hash = HashName(name, length);
  for (uint32_t i = hash & index->mask;; i = (i + 1) & index->mask) {
    const Slot &slot = index->slots[i];
    if (slot.header == nullptr) return nullptr;
    if (slot.hash == hash && SameName(slot.header, name, length)) return slot.header;
  }
}

size_t HttpHeaderIndexCount(const HttpMessage *msg) {
  return msg->header_index != nullptr ? msg->header_index->count : 0;
}

void HttpHeaderIndexAddBytes(HttpMessage *msg, long long delta) {
  HttpHeaderIndex *index = msg->header_index;
  if (index == nullptr) return;
  if (delta < 0 && static_cast<size_t>(-delta) > index->bytes) {
    index->bytes = 0;
  } else {
    index->bytes += static_cast<size_t>(delta);
  }
}

size_t HttpHeaderIndexBytes(const HttpMessage *msg) {
  const HttpHeaderIndex *index = msg->header_index;
  if (index == nullptr) return 0;
  return index->bytes + sizeof(HttpHeaderIndex) + kHttpAllocOverhead +
         (static_cast<size_t>(index->mask) + 1) * sizeof(Slot) + kHttpAllocOverhead;
}

void HttpHeaderIndexFree(HttpMessage *msg) {
  HttpHeaderIndex *index = msg->header_index;
  if (index == nullptr) return;
  std::free(index->slots);
  std::free(index);
  msg->header_index = nullptr;
}

// ctrlpt_harness.h - what the control point discovery tests share: a record
// of every event the client's callback receives, a client registered
// directly in the handle table (with the pools and the timer its searches
// need, but no sockets), and feeding a datagram text through SSDP
// reception as if it had been read from a socket.  Header-only.
#ifndef KORVANE_TESTS_SSDP_CTRLPT_CTRLPT_HARNESS_H
#define KORVANE_TESTS_SSDP_CTRLPT_CTRLPT_HARNESS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "common/ssdp_datagram_input.h"
#include "ssdp/ssdp_ctrlpt.h"
#include "ssdp/ssdp_search_record.h"
#include "ssdp/ssdp_server.h"
#include "upnp.h"

namespace ctrlpt_test {

// One event as the callback saw it.
struct Event {
  int type = -1;
  void *cookie = nullptr;
  bool hasRecord = false;
  DiscoveryRecord record{};
  std::chrono::steady_clock::time_point when;
};

// Every event of the client's callback, in arrival order.
class EventLog {
 public:
  void Add(int type, void *event, void *cookie) {
    Event e;
    e.type = type;
    e.cookie = cookie;
    e.when = std::chrono::steady_clock::now();
    if (event != nullptr &&
        (type == UPNP_EV_ADVERTISEMENT_ALIVE || type == UPNP_EV_ADVERTISEMENT_BYEBYE ||
         type == UPNP_EV_SEARCH_RESULT)) {
      e.hasRecord = true;
      std::memcpy(&e.record, event, sizeof e.record);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --inside_;
    events_.push_back(e);
    changed_.notify_all();
  }
  // While held, every callback waits inside Add.
  void Hold(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  // Waits until a callback is waiting in Add; false after the bound.
  bool WaitForHeldCallback(int seconds = 30) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return inside_ > 0; });
  }
  std::vector<Event> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // Waits until pred holds for the events so far; false after the generous
  // bound.
  bool WaitUntil(const std::function<bool(const std::vector<Event> &)> &pred, int seconds = 30) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(events_); });
  }
  // Events matching pred.
  std::vector<Event> Matching(const std::function<bool(const Event &)> &pred) {
    std::vector<Event> out;
    for (const Event &e : All())
      if (pred(e)) out.push_back(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool held_ = false;
  int inside_ = 0;
};

inline EventLog &Log() {
  static EventLog log;
  return log;
}

inline int RecordEvent(int type, void *event, void *cookie) {
  Log().Add(type, event, cookie);
  return 0;
}

inline size_t Count(const std::vector<Event> &events, int type, void *cookie) {
  size_t n = 0;
  for (const Event &e : events) n += (e.type == type && e.cookie == cookie) ? 1 : 0;
  return n;
}

// Number of searches in the client's PendingSearches list (0 without a
// client).
inline int PendingSearchCount() {
  HandleReadLock();
  int handle = -1;
  HandleInfo *info = nullptr;
  int n = 0;
  if (FindClientHandle(&handle, &info) == HTYPE_CLIENT) n = LinkedList_size(&info->PendingSearches);
  HandleUnlock();
  return n;
}

// Copies of the pending search records (targets as texts).
struct PendingSearch {
  int timeoutEventId;
  std::string target;
  void *cookie;
  int kind;
};
inline std::vector<PendingSearch> PendingSearches() {
  std::vector<PendingSearch> out;
  HandleReadLock();
  int handle = -1;
  HandleInfo *info = nullptr;
  if (FindClientHandle(&handle, &info) == HTYPE_CLIENT) {
    for (ListNode *n = LinkedList_head(&info->PendingSearches); n != nullptr;
         n = LinkedList_next(&info->PendingSearches, n)) {
      const auto *r = static_cast<const SsdpSearchRecord *>(n->item);
      out.push_back({r->timeoutEventId, r->searchTarget, r->cookie, r->targetKind});
    }
  }
  HandleUnlock();
  return out;
}

// The due time, on the timer's clock (TimerThreadNowMs), of the timer entry
// with that id; -1 when there is none.
inline int64_t TimerDueTime(int id) {
  struct Find {
    int id;
    int64_t due;
  } find{id, -1};
  TimerThreadVisitPending(
      &SdkTimerThread,
      [](const TimerEntry *entry, void *context) {
        auto *f = static_cast<Find *>(context);
        if (entry->id == f->id) f->due = entry->dueMs;
      },
      &find);
  return find.due;
}

inline int TimerEntryCount() {
  return static_cast<int>(TimerThreadVisitPending(
      &SdkTimerThread, [](const TimerEntry *, void *) {}, nullptr));
}

// A client handle made directly in slot 1 of HandleTable, as
// UpnpRegisterClient would, with the receive pool (one worker, so that
// result jobs run in the order they were queued), the send pool and the
// timer on it.  No socket exists: SearchByTarget registers its searches
// without sending anything.
class TestClient {
 public:
  explicit TestClient(bool registerClient = true) {
    HandleLock.Init();
    snprintf(ServerIpAddress, sizeof ServerIpAddress, "%s", "127.0.0.1");
    ThreadPoolAttr attr;
    ThreadPoolAttrInit(&attr);
    attr.maxWorkers = 1;
    attr.minWorkers = 1;
    attr.maxPendingJobs = 100;
    EXPECT_EQ(0, ThreadPoolCreate(&RecvThreadPool, &attr));
    ThreadPoolAttrInit(&attr);
    attr.maxWorkers = 12;
    attr.minWorkers = 2;
    EXPECT_EQ(0, ThreadPoolCreate(&SendThreadPool, &attr));
    EXPECT_EQ(0, TimerThreadStart(&SdkTimerThread, &SendThreadPool));
    if (registerClient) Register();
    Log().Clear();
  }
  ~TestClient() {
    TimerThreadStop(&SdkTimerThread);
    ThreadPoolDestroy(&SendThreadPool);
    ThreadPoolDestroy(&RecvThreadPool);
    Unregister();
    HandleLock.Destroy();
  }
  TestClient(const TestClient &) = delete;
  TestClient &operator=(const TestClient &) = delete;

  void Register() {
    HandleWriteLock();
    info_ = static_cast<HandleInfo *>(calloc(1, sizeof(HandleInfo)));
    info_->HType = HTYPE_CLIENT;
    info_->Callback = RecordEvent;
    info_->CallbackData = &kClientCookie;
    LinkedList_init(&info_->PendingSearches, nullptr, nullptr);
    HandleTable[kHandle] = info_;
    ClientRegistered = 1;
    HandleUnlock();
  }
  void Unregister() {
    HandleWriteLock();
    if (info_ != nullptr) {
      ListNode *node = LinkedList_head(&info_->PendingSearches);
      while (node != nullptr) {
        ListNode *next = LinkedList_next(&info_->PendingSearches, node);
        auto *record = static_cast<SsdpSearchRecord *>(node->item);
        free(record->searchTarget);
        free(record);
        LinkedList_remove(&info_->PendingSearches, node, 0);
        node = next;
      }
      LinkedList_destroy(&info_->PendingSearches, 0);
      free(info_);
      info_ = nullptr;
    }
    HandleTable[kHandle] = nullptr;
    ClientRegistered = 0;
    HandleUnlock();
  }

  static constexpr int kHandle = 1;
  static int kClientCookie;

 private:
  HandleInfo *info_ = nullptr;
};
inline int TestClient::kClientCookie = 0;

// Runs text through SSDP reception on the calling thread, as a datagram
// from 10.0.0.7:1900 read from the request socket (reply) or from the SSDP
// socket (otherwise).  Advertisement events are raised before it returns;
// search results are queued on the receive pool.
inline void Receive(const std::string &text, bool reply) {
  sockaddr_storage source{};
  auto *from = reinterpret_cast<sockaddr_in *>(&source);
  from->sin_family = AF_INET;
  from->sin_port = htons(1900);
  inet_pton(AF_INET, "10.0.0.7", &from->sin_addr);
  SsdpDatagram *datagram = NewSsdpDatagram(text.data(), text.size(), reply, source);
  ASSERT_NE(nullptr, datagram);
  SsdpHandleDatagram(datagram);  // frees it
}

// Waits until every job queued on the receive pool so far has run (the
// pool has one worker and runs its jobs in order).
inline bool DrainReceivePool() {
  struct Flag {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto *flag = new Flag;
  PoolJob job;
  int refused = 0;
  PoolJobInit(
      &job,
      [](void *arg) {
        auto *f = static_cast<Flag *>(arg);
        std::lock_guard<std::mutex> lock(f->m);
        f->done = true;
        f->cv.notify_all();
      },
      flag);
  PoolJobSetPriority(&job, PRIORITY_MED);
  // A full queue refuses the job: try again while it drains.
  while (ThreadPoolSubmit(&RecvThreadPool, &job, nullptr) != 0) {
    if (++refused > 3000) {
      delete flag;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool done;
  {
    std::unique_lock<std::mutex> lock(flag->m);
    done = flag->cv.wait_for(lock, std::chrono::seconds(30), [&] { return flag->done; });
  }
  if (done) delete flag;  // else leaked: the job may still run
  return done;
}

}  // namespace ctrlpt_test

#endif  // KORVANE_TESTS_SSDP_CTRLPT_CTRLPT_HARNESS_H

// The reactor: timers in due order (cancelled ones never run), tasks posted
// from other threads run on the loop's thread in order, descriptors'
// events reach their handlers, Stop ends Run from any thread, also when
// the wake cannot be written, and tasks never run are dropped.
#include "genlib/reactor/reactor.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "upnp.h"

namespace {

// The mutex covers a loop on another thread appending while the test reads. Get returns a copy
// made under the lock, so callers compare it without holding anything.
struct Log {
  std::mutex mutex;
  std::vector<int> seen;
  void Add(int v) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(v);
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

struct TimerArg {
  Log *log;
  int value;
  Reactor *reactor;
  bool stop;
};

// Logs before stopping, so the timer that ends the loop still appears in the log.
void OnTimer(void *arg) {
  auto *t = static_cast<TimerArg *>(arg);
  t->log->Add(t->value);
  if (t->stop) t->reactor->Stop();
}

TEST(Reactor, TimersRunInDueOrderAndCancelledOnesNever) {
  Reactor r;
  ASSERT_EQ(UPNP_E_SUCCESS, r.Open());
  Log log;
  const int64_t now = ReactorNowMs();
  // Each value is the place expected by due time, not by order of adding: a is added first but due
  // at +30, so it holds 3. The cancelled d holds 9, which must not show up.
  TimerArg a{&log, 3, &r, false}, b{&log, 1, &r, false}, c{&log, 2, &r, false},
      d{&log, 9, &r, false}, last{&log, 4, &r, true};
  r.AddTimer(now + 30, OnTimer, &a);
  r.AddTimer(now + 10, OnTimer, &b);
  r.AddTimer(now + 20, OnTimer, &c);
  const uint64_t cancelled = r.AddTimer(now + 15, OnTimer, &d);
  ASSERT_NE(0u, cancelled);
  r.CancelTimer(cancelled);
  // Due after all the others, and its stop flag is what lets Run return on this thread.
  r.AddTimer(now + 40, OnTimer, &last);
  r.Run(nullptr, nullptr);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), log.Get());
  // Run ends only through the +40 timer, so an earlier clock here would mean that it fired too
  // soon.
  EXPECT_GE(ReactorNowMs(), now + 40);
}

// A timer that cancels another due at the same moment, and many cancelled
// timers among live ones: none of the cancelled runs, the rest run in the
// order they were added.
struct CancelArg {
  Log *log;
  Reactor *reactor;
  // Filled in after the canceller's own timer is added, because the victim has to be queued behind
  // it. The callback reads it only once Run has started.
  uint64_t victim;
};

void CancelVictim(void *arg) {
  auto *c = static_cast<CancelArg *>(arg);
  c->log->Add(-1);
  c->reactor->CancelTimer(c->victim);
}

TEST(Reactor, TimersDueTogetherRunInAddedOrderAndCancelledOnesNever) {
  Reactor r;
  ASSERT_EQ(UPNP_E_SUCCESS, r.Open());
  Log log;
  const int64_t due = ReactorNowMs() + 5;
  constexpr int kTimers = 2000;
  std::vector<TimerArg> args;
  // Timers keep pointers to the elements, so the vector must not reallocate. The two extra places
  // are for the victim and the final stopping timer.
  args.reserve(kTimers + 2);
  CancelArg canceller{&log, &r, 0};
  ASSERT_NE(0u, r.AddTimer(due, CancelVictim, &canceller));
  // Outside the range 0 to kTimers, so a victim that ran would be plain in the log.
  args.push_back(TimerArg{&log, 1000000, &r, false});
  canceller.victim = r.AddTimer(due, OnTimer, &args.back());
  std::vector<int> want = {-1};
  for (int i = 0; i < kTimers; ++i) {
    args.push_back(TimerArg{&log, i, &r, false});
    const uint64_t id = r.AddTimer(due, OnTimer, &args.back());
    ASSERT_NE(0u, id);
    // Cancels 0, 3, 6 and so on, 667 of the 2000, leaving gaps throughout the run of equal due
    // times.
    if (i % 3 == 0)
      r.CancelTimer(id);
    else
      want.push_back(i);
  }
  args.push_back(TimerArg{&log, kTimers, &r, true});
  r.AddTimer(due, OnTimer, &args.back());
  want.push_back(kTimers);
  r.CancelTimer(0);         // no timer
  r.CancelTimer(1u << 30);  // never given
  r.Run(nullptr, nullptr);
  EXPECT_EQ(want, log.Get());
}

struct PostArg {
  Log *log;
  int value;
  Reactor *reactor;
  std::atomic<int> *dropped;
};

// A negative value marks the task that ends the loop; it is logged first like any other.
void RunPosted(void *arg) {
  auto *p = static_cast<PostArg *>(arg);
  EXPECT_TRUE(p->reactor->OnLoopThread());
  p->log->Add(p->value);
  if (p->value < 0) p->reactor->Stop();
}
void DropPosted(void *arg) { ++*static_cast<PostArg *>(arg)->dropped; }

TEST(Reactor, PostedTasksRunOnTheLoopInOrderOfEachPoster) {
  Reactor r;
  ASSERT_EQ(UPNP_E_SUCCESS, r.Open());
  Log log;
  std::atomic<int> dropped{0};
  constexpr int kThreads = 4, kEach = 200;
  // Sized up front so that addresses stay fixed, and each poster writes only its own slots without
  // a lock: poster 2 with i = 5 uses slot 405 and value 2005.
  std::vector<PostArg> args(kThreads * kEach + 1);
  std::thread loop([&] { r.Run(nullptr, nullptr); });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        PostArg *a = &args[t * kEach + i];
        *a = PostArg{&log, t * 1000 + i, &r, &dropped};
        EXPECT_EQ(UPNP_E_SUCCESS, r.Post(ReactorTask{RunPosted, DropPosted, a}));
      }
    });
  }
  // With every poster joined, the stopping task is queued behind all 800 others.
  for (auto &p : posters) p.join();
  args.back() = PostArg{&log, -1, &r, &dropped};
  ASSERT_EQ(UPNP_E_SUCCESS, r.Post(ReactorTask{RunPosted, DropPosted, &args.back()}));
  loop.join();
  const std::vector<int> seen = log.Get();
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach + 1), seen.size());
  std::vector<int> next(kThreads, 0);
  // Leaves out the final -1. Posters may interleave freely, so only the order within each is
  // checked: 2005 must find next[2] at 5 and moves it to 6.
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    const int t = seen[i] / 1000;
    EXPECT_EQ(next[t], seen[i] % 1000) << "poster " << t;
    next[t] = seen[i] % 1000 + 1;
  }
  // Stopped: further posts are refused and stay the caller's.
  PostArg late{&log, 5, &r, &dropped};
  EXPECT_EQ(UPNP_E_INVALID_PARAM, r.Post(ReactorTask{RunPosted, DropPosted, &late}));
  EXPECT_EQ(0, dropped.load());
}

TEST(Reactor, TasksNeverRunAreDroppedAtClose) {
  Reactor r;
  ASSERT_EQ(UPNP_E_SUCCESS, r.Open());
  Log log;
  std::atomic<int> dropped{0};
  PostArg a{&log, 1, &r, &dropped}, b{&log, 2, &r, &dropped};
  ASSERT_EQ(UPNP_E_SUCCESS, r.Post(ReactorTask{RunPosted, DropPosted, &a}));
  ASSERT_EQ(UPNP_E_SUCCESS, r.Post(ReactorTask{RunPosted, DropPosted, &b}));
  // Run was never called, so both tasks are still queued and Close has to hand each to its drop
  // function.
  r.Close();
  EXPECT_EQ(2, dropped.load());
  EXPECT_TRUE(log.Get().empty());
}

// Collects bytes until there are five, the length of "hello", since a stream may deliver the two
// writes together or apart. got_ has no lock, so the test reads it only after joining the loop.
class Reader : public ReactorHandler {
 public:
  Reader(Reactor *r, int fd) : reactor_(r), fd_(fd) {}
  void OnEvents(uint32_t events) override {
    EXPECT_NE(0u, events & EPOLLIN);
    char buf[64];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) got_.append(buf, static_cast<size_t>(n));
    if (got_.size() >= 5) {
      reactor_->Unwatch(fd_);
      reactor_->Stop();
    }
  }
  std::string got_;

 private:
  Reactor *reactor_;
  int fd_;
};

TEST(Reactor, ReadableDescriptorsReachTheirHandler) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  Reactor r;
  ASSERT_EQ(UPNP_E_SUCCESS, r.Open());
  Reader reader(&r, pair[0]);
  ASSERT_EQ(UPNP_E_SUCCESS, r.Watch(pair[0], EPOLLIN, &reader));
  std::thread loop([&] { r.Run(nullptr, nullptr); });
  ASSERT_EQ(2, write(pair[1], "he", 2));
  ASSERT_EQ(3, write(pair[1], "llo", 3));
  loop.join();
  EXPECT_EQ("hello", reader.got_);
  close(pair[0]);
  close(pair[1]);
}

TEST(Reactor, StopWithoutAWakeEndsRunAtTheHeartbeat) {
  Reactor r;
  ASSERT_EQ(UPNP_E_SUCCESS, r.Open());
  std::atomic<bool> running{false};
  std::thread loop([&] {
    running = true;
    r.Run(nullptr, nullptr);
  });
  while (!running) std::this_thread::yield();
  // With the wake failing, Stop reports an error yet must still take effect: the join below
  // returns only if the loop notices the stop unaided.
  ReactorSetWakeFault(true);
  EXPECT_EQ(UPNP_E_SOCKET_ERROR, r.Stop());
  ReactorSetWakeFault(false);
  loop.join();
  EXPECT_TRUE(r.stopped());
}

}  // namespace

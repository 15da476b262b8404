// The asynchronous calls when the Send pool cannot take their job: the call
// says so (UPNP_E_OUTOF_MEMORY) and no completion ever comes for it; and
// jobs still queued when the library finishes are released without one.
// The pool is filled by completions that block in their callback until the
// test lets them go.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "ctrlpt_harness.h"
#include "upnp.h"

namespace {

using cp_test::kClosedUrl;
using cp_test::kServiceType;
using cp_test::kUnknownSid;
using cp_test::Sink;

class QueueTest : public cp_test::ControlPointTest {
 protected:
  // Queues blocking completions until the Send pool refuses one and every
  // worker that is not persistent is blocked in the callback, so that
  // nothing can leave the queue until Release.  submit makes one call.
  // Returns the calls accepted; *refusal receives the answer of the refused
  // one.
  int Saturate(const std::function<int()> &submit, int *refusal) {
    Sink::Get().Hold();
    int accepted = 0;
    *refusal = UPNP_E_SUCCESS;
    const auto deadline = std::chrono::steady_clock::now() + cp_test::kWait;
    for (;;) {
      for (int i = 0; i < 1000; ++i) {
        const int rc = submit();
        if (rc != UPNP_E_SUCCESS) {
          *refusal = rc;
          break;
        }
        ++accepted;
      }
      ThreadPoolStats stats;
      ThreadPoolGetStats(&SendThreadPool, &stats);
      const int pending = stats.pendingHigh + stats.pendingMed + stats.pendingLow;
      // Full for good only once every worker that may run ordinary jobs
      // (maxWorkers less the persistent ones; a worker started later would
      // take a job and make room) is blocked.  The pool may also run up to
      // POOL_RESERVED_WORKERS more for the timer's jobs: they never take an
      // ordinary one, so they are not counted.
      if (*refusal != UPNP_E_SUCCESS && pending >= 100 &&
          stats.totalThreads >= SendThreadPool.attr.maxWorkers &&
          Sink::Get().Blocked() == SendThreadPool.attr.maxWorkers - stats.persistentThreads)
        return accepted;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the Send pool never filled up: " << pending << " pending, "
                      << Sink::Get().Blocked() << " blocked of " << stats.totalThreads;
        return accepted;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int cookie_ = 0;
};

TEST_F(QueueTest, RefusedJobIsReportedAndNeverCompletes) {
  int refusal = 0;
  const int accepted = Saturate(
      [this] {
        return UpnpGetServiceVarStatusAsync(client_, kClosedUrl, "Status", Sink::Callback,
                                            &cookie_);
      },
      &refusal);
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY, refusal);

  // Every kind of call is refused the same way while the queue is full; the
  // copies the action calls made are released (the sanitizer builds check).
  YDOM_Document *action = cp_test::SetTargetAction();
  YDOM_Document *header = cp_test::HeaderDoc();
  const UpnpEventCallback cb = Sink::Callback;
  void *k = &cookie_;
  const struct {
    const char *what;
    std::function<int()> call;
  } calls[] = {
      {"query", [&] { return UpnpGetServiceVarStatusAsync(client_, kClosedUrl, "S", cb, k); }},
      {"action",
       [&] {
         return UpnpSendActionAsync(client_, kClosedUrl, kServiceType, nullptr, action, cb, k);
       }},
      {"action with header",
       [&] {
         return UpnpSendActionExAsync(client_, kClosedUrl, kServiceType, nullptr, header, action,
                                      cb, k);
       }},
      {"subscribe", [&] { return UpnpSubscribeAsync(client_, kClosedUrl, -1, cb, k); }},
      {"renew", [&] { return UpnpRenewSubscriptionAsync(client_, 5, kUnknownSid, cb, k); }},
      {"unsubscribe", [&] { return UpnpUnSubscribeAsync(client_, kUnknownSid, cb, k); }},
  };
  for (const auto &c : calls) EXPECT_EQ(UPNP_E_OUTOF_MEMORY, c.call()) << c.what;

  Sink::Get().Release();
  ASSERT_TRUE(Sink::Get().WaitFor(static_cast<size_t>(accepted)));
  // The library works on: the next call completes.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribeAsync(client_, kUnknownSid, cb, k));
  ASSERT_TRUE(Sink::Get().WaitFor(static_cast<size_t>(accepted) + 1));
  ydomDocument_free(action);
  ydomDocument_free(header);
  Finish();  // waits for every running job
  EXPECT_EQ(static_cast<size_t>(accepted) + 1, Sink::Get().Count());
}

TEST_F(QueueTest, JobsQueuedAtFinishAreReleasedWithoutCompletion) {
  // Queued actions own copies of their header and action: the sanitizer
  // builds report them if dropping the jobs does not release them.
  YDOM_Document *action = cp_test::SetTargetAction();
  YDOM_Document *header = cp_test::HeaderDoc();
  int refusal = 0;
  const int accepted = Saturate(
      [&] {
        return UpnpSendActionExAsync(client_, kClosedUrl, kServiceType, nullptr, header, action,
                                     Sink::Callback, &cookie_);
      },
      &refusal);
  ydomDocument_free(action);
  ydomDocument_free(header);
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY, refusal);
  const int blocked = Sink::Get().Blocked();
  ThreadPoolStats stats;
  ThreadPoolGetStats(&SendThreadPool, &stats);
  const int persistent = stats.persistentThreads;  // the timer's thread
  ASSERT_GT(accepted, blocked + persistent);

  // UpnpFinish drops the queued jobs first and then waits for the running
  // ones, which are let go once the pool is shutting down.
  std::thread finisher([this] { Finish(); });
  const auto deadline = std::chrono::steady_clock::now() + cp_test::kWait;
  while (__atomic_load_n(&SendThreadPool.shuttingDown, __ATOMIC_ACQUIRE) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Sink::Get().Release();
  finisher.join();
  // The blocked ones complete; so may one job per persistent worker, which
  // becomes free when the timer stops, before the queue is dropped.  The
  // rest were dropped without completion.
  EXPECT_LE(static_cast<size_t>(blocked), Sink::Get().Count());
  EXPECT_GE(static_cast<size_t>(blocked + persistent), Sink::Get().Count());
}

}  // namespace

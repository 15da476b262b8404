// web_send_loop.cc - responses held and written by the server's loop.
#include "genlib/net/http/web_send_loop.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/reactor/reactor.h"
#include "genlib/reactor/server_loop.h"
#include "no_destructor.h"
#include "thread_pool.h"
#include "upnp.h"

namespace {

// Most responses held, whatever the descriptor limit allows.
constexpr int kMaxHeld = 1024;
// How often the idle times are checked, at the most.
constexpr int64_t kScanIntervalMs = 500;
// How long a piece waits before it is offered to a full pool again.
constexpr int64_t kPoolRetryMs = 20;

std::atomic<bool> g_enabled{false};
std::atomic<int> g_count{0};
std::atomic<long> g_adopted{0};

// One response on the loop.  The loop thread's, except while its next piece
// is read on a worker (at_worker): that job owns it then, and gives it back
// with a posted task.
struct Held : public ReactorHandler {
  int sock = -1;
  std::unique_ptr<WebTransfer> transfer;
  int idle_ms = 30000;
  int64_t last_progress = 0;
  bool at_worker = false;
  bool piece_failed = false;
  uint64_t retry_timer = 0;  // a piece waits for room in the pool
  size_t index = 0;          // in Table::held
  void OnEvents(uint32_t events) override;
};

// The loop thread's table of held responses.
struct Table {
  std::vector<Held *> held;
  uint64_t scan_timer = 0;
};
NoDestructor<Table> g_table;  // outlives the exit handlers

// Frees a transfer on a worker: a virtual file's Close callback runs there,
// never on the loop.  Freed where it is when no worker can be had.
void FreeTransferJob(void *arg) { delete static_cast<WebTransfer *>(arg); }
void ReleaseTransfer(std::unique_ptr<WebTransfer> transfer) {
  if (transfer == nullptr || transfer->Movable()) return;
  Reactor *loop = ServerLoopReactor();
  if (loop == nullptr || !loop->OnLoopThread()) return;
  PoolJob job;
  PoolJobInit(&job, FreeTransferJob, transfer.get());
  PoolJobSetPriority(&job, PRIORITY_MED);
  PoolJobSetFreeFunc(&job, FreeTransferJob);
  if (ThreadPoolSubmit(&MiniServerThreadPool, &job, nullptr) == 0) transfer.release();
}

void CloseHeld(Held *h) {
  ReleaseTransfer(std::move(h->transfer));
  if (h->sock >= 0) {
    shutdown(h->sock, SHUT_RDWR);
    close(h->sock);
  }
  h->sock = -1;
  g_count.fetch_sub(1);
  ServerLoopGiveDescriptors(kLoopSenders, 2);
}

// Loop thread: takes h out of the table, closes it and frees it after the
// batch.
void Remove(Held *h) {
  Table *t = g_table.get();
  Reactor *loop = ServerLoopReactor();
  if (loop != nullptr) loop->CancelTimer(h->retry_timer);
  if (loop != nullptr && h->sock >= 0) loop->Unwatch(h->sock);
  Held *last = t->held.back();
  last->index = h->index;
  t->held[h->index] = last;
  t->held.pop_back();
  CloseHeld(h);
  if (loop != nullptr)
    loop->Retire(h);
  else
    delete h;
}

void ReadPieceJob(void *arg);
void DropFromWorker(void *arg);

// Loop thread: hands the reading of h's next piece to a worker.
void OfferPiece(void *arg);
void OfferPiece(void *arg) {
  Held *h = static_cast<Held *>(arg);
  Reactor *loop = ServerLoopReactor();
  h->retry_timer = 0;
  h->at_worker = true;
  PoolJob job;
  PoolJobInit(&job, ReadPieceJob, h);
  PoolJobSetPriority(&job, PRIORITY_MED);
  PoolJobSetFreeFunc(&job, DropFromWorker);
  if (ThreadPoolSubmit(&MiniServerThreadPool, &job, nullptr) == 0) return;
  h->at_worker = false;
  if (loop != nullptr)
    h->retry_timer = loop->AddTimer(ReactorNowMs() + kPoolRetryMs, OfferPiece, h);
  if (h->retry_timer == 0) Remove(h);
}

// Loop thread: writes what h's socket takes and acts on the result.
void Drive(Held *h) {
  if (h->at_worker || h->sock < 0) return;
  bool progressed = false;
  const WebTransfer::Result r =
      h->piece_failed ? WebTransfer::kFailed : h->transfer->Pump(h->sock, &progressed);
  if (progressed) h->last_progress = ReactorNowMs();
  Reactor *loop = ServerLoopReactor();
  switch (r) {
    case WebTransfer::kBlocked:
      if (loop != nullptr) loop->Modify(h->sock, EPOLLOUT, h);
      return;
    case WebTransfer::kNeedPiece:
      // Not watched while the piece is read (a hang-up would be reported
      // over and over).
      if (loop != nullptr) loop->Unwatch(h->sock);
      OfferPiece(h);
      return;
    default:
      Remove(h);
      return;
  }
}

void Held::OnEvents(uint32_t) { Drive(this); }

// Loop thread: the piece is there (or failed); back in the table's care.
void PieceRead(void *arg) {
  Held *h = static_cast<Held *>(arg);
  h->at_worker = false;
  Reactor *loop = ServerLoopReactor();
  if (loop == nullptr || loop->Watch(h->sock, EPOLLOUT, h) != UPNP_E_SUCCESS) {
    Remove(h);
    return;
  }
  Drive(h);
}

// A posted PieceRead that never ran, or a piece job dropped by the pool: the
// loop has ended or forgotten h.
void DropFromWorker(void *arg) {
  Held *h = static_cast<Held *>(arg);
  CloseHeld(h);
  delete h;
}

// Worker: reads the piece and gives h back to the loop.
void ReadPieceJob(void *arg) {
  Held *h = static_cast<Held *>(arg);
  if (!h->transfer->ReadPiece()) h->piece_failed = true;
  const ReactorTask back = {PieceRead, DropFromWorker, h};
  if (ServerLoopPost(back) != UPNP_E_SUCCESS) DropFromWorker(h);
}

// Loop thread: cuts the responses that could send nothing for their idle
// time.
void Scan(void *) {
  Table *t = g_table.get();
  t->scan_timer = 0;
  const int64_t now = ReactorNowMs();
  for (size_t i = t->held.size(); i-- > 0;) {
    Held *h = t->held[i];
    if (h->at_worker || now - h->last_progress < h->idle_ms) continue;
    UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver %d: nothing could be sent for %d s, connection cut\n",
             h->sock, h->idle_ms / 1000);
    Remove(h);
  }
  Reactor *loop = ServerLoopReactor();
  if (!t->held.empty() && loop != nullptr)
    t->scan_timer = loop->AddTimer(now + kScanIntervalMs, Scan, nullptr);
}

// Loop thread: takes a handed-over response into the table.
void Take(void *arg) {
  Held *h = static_cast<Held *>(arg);
  Table *t = g_table.get();
  Reactor *loop = ServerLoopReactor();
  try {
    t->held.push_back(h);
  } catch (const std::bad_alloc &) {
    DropFromWorker(h);
    return;
  }
  h->index = t->held.size() - 1;
  h->last_progress = ReactorNowMs();
  if (loop == nullptr || loop->Watch(h->sock, EPOLLOUT, h) != UPNP_E_SUCCESS) {
    Remove(h);
    return;
  }
  if (t->scan_timer == 0)
    t->scan_timer = loop->AddTimer(ReactorNowMs() + kScanIntervalMs, Scan, nullptr);
  Drive(h);
}

// Loop thread: cuts everything held (the loop stops, or the web server is
// destroyed).  Responses whose piece is on a worker are left to it: its
// return to the loop is refused or dropped, and it closes them.
void CutAll() {
  Table *t = g_table.get();
  Reactor *loop = ServerLoopReactor();
  if (t->scan_timer != 0 && loop != nullptr) loop->CancelTimer(t->scan_timer);
  t->scan_timer = 0;
  std::vector<Held *> all;
  all.swap(t->held);
  for (Held *h : all) {
    if (h->at_worker) continue;
    if (loop != nullptr) loop->CancelTimer(h->retry_timer);
    if (loop != nullptr && h->sock >= 0) loop->Unwatch(h->sock);
    CloseHeld(h);
    if (loop != nullptr)
      loop->Retire(h);
    else
      delete h;
  }
}

void CutAllTask(void *) { CutAll(); }

int Capacity() {
  // Each response holds a socket and a file: two descriptors of the
  // senders' share.
  return std::clamp(ServerLoopDescriptorShare(kLoopSenders) / 2, 16, kMaxHeld);
}

}  // namespace

bool WebSendLoopAdopt(int sock, std::unique_ptr<WebTransfer> *transfer, int idle_seconds) {
  if (sock < 0 || transfer == nullptr || *transfer == nullptr) return false;
  if (!g_enabled.load() || g_count.load() >= Capacity()) return false;
  if (!ServerLoopTakeDescriptors(kLoopSenders, 2)) return false;
  Held *h = new (std::nothrow) Held;
  if (h == nullptr) {
    ServerLoopGiveDescriptors(kLoopSenders, 2);
    return false;
  }
  h->sock = sock;
  h->transfer = std::move(*transfer);
  h->transfer->DeferPieces();
  h->idle_ms = (idle_seconds < 1 ? 1 : idle_seconds) * 1000;
  g_count.fetch_add(1);
  const ReactorTask take = {Take, DropFromWorker, h};
  if (ServerLoopPost(take) != UPNP_E_SUCCESS) {
    *transfer = std::move(h->transfer);
    g_count.fetch_sub(1);
    ServerLoopGiveDescriptors(kLoopSenders, 2);
    delete h;
    return false;
  }
  g_adopted.fetch_add(1);
  UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver %d: a slow reader, finished in the background\n", sock);
  return true;
}

void WebSendLoopEnable() {
  ServerLoopAddStopHook(CutAll);
  g_enabled.store(true);
  g_adopted.store(0);
}

void WebSendLoopDisable() {
  g_enabled.store(false);
  const ReactorTask cut = {CutAllTask, nullptr, nullptr};
  ServerLoopPost(cut);
}

int WebSendLoopCount() { return g_count.load(); }

long WebSendLoopAdopted() { return g_adopted.load(); }

int WebSendLoopCapacity() { return Capacity(); }

// api_job.h - the asynchronous control-point calls as jobs of
// SendThreadPool.
//
// An exported asynchronous call checks its arguments, packs the call into an
// ApiJob and hands it to ApiJobSubmit, which queues UpnpThreadDistribution
// on SendThreadPool with medium priority.  The dispatcher runs the protocol
// call on the pool worker, builds the completion record on its stack, calls
// the callback given with the call (not the handle's) and frees the job.
//
// Ownership: the job owns every text and document it points to.  It is
// owned by the caller until ApiJobSubmit, then by the queued pool job: the
// dispatcher frees it after the callback, or the pool frees it with
// ApiJobFree when it drops the job unrun (UpnpFinish); a refused submission
// frees it at once.  The dispatcher takes no lock: the handle is not looked
// at again, so a client unregistered meanwhile makes the protocol call fail
// and the failure arrives in the record's ErrCode.
#ifndef KORVANE_SDK_API_JOB_H
#define KORVANE_SDK_API_JOB_H

#include "upnp.h"
#include "ydom.h"

// What an ApiJob does.
enum ApiJobKind {
  API_JOB_SUBSCRIBE = 0,
  API_JOB_UNSUBSCRIBE = 1,
  API_JOB_ACTION = 4,
  API_JOB_STATUS = 5,
  API_JOB_RENEW = 9
};

// One queued asynchronous call.  Heap record, zero-filled by ApiJobNew.  The
// texts are complete copies of the caller's (the protocol call gets them
// whole); only the completion records' fixed fields cut them to their size.
struct ApiJob {
  int kind;                    // an ApiJobKind
  int handle;                  // the client handle
  int timeOut;                 // subscription time-out asked for (-1 infinite); the granted one
  char *varName;               // owned: state variable name (API_JOB_STATUS)
  char *serviceType;           // owned: service type (API_JOB_ACTION)
  char *url;                   // owned: control URL, or publisher URL of a subscription
  char *sid;                   // owned: local SID (API_JOB_RENEW, API_JOB_UNSUBSCRIBE)
  void *callbackData;          // the application's cookie for this call
  UpnpEventCallback callback;  // where the completion goes
  YDOM_Document *headerDoc;    // owned or null: copy of the SOAP header
  YDOM_Document *actionDoc;    // owned: copy of the action (API_JOB_ACTION)
};

// A zero-filled job of kind for handle with its callback and cookie; null
// when memory runs out.
ApiJob *ApiJobNew(int kind, UpnpHandle handle, UpnpEventCallback callback, void *cookie);

// Stores in *copy a document of its own with the content of doc (printed and
// parsed again, so the caller's document is never referred to).
// UPNP_E_SUCCESS; UPNP_E_INVALID_ACTION when doc prints to nothing or its
// text does not parse; UPNP_E_OUTOF_MEMORY.
int ApiJobCopyDocument(YDOM_Document *doc, YDOM_Document **copy);

// Releases the job with everything it owns.  Null is ignored.  Also the
// pool's free function of a queued job.
void ApiJobFree(void *job);

// Queues the job on SendThreadPool (PRIORITY_MED).  UPNP_E_SUCCESS: the
// pool owns it and the completion will come (unless UpnpFinish drops it).
// UPNP_E_OUTOF_MEMORY: the pool refused it (queue full, shutting down, no
// memory); the job has been freed and no completion will come.  The job may
// already have run when this returns: the caller must not touch it.
int ApiJobSubmit(ApiJob *job);

// Copies the texts into the job's fields (a null field pointer ends the
// list early) and queues the job.  Results as ApiJobSubmit; when a copy
// fails the job is freed and UPNP_E_OUTOF_MEMORY returned.
int ApiJobQueueWithTexts(ApiJob *job, char **field1, const char *text1, char **field2 = nullptr,
                         const char *text2 = nullptr);

// An UpnpString holding a copy of a text (empty for null) for the length of
// a scope; get() is null when memory ran out.
class ScopedUpnpString {
 public:
  explicit ScopedUpnpString(const char *text);
  ~ScopedUpnpString() { UpnpString_delete(s_); }
  ScopedUpnpString(const ScopedUpnpString &) = delete;
  ScopedUpnpString &operator=(const ScopedUpnpString &) = delete;
  UpnpString *get() const { return s_; }

 private:
  UpnpString *s_;
};

// The pool job: runs the call the job describes, reports its outcome to the
// job's callback with a completion record (whatever ErrCode is), then frees
// the job.  Runs on a SendThreadPool worker with no lock held.
void UpnpThreadDistribution(void *job);

#endif  // KORVANE_SDK_API_JOB_H

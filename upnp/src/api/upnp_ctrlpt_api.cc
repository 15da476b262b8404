// upnp_ctrlpt_api.cc - the control point's exported calls: actions and
// state variable queries (SOAP), subscriptions, renewals and cancellations
// (GENA), each synchronous and asynchronous.
//
// Every call checks that the library is initialised, that the handle is the
// client (under a HandleReadGuard, released at once) and its arguments, in the
// order each call documents; failures are reported by the return value only.
// A synchronous call then runs the protocol call on the caller's thread; an
// asynchronous one packs it into an ApiJob (api_job.h) and queues it on
// SendThreadPool.  No lock is held during a protocol call or a callback.
#include <cstring>

#include "api/api_job.h"
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_ctrlpt.h"
#include "soap/soap_ctrlpt.h"

namespace {

// True when handle is the registered client.
bool IsClientHandle(UpnpHandle handle) {
  // The guard covers this lookup only, so the answer is a snapshot. Callers go on with the handle
  // number alone, never with info, because the entry may be used only while the lock is held.
  HandleReadGuard lock;
  HandleInfo *info = nullptr;
  // A handle registered to a device gives false as well, so callers answer UPNP_E_INVALID_HANDLE
  // for it just as for an unknown number.
  return GetHandleInfo(handle, &info) == HTYPE_CLIENT;
}

// A time-out an asynchronous subscription or renewal may ask for: -1
// (infinite) or a positive number of seconds.
bool ValidTimeOut(int timeOut) { return timeOut == -1 || timeOut > 0; }

// Builds the job of an asynchronous action (with a copy of header when it
// is not null) and queues it.  The arguments are checked.
int QueueAction(UpnpHandle handle, const char *actionUrl, const char *serviceType,
                YDOM_Document *header, YDOM_Document *action, UpnpEventCallback callback,
                void *cookie) {
  ApiJob *job = ApiJobNew(API_JOB_ACTION, handle, callback, cookie);
  if (job == nullptr) return UPNP_E_OUTOF_MEMORY;
  // The job runs later on a pool thread, when the caller may already have changed or freed its
  // document, so the job needs a copy of its own.
  int ret = ApiJobCopyDocument(action, &job->actionDoc);
  // The header copy is tried only after the action copy succeeded, so ret keeps the first error.
  // Without a header, headerDoc stays as ApiJobNew left it.
  if (ret == UPNP_E_SUCCESS && header != nullptr) ret = ApiJobCopyDocument(header, &job->headerDoc);
  if (ret != UPNP_E_SUCCESS) {
    // When the header copy fails the job already holds the action copy. Nothing has been queued at
    // this point, so the job is released here and the callback will not run for it.
    ApiJobFree(job);
    return ret;
  }
  // Each field address is paired with the text meant for it, so the order of the arguments
  // matters. From here on the job is not touched again, whatever the result: ApiJobFree above is
  // only for failures before this hand-over.
  return ApiJobQueueWithTexts(job, &job->url, actionUrl, &job->serviceType, serviceType);
}

// The checks and the work of UpnpSubscribe; the caller logs.
int Subscribe(UpnpHandle handle, const char *publisherUrl, int *timeout, char *sid) {
  // UpnpSubscribe logs before it calls this, so the initialisation check sits here and a refused
  // call still gets both its log lines.
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  // Arguments are checked before the handle here: a null URL with a bad handle gives
  // UPNP_E_INVALID_PARAM, whereas UpnpSubscribeAsync answers UPNP_E_INVALID_HANDLE for the same
  // pair.
  if (publisherUrl == nullptr) return UPNP_E_INVALID_PARAM;
  if (sid == nullptr || timeout == nullptr) return UPNP_E_INVALID_PARAM;
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  ScopedUpnpString url(publisherUrl);
  ScopedUpnpString newSid(nullptr);
  // A null text must still produce a string object, since a null get() is taken to mean that
  // memory ran out. Both strings are tested before any protocol work starts.
  if (url.get() == nullptr || newSid.get() == nullptr) return UPNP_E_OUTOF_MEMORY;
  // The caller's own timeout pointer is passed on, so a value stored through it reaches the caller
  // directly.
  const int ret = GenaSubscribe(handle, url.get(), timeout, newSid.get());
  // The caller's buffer must hold UPNP_SID_SIZE bytes, as all of them are written, even when
  // GenaSubscribe failed; the earlier returns leave it untouched. Clearing it first guarantees the
  // terminating zero, because strncpy adds none when the text fills all UPNP_SID_SIZE - 1 places.
  // A longer identifier is cut to that length.
  std::memset(sid, 0, UPNP_SID_SIZE);
  std::strncpy(sid, UpnpString_get_String(newSid.get()), UPNP_SID_SIZE - 1);
  return ret;
}

// The checks and the work of UpnpRenewSubscription; the caller logs.
int Renew(UpnpHandle handle, int *timeout, const char *sid) {
  // There is no initialisation check here, because UpnpRenewSubscription has made it already; any
  // new caller must do the same before IsClientHandle takes the handle lock, which exists only
  // while the library is initialised.
  if (sid == nullptr || timeout == nullptr) return UPNP_E_INVALID_PARAM;
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  ScopedUpnpString sidText(sid);
  if (sidText.get() == nullptr) return UPNP_E_OUTOF_MEMORY;
  return GenaRenewSubscription(handle, sidText.get(), timeout);
}

// The checks and the work of UpnpUnSubscribe; the caller logs.
int UnSubscribe(UpnpHandle handle, const char *sid) {
  // As in Renew, the caller has checked initialisation, and a null sid is reported ahead of a bad
  // handle.
  if (sid == nullptr) return UPNP_E_INVALID_PARAM;
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  ScopedUpnpString sidText(sid);
  if (sidText.get() == nullptr) return UPNP_E_OUTOF_MEMORY;
  return GenaUnSubscribe(handle, sidText.get());
}

// The checks and the queueing of UpnpUnSubscribeAsync; the caller logs.
int QueueUnSubscribe(UpnpHandle handle, const char *sid, UpnpEventCallback callback, void *cookie) {
  // UpnpUnSubscribeAsync calls this without a check of its own, so this line is what keeps an
  // uninitialised library from reaching the handle lock and the pool.
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (sid == nullptr || callback == nullptr) return UPNP_E_INVALID_PARAM;
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  ApiJob *job = ApiJobNew(API_JOB_UNSUBSCRIBE, handle, callback, cookie);
  if (job == nullptr) return UPNP_E_OUTOF_MEMORY;
  return ApiJobQueueWithTexts(job, &job->sid, sid);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// State variable queries.
// ---------------------------------------------------------------------------

int UpnpGetServiceVarStatus(UpnpHandle handle, const char *actionUrl, const char *varName,
                            DOMString *value) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpGetServiceVarStatus\n");
  // The handle is judged before the arguments: a bad handle with a null URL gives
  // UPNP_E_INVALID_HANDLE.
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (actionUrl == nullptr || varName == nullptr || value == nullptr) return UPNP_E_INVALID_PARAM;
  const int ret = SoapGetServiceVarStatus(actionUrl, varName, value);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpGetServiceVarStatus \n");
  return ret;
}

int UpnpGetServiceVarStatusAsync(UpnpHandle handle, const char *actionUrl, const char *varName,
                                 UpnpEventCallback callback, void *cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpGetServiceVarStatusAsync\n");
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (actionUrl == nullptr || varName == nullptr || callback == nullptr)
    return UPNP_E_INVALID_PARAM;
  ApiJob *job = ApiJobNew(API_JOB_STATUS, handle, callback, cookie);
  if (job == nullptr) return UPNP_E_OUTOF_MEMORY;
  const int ret = ApiJobQueueWithTexts(job, &job->url, actionUrl, &job->varName, varName);
  // UPNP_E_SUCCESS means only that the query was queued; its outcome is left to the callback. When
  // queueing fails, the exit line is not logged.
  if (ret != UPNP_E_SUCCESS) return ret;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpGetServiceVarStatusAsync\n");
  return UPNP_E_SUCCESS;
}

// ---------------------------------------------------------------------------
// Actions.
// ---------------------------------------------------------------------------

int UpnpSendAction(UpnpHandle handle, const char *actionUrl, const char *serviceType,
                   const char *devUdn, YDOM_Document *action, YDOM_Document **response) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSendAction\n");
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (actionUrl == nullptr || serviceType == nullptr || action == nullptr || response == nullptr)
    return UPNP_E_INVALID_PARAM;
  // A device UDN does not stop the call here, while UpnpSendActionAsync refuses one with
  // UPNP_E_INVALID_PARAM.
  if (devUdn != nullptr) UPNP_LOG(LOG_ALL, MOD_API, "non NULL DevUDN is ignored\n");
  const int ret = SoapSendAction(actionUrl, serviceType, &action->n, response);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSendAction\n");
  return ret;
}

int UpnpSendActionEx(UpnpHandle handle, const char *actionUrl, const char *serviceType,
                     const char *devUdn, YDOM_Document *header, YDOM_Document *action,
                     YDOM_Document **response) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSendActionEx\n");
  // Without a header this is a plain action. UpnpSendAction repeats the initialisation check and
  // makes the handle and argument checks itself, so errors come in the same order on both paths.
  if (header == nullptr)
    return UpnpSendAction(handle, actionUrl, serviceType, devUdn, action, response);
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (actionUrl == nullptr || serviceType == nullptr || action == nullptr || response == nullptr)
    return UPNP_E_INVALID_PARAM;
  const int ret = SoapSendActionEx(actionUrl, serviceType, &header->n, &action->n, response);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSendAction \n");
  return ret;
}

int UpnpSendActionAsync(UpnpHandle handle, const char *actionUrl, const char *serviceType,
                        const char *devUdn, YDOM_Document *action, UpnpEventCallback callback,
                        void *cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSendActionAsync\n");
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  // devUdn must be null: any other value fails the call, although the synchronous form merely logs
  // it.
  if (actionUrl == nullptr || serviceType == nullptr || action == nullptr || callback == nullptr ||
      devUdn != nullptr)
    return UPNP_E_INVALID_PARAM;
  // The null header tells QueueAction to copy the action document only.
  const int ret = QueueAction(handle, actionUrl, serviceType, nullptr, action, callback, cookie);
  if (ret != UPNP_E_SUCCESS) return ret;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSendActionAsync \n");
  return UPNP_E_SUCCESS;
}

int UpnpSendActionExAsync(UpnpHandle handle, const char *actionUrl, const char *serviceType,
                          const char *devUdn, YDOM_Document *header, YDOM_Document *action,
                          UpnpEventCallback callback, void *cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSendActionExAsync\n");
  // The delegated call refuses a non-null devUdn; on the path with a header, devUdn is not looked
  // at.
  if (header == nullptr)
    return UpnpSendActionAsync(handle, actionUrl, serviceType, devUdn, action, callback, cookie);
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (actionUrl == nullptr || serviceType == nullptr || action == nullptr || callback == nullptr)
    return UPNP_E_INVALID_PARAM;
  const int ret = QueueAction(handle, actionUrl, serviceType, header, action, callback, cookie);
  if (ret != UPNP_E_SUCCESS) return ret;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSendActionAsync\n");
  return UPNP_E_SUCCESS;
}

// ---------------------------------------------------------------------------
// Subscriptions.
// ---------------------------------------------------------------------------

int UpnpSubscribe(UpnpHandle handle, const char *publisherUrl, int *timeout, Upnp_SID sid) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSubscribe\n");
  const int ret = Subscribe(handle, publisherUrl, timeout, sid);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSubscribe, retVal=%d\n", ret);
  return ret;
}

int UpnpSubscribeAsync(UpnpHandle handle, const char *publisherUrl, int timeout,
                       UpnpEventCallback callback, void *cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSubscribeAsync\n");
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  // For example, -1 and 1800 pass ValidTimeOut, while 0 and -2 are refused. The synchronous
  // UpnpSubscribe checks only that its timeout pointer is not null.
  if (publisherUrl == nullptr || !ValidTimeOut(timeout) || callback == nullptr)
    return UPNP_E_INVALID_PARAM;
  ApiJob *job = ApiJobNew(API_JOB_SUBSCRIBE, handle, callback, cookie);
  if (job == nullptr) return UPNP_E_OUTOF_MEMORY;
  // This must be set before the job is queued, since a pool thread may start on it at once.
  job->timeOut = timeout;
  const int ret = ApiJobQueueWithTexts(job, &job->url, publisherUrl);
  if (ret != UPNP_E_SUCCESS) return ret;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSubscribeAsync\n");
  return UPNP_E_SUCCESS;
}

int UpnpRenewSubscription(UpnpHandle handle, int *timeout, const char *sid) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRenewSubscription\n");
  // Renew relies on the initialisation check above. Its failures come back through ret, so a
  // refused argument or handle is logged with its code.
  const int ret = Renew(handle, timeout, sid);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpRenewSubscription, retVal=%d\n", ret);
  return ret;
}

int UpnpRenewSubscriptionAsync(UpnpHandle handle, int timeout, const char *sid,
                               UpnpEventCallback callback, void *cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRenewSubscriptionAsync\n");
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  // The time-out is taken by value, so unlike the synchronous form this call cannot hand a changed
  // one back through its argument.
  if (!ValidTimeOut(timeout) || sid == nullptr || callback == nullptr) return UPNP_E_INVALID_PARAM;
  ApiJob *job = ApiJobNew(API_JOB_RENEW, handle, callback, cookie);
  if (job == nullptr) return UPNP_E_OUTOF_MEMORY;
  // As with a subscription, the value has to be in place before the job becomes visible to the
  // pool.
  job->timeOut = timeout;
  const int ret = ApiJobQueueWithTexts(job, &job->sid, sid);
  if (ret != UPNP_E_SUCCESS) return ret;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpRenewSubscriptionAsync\n");
  return UPNP_E_SUCCESS;
}

int UpnpUnSubscribe(UpnpHandle handle, const char *sid) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpUnSubscribe\n");
  // The result is kept so that the exit line can show it, including the parameter and handle
  // errors found by UnSubscribe.
  const int ret = UnSubscribe(handle, sid);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpUnSubscribe, retVal=%d\n", ret);
  return ret;
}

int UpnpUnSubscribeAsync(UpnpHandle handle, const char *sid, UpnpEventCallback callback,
                         void *cookie) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpUnSubscribeAsync\n");
  // All checks are made inside, so both log lines appear on failure too. Success means the
  // cancellation was queued, not that it has been carried out.
  const int ret = QueueUnSubscribe(handle, sid, callback, cookie);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpUnSubscribeAsync\n");
  return ret;
}

}  // extern "C"

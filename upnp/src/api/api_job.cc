// api_job.cc - ApiJob records, their queueing on SendThreadPool and the
// dispatcher that runs them and reports their completion.
#include "api/api_job.h"

#include <cstdlib>
#include <cstring>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_ctrlpt.h"
#include "soap/soap_ctrlpt.h"

namespace {

// Copies at most size - 1 bytes of text into the fixed field dst and
// terminates it; a null text leaves the field empty.
void CopyCut(char *dst, size_t size, const char *text) {
  if (text == nullptr) {
    dst[0] = '\0';
    return;
  }
  // The test is n + 1 < size so that one byte stays free for the terminator. With size 4 and the
  // text "abcdef", n stops at 3: "abc" is copied and dst[3] receives the terminator.
  size_t n = 0;
  while (n + 1 < size && text[n] != '\0') ++n;
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

// Stores a copy of text in *field.  False when memory runs out.
bool CopyText(char **field, const char *text) {
  *field = strdup(text);
  return *field != nullptr;
}

// The SID string starts out empty and is handed to GenaSubscribe to be filled. If either string
// could not be allocated, the protocol call is skipped, but the callback still runs and finds the
// reason in ErrCode.
void RunSubscribe(ApiJob *job) {
  ScopedUpnpString url(job->url);
  ScopedUpnpString sid(nullptr);
  EventSubscribeRecord record{};
  record.ErrCode = url.get() != nullptr && sid.get() != nullptr
                       ? GenaSubscribe(job->handle, url.get(), &job->timeOut, sid.get())
                       : UPNP_E_OUTOF_MEMORY;
  CopyCut(record.PublisherUrl, sizeof record.PublisherUrl, job->url);
  // Read only after GenaSubscribe, which is given the address of timeOut and can replace the
  // requested value. If the call was skipped, this is still the requested value.
  record.TimeOut = job->timeOut;
  CopyCut(record.Sid, sizeof record.Sid,
          sid.get() != nullptr ? UpnpString_get_String(sid.get()) : "");
  // The record lives on this worker's stack, so the pointer passed to the callback is valid only
  // until the callback returns.
  job->callback(UPNP_EV_SUBSCRIBE_COMPLETE, &record, job->callbackData);
}

void RunUnSubscribe(ApiJob *job) {
  ScopedUpnpString sid(job->sid);
  EventSubscribeRecord record{};
  record.ErrCode =
      sid.get() != nullptr ? GenaUnSubscribe(job->handle, sid.get()) : UPNP_E_OUTOF_MEMORY;
  CopyCut(record.Sid, sizeof record.Sid, job->sid);
  record.PublisherUrl[0] = '\0';
  record.TimeOut = 0;
  job->callback(UPNP_EV_UNSUBSCRIBE_COMPLETE, &record, job->callbackData);
}

// Works as RunSubscribe does, except that the SID comes from the job and timeOut carries the
// request in and the outcome back.
void RunRenew(ApiJob *job) {
  ScopedUpnpString sid(job->sid);
  EventSubscribeRecord record{};
  record.ErrCode = sid.get() != nullptr
                       ? GenaRenewSubscription(job->handle, sid.get(), &job->timeOut)
                       : UPNP_E_OUTOF_MEMORY;
  record.TimeOut = job->timeOut;
  CopyCut(record.Sid, sizeof record.Sid, job->sid);
  record.PublisherUrl[0] = '\0';
  job->callback(UPNP_EV_RENEWAL_COMPLETE, &record, job->callbackData);
}

void RunAction(ApiJob *job) {
  ActionCompleteRecord record{};
  YDOM_Document *result = nullptr;
  // The header document is optional, and its presence alone selects the call that sends a SOAP
  // header along with the action.
  if (job->headerDoc != nullptr) {
    record.ErrCode = SoapSendActionEx(job->url, job->serviceType, &job->headerDoc->n,
                                      &job->actionDoc->n, &result);
  } else {
    record.ErrCode = SoapSendAction(job->url, job->serviceType, &job->actionDoc->n, &result);
  }
  // The record borrows the job's own action document instead of copying it. ApiJobFree releases
  // that document once the callback has returned, so the application must not keep the pointer.
  record.ActionRequest = job->actionDoc;
  record.ActionResult = result;
  CopyCut(record.CtrlUrl, sizeof record.CtrlUrl, job->url);
  job->callback(UPNP_EV_ACTION_COMPLETE, &record, job->callbackData);
  // What the library owns is freed, whatever the callback left in the record.
  ydomDocument_free(result);
}

void RunStatus(ApiJob *job) {
  StateVarCompleteRecord record{};
  DOMString value = nullptr;
  record.ErrCode = SoapGetServiceVarStatus(job->url, job->varName, &value);
  CopyCut(record.StateVarName, sizeof record.StateVarName, job->varName);
  CopyCut(record.CtrlUrl, sizeof record.CtrlUrl, job->url);
  // CurrentVal is lent for the length of the callback. The string is released below through the
  // local variable, so a callback that changes the record's field does not affect what is freed.
  record.CurrentVal = value;
  job->callback(UPNP_EV_VAR_COMPLETE, &record, job->callbackData);
  ydomFreeDOMString(value);
}

}  // namespace

ApiJob *ApiJobNew(int kind, UpnpHandle handle, UpnpEventCallback callback, void *cookie) {
  // Zero-filling leaves the text pointers null, so ApiJobFree can release a job of which only some
  // fields were set.
  auto *job = static_cast<ApiJob *>(std::calloc(1, sizeof(ApiJob)));
  if (job == nullptr) return nullptr;
  job->kind = kind;
  job->handle = handle;
  job->callback = callback;
  job->callbackData = cookie;
  return job;
}

int ApiJobCopyDocument(YDOM_Document *doc, YDOM_Document **copy) {
  // The caller may change or free doc as soon as the exported call returns, while the job runs
  // later. Going through text yields a tree that shares no nodes with it.
  DOMString text = ydomPrintNode(&doc->n);
  if (text == nullptr) return UPNP_E_INVALID_ACTION;
  const int rc = ydomParseBufferEx(text, copy);
  ydomFreeDOMString(text);
  if (rc == YDOM_SUCCESS) return UPNP_E_SUCCESS;
  *copy = nullptr;
  return rc == YDOM_ERR_NO_MEMORY ? UPNP_E_OUTOF_MEMORY : UPNP_E_INVALID_ACTION;
}

void ApiJobFree(void *arg) {
  auto *job = static_cast<ApiJob *>(arg);
  if (job == nullptr) return;
  std::free(job->varName);
  std::free(job->serviceType);
  std::free(job->url);
  std::free(job->sid);
  ydomDocument_free(job->headerDoc);
  ydomDocument_free(job->actionDoc);
  std::free(job);
}

int ApiJobQueueWithTexts(ApiJob *job, char **field1, const char *text1, char **field2,
                         const char *text2) {
  // The order matters: text2 is copied only if the first copy succeeded and field2 is given. If
  // the second copy fails, the first is already attached to the job and is freed with it.
  if (!CopyText(field1, text1) || (field2 != nullptr && !CopyText(field2, text2))) {
    ApiJobFree(job);
    return UPNP_E_OUTOF_MEMORY;
  }
  return ApiJobSubmit(job);
}

ScopedUpnpString::ScopedUpnpString(const char *text) : s_(UpnpString_new()) {
  // A result of 0 from UpnpString_set_String counts as failure. The string is then dropped and s_
  // set to null, so callers need only test get() to notice either kind of failure.
  if (s_ != nullptr && text != nullptr && UpnpString_set_String(s_, text) == 0) {
    UpnpString_delete(s_);
    s_ = nullptr;
  }
}

int ApiJobSubmit(ApiJob *job) {
  PoolJob pj;
  PoolJobInit(&pj, UpnpThreadDistribution, job);
  PoolJobSetFreeFunc(&pj, ApiJobFree);
  PoolJobSetPriority(&pj, PRIORITY_MED);
  if (ThreadPoolSubmit(&SendThreadPool, &pj, nullptr) != 0) {
    ApiJobFree(job);
    return UPNP_E_OUTOF_MEMORY;
  }
  return UPNP_E_SUCCESS;
}

void UpnpThreadDistribution(void *arg) {
  auto *job = static_cast<ApiJob *>(arg);
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpThreadDistribution \n");
  switch (job->kind) {
    case API_JOB_SUBSCRIBE:
      RunSubscribe(job);
      break;
    case API_JOB_UNSUBSCRIBE:
      RunUnSubscribe(job);
      break;
    case API_JOB_RENEW:
      RunRenew(job);
      break;
    case API_JOB_ACTION:
      RunAction(job);
      break;
    case API_JOB_STATUS:
      RunStatus(job);
      break;
    // An unknown kind makes no protocol call and invokes no callback, but the job is still freed
    // below.
    default:
      break;
  }
  // This must stay after the switch, because the records given to the callbacks can point into
  // documents the job owns.
  ApiJobFree(job);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpThreadDistribution\n");
}

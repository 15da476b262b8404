// upnp_webserver_api.cc - exported switches of the web server and its
// virtual directories.  Thin wrappers: the behaviour lives in
// genlib/net/http/webserver.*.
#include <new>

#include "api/upnp_webserver_api.h"
#include "api/upnpapi.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/net/http/virtual_file_io.h"
#include "genlib/net/http/web_config.h"
#include "genlib/net/http/webserver.h"
#include "upnp.h"

namespace {

bool Initialised() { return UpnpSdkInit.load() == 1; }

// Calls the application's Seek callback through the transfer layer's seek
// signature, whatever width of offset that signature carries.
template <typename Seek>
struct SeekAdapter;
// Matches the function pointer type of the seek member and takes the offset type from it, so Call
// has exactly that signature and its address can be stored there.
template <typename Result, typename Handle, typename Offset>
struct SeekAdapter<Result (*)(Handle, Offset, int)> {
  static Result Call(Handle file, Offset offset, int origin) {
    // The callback is looked up on each seek, so a replacement takes effect without a new adapter.
    // With none set the seek fails with -1.
    const VDCallback_Seek seek = WebCallbacksSnapshot().seek;
    return seek != nullptr ? seek(file, offset, origin) : -1;
  }
};

// Hands the read-side callbacks to the transfer layer, which reads virtual
// files for HttpWriteMessage.
void PublishFileIo() {
  // One snapshot supplies all four members, so they come from the same reading of the
  // configuration.
  const VirtualDirCallbacks callbacks = WebCallbacksSnapshot();
  VirtualFileIo io = {};
  io.open = callbacks.open;
  io.read = callbacks.read;
  // The adapter is installed only when there is a callback behind it; otherwise the transfer layer
  // gets a null seek.
  io.seek = callbacks.seek != nullptr ? &SeekAdapter<decltype(io.seek)>::Call : nullptr;
  io.close = callbacks.close;
  HttpSetVirtualFileIo(&io);
}

// Stores one callback under the configuration lock, then republishes the
// read side to the transfer layer.
template <typename Callback>
int StoreCallback(Callback VirtualDirCallbacks::*slot, Callback callback) {
  // Null is refused before anything is stored, so a callback can be replaced through this path but
  // not removed.
  if (callback == nullptr) return UPNP_E_INVALID_PARAM;
  {
    // The inner block ends the write lock before PublishFileIo takes its snapshot, which then
    // already contains the new callback.
    WriterLock lock(WebConfigMutex());
    virtualDirCallback.*slot = callback;
  }
  PublishFileIo();
  return UPNP_E_SUCCESS;
}

}  // namespace

int EnableWebServer(int enable) {
  if (enable == 0) {
    // Stopping works whether or not the library is initialised, since that test is left to
    // UpnpEnableWebserver.
    WebServerDestroy();
    MiniServerSetGetHandler(nullptr);
    return UPNP_E_SUCCESS;
  }
  if (enable != 1) return UPNP_E_INVALID_PARAM;
  const int rc = WebServerInit();
  // A failed start returns before the GET handler is touched.
  if (rc != UPNP_E_SUCCESS) return rc;
  // The file callbacks are published before the handler is installed, so the first request handed
  // over already finds them.
  PublishFileIo();
  MiniServerSetGetHandler(WebServerProcessRequest);
  return UPNP_E_SUCCESS;
}

extern "C" {

int UpnpEnableWebserver(int enable) {
  if (!Initialised()) return UPNP_E_FINISH;
  return EnableWebServer(enable);
}

// The comparison and && bind tighter than ?:, so the whole condition selects exactly 1 or 0.
int UpnpIsWebserverEnabled(void) { return Initialised() && bWebServerState == 1 ? 1 : 0; }

int UpnpSetWebServerRootDir(const char *rootDir) {
  if (!Initialised()) return UPNP_E_FINISH;
  if (rootDir == nullptr || rootDir[0] == '\0') return UPNP_E_INVALID_PARAM;
  return WebServerSetRootDir(rootDir);
}

int UpnpSetVirtualDirCallbacks(VirtualDirCallbacks *callbacks) {
  if (!Initialised()) return UPNP_E_FINISH;
  if (callbacks == nullptr) return UPNP_E_INVALID_PARAM;
  // The callbacks are stored one by one and the first failure ends the chain. With a null read,
  // for instance, get_info and open are already replaced, write, seek and close keep their former
  // values, and the result is UPNP_E_INVALID_PARAM.
  int rc = UpnpVirtualDir_set_GetInfoCallback(callbacks->get_info);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_OpenCallback(callbacks->open);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_ReadCallback(callbacks->read);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_WriteCallback(callbacks->write);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_SeekCallback(callbacks->seek);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_CloseCallback(callbacks->close);
  return rc;
}

int UpnpVirtualDir_set_GetInfoCallback(VDCallback_GetInfo callback) {
  // get_info is not among the members PublishFileIo copies, so the new value is found only in
  // virtualDirCallback.
  return StoreCallback(&VirtualDirCallbacks::get_info, callback);
}

int UpnpVirtualDir_set_OpenCallback(VDCallback_Open callback) {
  return StoreCallback(&VirtualDirCallbacks::open, callback);
}

int UpnpVirtualDir_set_ReadCallback(VDCallback_Read callback) {
  return StoreCallback(&VirtualDirCallbacks::read, callback);
}

int UpnpVirtualDir_set_WriteCallback(VDCallback_Write callback) {
  return StoreCallback(&VirtualDirCallbacks::write, callback);
}

int UpnpVirtualDir_set_SeekCallback(VDCallback_Seek callback) {
  // The first seek callback turns the published null into the adapter; later ones are also picked
  // up by the adapter's own lookup.
  return StoreCallback(&VirtualDirCallbacks::seek, callback);
}

int UpnpVirtualDir_set_CloseCallback(VDCallback_Close callback) {
  return StoreCallback(&VirtualDirCallbacks::close, callback);
}

int UpnpAddVirtualDir(const char *name) {
  if (!Initialised()) return UPNP_E_FINISH;
  // The name is passed on unexamined, and the result of VirtualDirAdd goes back to the application
  // unchanged.
  return VirtualDirAdd(name);
}

int UpnpRemoveVirtualDir(const char *name) {
  if (!Initialised()) return UPNP_E_FINISH;
  return VirtualDirRemove(name);
}

void UpnpRemoveAllVirtualDirs(void) {
  // With no return value, a call on an uninitialised library ends silently here.
  if (!Initialised()) return;
  VirtualDirRemoveAll();
}

}  // extern "C"

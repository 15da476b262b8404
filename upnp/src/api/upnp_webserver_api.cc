// upnp_webserver_api.cc - exported switches of the web server and its
// virtual directories.  Thin wrappers: the behaviour lives in
// genlib/net/http/webserver.*.
#include <new>

#include "api/upnpapi.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/net/http/virtual_file_io.h"
#include "genlib/net/http/webserver.h"
#include "upnp.h"

namespace {

bool Initialised() { return UpnpSdkInit.load() == 1; }

// Calls the application's Seek callback through the transfer layer's seek
// signature, whatever width of offset that signature carries.
template <typename Seek>
struct SeekAdapter;
template <typename Result, typename Handle, typename Offset>
struct SeekAdapter<Result (*)(Handle, Offset, int)> {
  static Result Call(Handle file, Offset offset, int origin) {
    return virtualDirCallback.seek(file, offset, origin);
  }
};

// Hands the read-side callbacks to the transfer layer, which reads virtual
// files for HttpWriteMessage.
void PublishFileIo() {
  VirtualFileIo io = {};
  io.open = virtualDirCallback.open;
  io.read = virtualDirCallback.read;
  io.seek = virtualDirCallback.seek != nullptr ? &SeekAdapter<decltype(io.seek)>::Call : nullptr;
  io.close = virtualDirCallback.close;
  HttpSetVirtualFileIo(&io);
}

}  // namespace

extern "C" {

int UpnpEnableWebserver(int enable) {
  if (!Initialised()) return UPNP_E_FINISH;
  if (enable == 0) {
    WebServerDestroy();
    MiniServerSetGetHandler(nullptr);
    return UPNP_E_SUCCESS;
  }
  if (enable != 1) return UPNP_E_INVALID_PARAM;
  const int rc = WebServerInit();
  if (rc != UPNP_E_SUCCESS) return rc;
  PublishFileIo();
  MiniServerSetGetHandler(WebServerProcessRequest);
  return UPNP_E_SUCCESS;
}

int UpnpIsWebserverEnabled(void) { return Initialised() && bWebServerState == 1 ? 1 : 0; }

int UpnpSetWebServerRootDir(const char *rootDir) {
  if (!Initialised()) return UPNP_E_FINISH;
  if (rootDir == nullptr || rootDir[0] == '\0') return UPNP_E_INVALID_PARAM;
  return WebServerSetRootDir(rootDir);
}

int UpnpSetVirtualDirCallbacks(VirtualDirCallbacks *callbacks) {
  if (!Initialised()) return UPNP_E_FINISH;
  if (callbacks == nullptr) return UPNP_E_INVALID_PARAM;
  int rc = UpnpVirtualDir_set_GetInfoCallback(callbacks->get_info);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_OpenCallback(callbacks->open);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_ReadCallback(callbacks->read);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_WriteCallback(callbacks->write);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_SeekCallback(callbacks->seek);
  if (rc == UPNP_E_SUCCESS) rc = UpnpVirtualDir_set_CloseCallback(callbacks->close);
  return rc;
}

int UpnpVirtualDir_set_GetInfoCallback(VDCallback_GetInfo callback) {
  if (callback == nullptr) return UPNP_E_INVALID_PARAM;
  virtualDirCallback.get_info = callback;
  return UPNP_E_SUCCESS;
}

int UpnpVirtualDir_set_OpenCallback(VDCallback_Open callback) {
  if (callback == nullptr) return UPNP_E_INVALID_PARAM;
  virtualDirCallback.open = callback;
  PublishFileIo();
  return UPNP_E_SUCCESS;
}

int UpnpVirtualDir_set_ReadCallback(VDCallback_Read callback) {
  if (callback == nullptr) return UPNP_E_INVALID_PARAM;
  virtualDirCallback.read = callback;
  PublishFileIo();
  return UPNP_E_SUCCESS;
}

int UpnpVirtualDir_set_WriteCallback(VDCallback_Write callback) {
  if (callback == nullptr) return UPNP_E_INVALID_PARAM;
  virtualDirCallback.write = callback;
  return UPNP_E_SUCCESS;
}

int UpnpVirtualDir_set_SeekCallback(VDCallback_Seek callback) {
  if (callback == nullptr) return UPNP_E_INVALID_PARAM;
  virtualDirCallback.seek = callback;
  PublishFileIo();
  return UPNP_E_SUCCESS;
}

int UpnpVirtualDir_set_CloseCallback(VDCallback_Close callback) {
  if (callback == nullptr) return UPNP_E_INVALID_PARAM;
  virtualDirCallback.close = callback;
  PublishFileIo();
  return UPNP_E_SUCCESS;
}

int UpnpAddVirtualDir(const char *name) {
  if (!Initialised()) return UPNP_E_FINISH;
  return VirtualDirAdd(name);
}

int UpnpRemoveVirtualDir(const char *name) {
  if (!Initialised()) return UPNP_E_FINISH;
  return VirtualDirRemove(name);
}

void UpnpRemoveAllVirtualDirs(void) {
  if (!Initialised()) return;
  VirtualDirRemoveAll();
}

}  // extern "C"

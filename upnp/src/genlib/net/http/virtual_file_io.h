// virtual_file_io.h - the file callbacks HttpWriteMessage uses for virtual
// files.
//
// A SendPlan with is_virtual_file set is read through these callbacks instead
// of the standard file functions.  The web server installs the application's
// virtual-directory callbacks here (HttpSetVirtualFileIo) when they are set;
// they are read by every transfer, so they are replaced only while no
// virtual file is being sent.
#ifndef KORVANE_GENLIB_NET_HTTP_VIRTUAL_FILE_IO_H
#define KORVANE_GENLIB_NET_HTTP_VIRTUAL_FILE_IO_H

#include <cstddef>
#include <cstdint>

// Mode argument of open.
constexpr int kVirtualFileRead = 0;
constexpr int kVirtualFileWrite = 1;

// The callbacks of one virtual file family.  A null member makes the
// operation fail (open: UPNP_E_FILE_READ_ERROR).
struct VirtualFileIo {
  // Opens a file by name; an opaque handle, null on failure.
  void *(*open)(const char *filename, int mode);
  // Reads at most count bytes; the number read, 0 at end of file, negative
  // on failure.
  int (*read)(void *handle, char *buffer, size_t count);
  // Moves by offset from origin (SEEK_SET, SEEK_CUR, SEEK_END); 0 on success.
  int (*seek)(void *handle, int64_t offset, int origin);
  // Closes the handle; the result is ignored.
  int (*close)(void *handle);
};

// Installs io (copied; null clears every callback).
void HttpSetVirtualFileIo(const VirtualFileIo *io);

// The callbacks installed now (all null until HttpSetVirtualFileIo).
VirtualFileIo HttpGetVirtualFileIo();

#endif  // KORVANE_GENLIB_NET_HTTP_VIRTUAL_FILE_IO_H

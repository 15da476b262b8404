// library_thread.cc - the mark of the library's own threads.
#include "library_thread.h"

namespace {

thread_local bool t_library_thread = false;

}  // namespace

void MarkLibraryThread() { t_library_thread = true; }

bool OnLibraryThread() { return t_library_thread; }

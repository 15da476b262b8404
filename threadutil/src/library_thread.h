// library_thread.h - tells the library's own threads from the
// application's.
//
// Every thread the library starts marks itself as its first act: the pool
// workers (and with them everything that runs as a pool job: the timer's
// thread, the mini server's loop, every callback) and the mini server's
// other loops.  Calls that wait for those threads to end
// (UpnpFinish) refuse to run on one of them.
#ifndef KORVANE_THREADUTIL_LIBRARY_THREAD_H
#define KORVANE_THREADUTIL_LIBRARY_THREAD_H

// Marks the calling thread as one of the library's for the rest of its life.
void MarkLibraryThread();

// True on a thread marked by MarkLibraryThread.
bool OnLibraryThread();

#endif  // KORVANE_THREADUTIL_LIBRARY_THREAD_H

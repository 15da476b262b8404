// no_destructor.h - a global whose destructor never runs.
//
// Library threads may still be running while the process exits (an
// application that returns from main without UpnpFinish): a global they use
// must outlive the exit handlers.  NoDestructor<T> constructs its T in place
// on first construction and never destroys it; the memory stays reachable,
// so leak checkers do not report it.
#ifndef KORVANE_THREADUTIL_NO_DESTRUCTOR_H
#define KORVANE_THREADUTIL_NO_DESTRUCTOR_H

#include <new>
#include <utility>

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args &&...args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ~NoDestructor() = default;  // T's destructor deliberately not called
  NoDestructor(const NoDestructor &) = delete;
  NoDestructor &operator=(const NoDestructor &) = delete;

  T &operator*() { return *get(); }
  T *operator->() { return get(); }
  T *get() { return std::launder(reinterpret_cast<T *>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

#endif  // KORVANE_THREADUTIL_NO_DESTRUCTOR_H

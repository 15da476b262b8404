// thread_annotations.h - the attributes of clang's thread-safety analysis
// (-Wthread-safety), under short names.
//
// A lock type is declared a CAPABILITY; data names the lock that guards it
// (GUARDED_BY for the variable itself, PT_GUARDED_BY for what a pointer
// points to); a function says what it needs held on entry (REQUIRES,
// REQUIRES_SHARED), what it takes or lets go of (ACQUIRE, ACQUIRE_SHARED,
// RELEASE, RELEASE_SHARED, RELEASE_GENERIC for either kind) and what must
// not be held when it is called (EXCLUDES).  Scoped guards are
// SCOPED_CAPABILITY classes.  NO_THREAD_SAFETY_ANALYSIS switches the check
// off for one function; every use says why.
//
// With other compilers every macro is empty.  The lock types and guards
// themselves are in mutex_guard.h.
#ifndef KORVANE_THREADUTIL_THREAD_ANNOTATIONS_H
#define KORVANE_THREADUTIL_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define KORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KORVANE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KORVANE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KORVANE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KORVANE_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KORVANE_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KORVANE_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) KORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KORVANE_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KORVANE_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KORVANE_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KORVANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KORVANE_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) KORVANE_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KORVANE_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif  // KORVANE_THREADUTIL_THREAD_ANNOTATIONS_H

// Counts heap allocations and mutex locks made by the thread that is marked as
// the audio thread. Replaces the global allocation functions and the pthread
// mutex calls for the test executable; an executable that hosts a plug-in
// exports them (ENABLE_EXPORTS), so the plug-in's own calls land here too.
#include "AllocationCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// glibc's own entry points to its allocator, which the replaced functions below forward to without
// calling themselves again.
extern "C" void* __libc_malloc (size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

namespace velmar::rt
{
namespace
{
// Per thread: only a thread that called markAudioThread(true) is counted, and locksHeld is that
// thread's current mutex nesting.
thread_local bool onAudioThread = false;
thread_local int locksHeld = 0;
thread_local long allocationsOfThisThread = 0;
// Atomic because other threads read them through allocationCount and lockCount.
std::atomic<long> allocations { 0 }, locks { 0 };

// A static array of 65536 events, so recording never allocates, which would re-enter
// noteAllocation.
constexpr int kEventLogCapacity = 1 << 16;
std::array<ThreadEvent, kEventLogCapacity> eventLog;
std::atomic<int> eventLogUsed { 0 };
std::atomic<bool> eventLogOn { false }, eventLogFull { false };

void record (ThreadEvent event) noexcept
{
    if (! eventLogOn.load (std::memory_order_relaxed))
        return;
    // fetch_add gives each event a slot of its own. The counter keeps growing past the capacity,
    // which is why eventLogSize clamps it with std::min.
    const int slot = eventLogUsed.fetch_add (1, std::memory_order_relaxed);
    if (slot < kEventLogCapacity)
        eventLog[(size_t) slot] = event;
    else
        eventLogFull = true;
}

inline void noteAllocation (size_t bytes) noexcept
{
    // Counted before the audio-thread check, so thisThreadAllocationCount covers every thread's
    // allocations, marked or not.
    ++allocationsOfThisThread;
    if (! onAudioThread)
        return;
    allocations.fetch_add (1, std::memory_order_relaxed);
    record ({ ThreadEvent::allocation, nullptr, bytes, locksHeld });
}

void noteTaken (const void* mutex) noexcept
{
    if (! onAudioThread)
        return;
    locks.fetch_add (1, std::memory_order_relaxed);
    // The depth is taken before the increment and noteReleased decrements before recording, so a
    // release carries its take's depth: take A@0, take B@1, release B@1, release A@0.
    record ({ ThreadEvent::take, mutex, 0, locksHeld++ });
}

void noteReleased (const void* mutex) noexcept
{
    if (onAudioThread)
        record ({ ThreadEvent::release, mutex, 0, --locksHeld });
}

template <typename Fn>
Fn next (const char* name) noexcept
{
    // RTLD_NEXT finds the next definition after this one in lookup order, the real pthread
    // function.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

void markAudioThread (bool isAudio) noexcept
{
    onAudioThread = isAudio;
    // Depths count from the moment of marking, so locks held before marking are not included.
    locksHeld = 0;
}
long allocationCount() noexcept { return allocations.load(); }
long lockCount() noexcept { return locks.load(); }
long thisThreadAllocationCount() noexcept { return allocationsOfThisThread; }
// Leaves the per-thread counts and the event log as they are.
void resetCounts() noexcept
{
    allocations = 0;
    locks = 0;
}

void startEventLog() noexcept
{
    // The slot counter and overflow flag are cleared before logging is switched on, so the first
    // new event lands in slot 0.
    eventLogUsed = 0;
    eventLogFull = false;
    eventLogOn = true;
}
void stopEventLog() noexcept { eventLogOn = false; }
int eventLogSize() noexcept { return std::min (eventLogUsed.load(), kEventLogCapacity); }
// No bounds check: `index` must be below eventLogSize().
const ThreadEvent& eventLogAt (int index) noexcept { return eventLog[(size_t) index]; }
bool eventLogOverflowed() noexcept { return eventLogFull.load(); }
} // namespace velmar::rt

extern "C"
{
void* malloc (size_t size)
{
    velmar::rt::noteAllocation (size);
    return __libc_malloc (size);
}
// Frees are neither counted nor logged.
void free (void* p) { __libc_free (p); }
void* calloc (size_t n, size_t size)
{
    velmar::rt::noteAllocation (n * size);
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t size)
{
    // Every call counts as one allocation, whether it grows, shrinks or gets a null `p`.
    velmar::rt::noteAllocation (size);
    return __libc_realloc (p, size);
}
void* aligned_alloc (size_t alignment, size_t size)
{
    velmar::rt::noteAllocation (size);
    return __libc_memalign (alignment, size);
}
void* memalign (size_t alignment, size_t size)
{
    velmar::rt::noteAllocation (size);
    return __libc_memalign (alignment, size);
}
int posix_memalign (void** out, size_t alignment, size_t size)
{
    // Counted before validation, so a rejected request still counts. The alignment must be a power
    // of two of at least pointer size: 24 fails because 24 & 23 = 16. `*out` is untouched on
    // failure.
    velmar::rt::noteAllocation (size);
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    // Resolved once, on first use, through a thread-safe static initialisation.
    static Lock real = velmar::rt::next<Lock> ("pthread_mutex_lock");
    const int result = real (mutex);
    // Only a successful take is logged; a trylock that finds the mutex busy leaves no event.
    if (result == 0)
        velmar::rt::noteTaken (mutex);
    return result;
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static Lock real = velmar::rt::next<Lock> ("pthread_mutex_trylock");
    const int result = real (mutex);
    if (result == 0)
        velmar::rt::noteTaken (mutex);
    return result;
}

int pthread_mutex_unlock (pthread_mutex_t* mutex)
{
    using Unlock = int (*) (pthread_mutex_t*);
    static Unlock real = velmar::rt::next<Unlock> ("pthread_mutex_unlock");
    // The release is noted before the real unlock runs, whatever that unlock returns.
    velmar::rt::noteReleased (mutex);
    return real (mutex);
}
}

namespace
{
void* allocateOrThrow (size_t size)
{
    velmar::rt::noteAllocation (size);
    // A zero-size request gets one byte, so operator new still returns a distinct non-null
    // pointer.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment) noexcept
{
    velmar::rt::noteAllocation (size);
    // Returns null on failure; the throwing aligned forms turn that into std::bad_alloc.
    return __libc_memalign (static_cast<size_t> (alignment), size == 0 ? 1 : size);
}
} // namespace

void* operator new (size_t size) { return allocateOrThrow (size); }
void* operator new[] (size_t size) { return allocateOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    velmar::rt::noteAllocation (size);
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void* operator new (size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size, std::align_val_t alignment) { return operator new (size, alignment); }
// Every form goes to __libc_free, because every allocation here comes from __libc_malloc or
// __libc_memalign.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }

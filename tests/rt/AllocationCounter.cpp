// Counts heap allocations and mutex locks made by the thread that is marked as
// the audio thread. Replaces the global allocation functions and
// pthread_mutex_lock for this test executable only.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

extern "C" void* __libc_malloc (size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

namespace velmar::rt
{
namespace
{
thread_local bool onAudioThread = false;
std::atomic<long> allocations { 0 }, locks { 0 };

inline void noteAllocation() noexcept
{
    if (onAudioThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

void markAudioThread (bool isAudio) noexcept { onAudioThread = isAudio; }
long allocationCount() noexcept { return allocations.load(); }
long lockCount() noexcept { return locks.load(); }
void resetCounts() noexcept
{
    allocations = 0;
    locks = 0;
}
void noteLock() noexcept
{
    if (onAudioThread)
        locks.fetch_add (1, std::memory_order_relaxed);
}
} // namespace velmar::rt

extern "C"
{
void* malloc (size_t size)
{
    velmar::rt::noteAllocation();
    return __libc_malloc (size);
}
void free (void* p) { __libc_free (p); }
void* calloc (size_t n, size_t size)
{
    velmar::rt::noteAllocation();
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t size)
{
    velmar::rt::noteAllocation();
    return __libc_realloc (p, size);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static Lock real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    velmar::rt::noteLock();
    return real (mutex);
}
}

void* operator new (size_t size)
{
    velmar::rt::noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }

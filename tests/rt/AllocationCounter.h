// Heap allocations and mutex locks seen on the thread marked as the audio thread.
#pragma once

namespace velmar::rt
{
void markAudioThread (bool isAudio) noexcept;
long allocationCount() noexcept;
long lockCount() noexcept;
void resetCounts() noexcept;

// Allocations the calling thread has made, marked or not (never reset): the
// message thread's own work while the audio thread is watched.
long thisThreadAllocationCount() noexcept;

// Marks the current thread as the audio thread for one scope.
struct AudioThreadScope
{
    AudioThreadScope() noexcept { markAudioThread (true); }
    ~AudioThreadScope() { markAudioThread (false); }
};

// What the marked thread did, in order: a mutex taken or released, or a heap
// allocation. `depth` is the number of mutexes the thread held (since it was
// marked) before a take, after a release, or at an allocation, so a release
// carries the depth of its take.
struct ThreadEvent
{
    enum Kind { take, release, allocation };
    Kind kind;
    const void* mutex;
    unsigned long bytes;
    int depth;
};

// A fixed-size log of the marked thread's events; recording never allocates.
// startEventLog clears it; events past the capacity are dropped and flagged.
void startEventLog() noexcept;
void stopEventLog() noexcept;
int eventLogSize() noexcept;
const ThreadEvent& eventLogAt (int index) noexcept;
bool eventLogOverflowed() noexcept;
} // namespace velmar::rt

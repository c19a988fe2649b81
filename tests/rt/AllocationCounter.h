// Heap allocations and mutex locks seen on the thread marked as the audio thread.
#pragma once

namespace velmar::rt
{
void markAudioThread (bool isAudio) noexcept;
long allocationCount() noexcept;
long lockCount() noexcept;
void resetCounts() noexcept;

// Marks the current thread as the audio thread for one scope.
struct AudioThreadScope
{
    AudioThreadScope() noexcept { markAudioThread (true); }
    ~AudioThreadScope() { markAudioThread (false); }
};
} // namespace velmar::rt

// A bounded queue that any number of threads may push to and one thread pops from,
// without locks or allocation (each cell carries a sequence number that says whose
// turn it is). Parameter callbacks arrive on the audio thread, the host's threads and
// the message thread at once; the message thread consumes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmar
{

template <typename T, std::size_t Capacity>
class LockFreeQueue
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    LockFreeQueue() noexcept
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    // Any thread. False when the queue is full (the item is not stored).
    bool push (const T& item) noexcept
    {
        std::size_t position = enqueuePosition.load (std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position & kMask];
            const std::size_t sequence = cell.sequence.load (std::memory_order_acquire);
            const auto lag = static_cast<std::intptr_t> (sequence) - static_cast<std::intptr_t> (position);
            if (lag == 0)
            {
                if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lag < 0)
            {
                return false;
            }
            else
            {
                position = enqueuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    // The consuming thread only. False when nothing is ready.
    bool pop (T& item) noexcept
    {
        Cell& cell = cells[dequeuePosition & kMask];
        const std::size_t sequence = cell.sequence.load (std::memory_order_acquire);
        if (sequence != dequeuePosition + 1)
            return false;
        item = cell.item;
        cell.sequence.store (dequeuePosition + Capacity, std::memory_order_release);
        ++dequeuePosition;
        return true;
    }

private:
    static constexpr std::size_t kMask = Capacity - 1;

    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        T item {};
    };

    std::array<Cell, Capacity> cells;
    alignas (64) std::atomic<std::size_t> enqueuePosition { 0 };
    alignas (64) std::size_t dequeuePosition = 0;
};

} // namespace velmar

/*
 * Keeps one process-wide deadline in nanoseconds on the steady clock. arm pushes the deadline
 * forward, and isOpen compares the current time against it.
 */
#include "QuietWindow.h"

#include <atomic>
#include <chrono>

namespace velmar::QuietWindow
{
namespace
{
std::atomic<std::int64_t> quietUntil { 0 };
}

std::int64_t nowNanoseconds() noexcept
{
    using namespace std::chrono;
    return duration_cast<nanoseconds> (steady_clock::now().time_since_epoch()).count();
}

void arm() noexcept
{
    const auto until = nowNanoseconds() + kLengthNanoseconds;
    auto current = quietUntil.load();
    // The compare-exchange loop only ever raises the deadline, so a racing arm with an earlier end
    // cannot shorten the window.
    while (current < until && ! quietUntil.compare_exchange_weak (current, until))
    {
    }
}

bool isOpen() noexcept { return nowNanoseconds() < quietUntil.load(); }

void closeForTesting() noexcept { quietUntil.store (0); }

} // namespace velmar::QuietWindow

// A process-wide window after a state load or program change during which
// parameter changes are the load's own doing: they neither mark the preset
// modified nor pop up knob tooltips.
#pragma once

#include <cstdint>

namespace velmar::QuietWindow
{

constexpr std::int64_t kLengthNanoseconds = 250'000'000;

// Monotonic nanoseconds (the high-resolution clock).
std::int64_t nowNanoseconds() noexcept;

// Extends the window to at least now + 250 ms, for every instance in the process.
void arm() noexcept;

bool isOpen() noexcept;

// Test hook: closes the window at once.
void closeForTesting() noexcept;

} // namespace velmar::QuietWindow

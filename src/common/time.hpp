// Clocks and the one time-stamp format shared by the logger and the service calls.
#pragma once

#include <cstdint>
#include <string>

namespace pelmo {

// Milliseconds since a process-wide monotonic origin taken at the first call.
std::uint64_t mono_ms();

// Wall-clock milliseconds since the Unix epoch; a clock before the epoch reads 0.
std::uint64_t now_ms();

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for a millisecond instant (UTC, proleptic Gregorian).
std::string iso8601_utc(std::uint64_t ms);

}  // namespace pelmo

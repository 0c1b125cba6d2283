#pragma once
// Conversion of a calendar time to the local time zone, safe to call from any
// thread (std::localtime shares one buffer between threads).

#include <ctime>

namespace platform {

// The broken-down local time of `t`. Throws std::runtime_error when the
// system cannot represent it.
std::tm local_time(std::time_t t);

}  // namespace platform

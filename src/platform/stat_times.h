#pragma once
// The access and modification times of a stat record. Linux spells the
// fields st_atim / st_mtim, macOS st_atimespec / st_mtimespec; CMake picks
// the twin (stat_times_linux.cpp or stat_times_mac.cpp).

#include <sys/stat.h>
#include <time.h>

namespace platform::posix {

struct StatTimes {
  struct timespec access;
  struct timespec modification;
};

StatTimes stat_times(const struct stat& st);

}  // namespace platform::posix

/*
 * Copies both times from the macOS names, keeping nanoseconds.
 */
#include "stat_times.h"

namespace platform::posix {

StatTimes stat_times(const struct stat& st) { return {st.st_atimespec, st.st_mtimespec}; }

}  // namespace platform::posix

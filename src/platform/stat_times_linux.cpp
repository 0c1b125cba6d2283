/*
 * Copies both times from the Linux names, keeping nanoseconds.
 */
#include "stat_times.h"

namespace platform::posix {

StatTimes stat_times(const struct stat& st) { return {st.st_atim, st.st_mtim}; }

}  // namespace platform::posix

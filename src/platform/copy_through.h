#pragma once
// Copying a file's bytes through this process, so that each block can be
// shown to a caller on its way (platform::CopiedBytes): the twins of
// stage_copy give the system's read and write, this runs them.

#include <cstddef>
#include <functional>

#include "platform/files.h"

namespace platform {

// Reads blocks with `read` (the count, 0 at the end) on the calling thread
// and shows each to `seen` there, while a second thread writes them with
// `write` (the whole block): the hashing and the writing overlap. Without a
// second thread to be had, one thread does both in turn. A failure of
// either side ends the copy and passes on (the reading side's, when both
// sides failed).
void copy_through(const std::function<std::size_t(char* data, std::size_t size)>& read,
                  const std::function<void(const char* data, std::size_t size)>& write, const CopiedBytes& seen);

}  // namespace platform

/*
 * Has localtime_r fill a local tm, so threads share no buffer.
 */
#include "local_time.h"

#include <stdexcept>

namespace platform {

std::tm local_time(std::time_t t) {
  std::tm out{};
  if (::localtime_r(&t, &out) == nullptr) throw std::runtime_error("localtime_r failed");
  return out;
}

}  // namespace platform

#include "local_time.h"

#include <stdexcept>

namespace platform {

std::tm local_time(std::time_t t) {
  std::tm out{};
  // The Windows CRT's form takes its arguments the other way round and
  // answers with an error number.
  if (::localtime_s(&out, &t) != 0) throw std::runtime_error("localtime_s failed");
  return out;
}

}  // namespace platform

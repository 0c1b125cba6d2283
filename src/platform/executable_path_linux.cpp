#include "system.h"

namespace platform {

std::filesystem::path executable_path() {
  // Linux keeps the resolved image path behind /proc/self/exe.
  return std::filesystem::canonical("/proc/self/exe");
}

}  // namespace platform

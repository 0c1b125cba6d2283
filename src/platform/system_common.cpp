/*
 * Maps the operating system to its short id string.
 */
#include "system.h"

namespace platform {

std::string platform_id(Os os) { return os == Os::macos ? "mac" : "win"; }

std::string platform_id() { return platform_id(current_os()); }

}  // namespace platform

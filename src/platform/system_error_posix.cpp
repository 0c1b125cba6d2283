#include "system_error.h"

#include <cerrno>

namespace platform {

const std::error_category& system_category() { return std::system_category(); }

std::error_code last_system_error() { return {errno, std::system_category()}; }

std::string system_message(int code, const std::filesystem::path&) { return std::system_category().message(code); }

}  // namespace platform

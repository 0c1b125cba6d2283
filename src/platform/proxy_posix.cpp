#include "proxy.h"

namespace platform {

// libcurl reads http_proxy, https_proxy and no_proxy itself.
std::optional<SystemProxy> system_proxy(const std::string&) { return std::nullopt; }

}  // namespace platform

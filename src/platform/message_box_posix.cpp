#include "message_box.h"

namespace platform {

// No system message box here: the caller's exit code says it all.
bool show_error_message(const std::string&, const std::string&) { return false; }

}  // namespace platform

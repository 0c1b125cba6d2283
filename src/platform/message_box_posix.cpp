#include "message_box.h"

namespace platform {

// No system message box here: the caller's exit code says it all.
bool show_error_message(const std::wstring&, const std::wstring&) { return false; }

}  // namespace platform

#pragma once
// Letter case of any script, for names that must not depend on how a path was
// typed ("C:\Игры" and "c:\игры" are one folder on Windows).

#include <string>
#include <string_view>

namespace platform {

// `text` (UTF-8) with every letter that has a lower-case form replaced by it,
// Cyrillic, Greek and the rest of Unicode included, not only ASCII: the
// system's own case tables (LCMapStringEx with the invariant locale on
// Windows, the C library's wide-character tables of a UTF-8 locale
// elsewhere). `text` is expected to be well-formed UTF-8, as paths are. Throws
// std::runtime_error when the system offers no such table.
std::string lower_case(std::string_view text);

}  // namespace platform

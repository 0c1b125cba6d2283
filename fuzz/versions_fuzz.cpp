// The versions list parser and the version order on any text: it either
// fails with a message or returns versions in the list's order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> versions;
  try {
    versions = update_protocol::parse_versions(text);
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).empty()) std::abort();  // every failure says what is wrong
    return 0;
  }
  if (versions.empty()) std::abort();
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (!update_protocol::is_version(versions[i])) std::abort();
    if (update_protocol::is_newer(versions[i], versions[i])) std::abort();
    if (i > 0 && update_protocol::is_newer(versions[i - 1], versions[i])) std::abort();
  }
  // The order is a strict weak order on any two texts.
  const std::string_view half = text.substr(0, size / 2), rest = text.substr(size / 2);
  if (update_protocol::is_newer(half, rest) && update_protocol::is_newer(rest, half)) std::abort();
  return 0;
}

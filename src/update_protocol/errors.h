#pragma once
// The text of a failure that was caught as a whole (catch (...)) and is
// reported later or elsewhere: in a message to the player, a log line or the
// failure that wraps it.

#include <exception>
#include <string>

namespace update_protocol {

// What the failure says of itself (std::exception::what()); "неизвестная
// ошибка" for one that is no std::exception (UpdateCancelled among them) and
// for no failure at all.
std::string describe(const std::exception_ptr& error);

}  // namespace update_protocol

/*
 * Recovers a stored exception's text by rethrowing and catching it locally.
 */
#include "update_protocol/errors.h"

namespace update_protocol {

std::string describe(const std::exception_ptr& error) {
  try {
    // Rethrowing a null pointer is undefined behaviour, so null skips to the fallback.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "неизвестная ошибка";
}

}  // namespace update_protocol

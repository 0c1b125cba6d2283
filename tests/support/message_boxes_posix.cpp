/*
 * Does nothing but keep its arguments: no thread starts, and texts() is always empty.
 */
#include "support/message_boxes.h"

namespace testing_support {

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer) : caption_(std::move(caption)), answer_(answer) {}

MessageBoxUser::~MessageBoxUser() = default;

std::vector<std::string> MessageBoxUser::texts() const { return {}; }

}  // namespace testing_support

// The signed digest alone, in a unit of its own: the release tool signs with
// it and must not pull in the verification side with its built-in key.

#include "update_protocol/signed_content.h"

namespace update_protocol {

Sha256 signed_digest(std::string_view context, const Sha256& file_digest) {
  std::string message;
  message.reserve(detail::SIGN_DOMAIN.size() + context.size() + 2 + file_digest.size());
  message += detail::SIGN_DOMAIN;
  message += '|';
  message += context;
  message += '|';
  message.append(reinterpret_cast<const char*>(file_digest.data()), file_digest.size());
  return sha256_bytes(message);
}

}  // namespace update_protocol

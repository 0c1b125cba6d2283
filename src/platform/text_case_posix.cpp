/*
 * Lower-cases UTF-8 by decoding each character, mapping it with towlower_l in a private locale and
 * encoding it again. Bytes that form no valid character pass through unchanged.
 */
#include "text_case.h"

#include <locale.h>
#include <wctype.h>

#include <stdexcept>

#include "platform/text.h"

namespace platform {

namespace {

// A UTF-8 character-type locale of its own: the process's global locale
// (often "C", which knows ASCII only) is neither read nor changed.
locale_t utf8_ctype() {
  // Tried once, on first use, and kept for the life of the process. If no name works, that result
  // is kept too and each call throws.
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    }
    return static_cast<locale_t>(0);
  }();
  if (!loc) throw std::runtime_error("no UTF-8 locale for letter case");
  return loc;
}

// Judges by the lead byte alone; lower_case leaves the check of the following bytes to
// utf8_error_offset.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string lower_case(std::string_view text) {
  const locale_t loc = utf8_ctype();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = sequence_length(lead);
    if (n == 0 || i + n > text.size() || utf8_error_offset(text.substr(i, n)) != std::string_view::npos) {
      out += text[i++];  // not a character: kept as it is
      continue;
    }
    // The mask drops the length bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. D0 98 gives 0x10, then 0x418, which maps to 0x438 and is written as D0 B8.
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)));
    i += n;
  }
  return out;
}

}  // namespace platform

/*
 * Reads the text of a versions list, orders versions and builds the download URL of a version's
 * file. List text is cut into lines, trimmed, filtered and format-checked, and then its order is
 * tested on the number lists from normalize_version. The "is newer" test uses the same number
 * lists but pads them to equal length first, so the two comparisons treat "1" and "1.0"
 * differently. URLs are put together from encoded path segments and resolved by curl's URL API.
 * Bad input is reported by exceptions.
 */
#include "versions.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "platform/text.h"
#include "update_protocol/http.h"

#ifndef VELMORA_BUILDS_URL
#error "VELMORA_BUILDS_URL must be set by the build"
#endif

namespace update_protocol {

const std::string BUILDS_URL = VELMORA_BUILDS_URL;
const std::string VERSIONS_URL = [] {
  std::string base = VELMORA_BUILDS_URL;
  if (base.empty() || base.back() != '/') base += '/';
  return base + "versions";
}();
const std::set<std::string, std::less<>> IGNORED_VERSIONS = {"4.5.0"};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Element by element; a proper prefix is the smaller list.
std::strong_ordering compare_components(const VersionComponents& a, const VersionComponents& b) {
  // Without padding, (1) sorts before (1, 0); a caller that wants them equal must pad first.
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// The returned views point into `text`, which must outlive them. LF, CR and CR LF each end one
// line, and a final break adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

}  // namespace

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
  // Without leading zeros the longer number is the larger one, so 10 beats 9 by length alone.
  // Equal lengths compare as text, which then matches numeric order, and no size can overflow.
  if (digits.size() != other.digits.size()) return digits.size() <=> other.digits.size();
  return digits.compare(other.digits) <=> 0;
}

VersionComponents normalize_version(std::string_view value) {
  VersionComponents result;
  size_t i = 0;
  while (i < value.size()) {
    if (!is_digit(value[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < value.size() && is_digit(value[i])) ++i;
    std::string_view run = value.substr(start, i - start);
    size_t nonzero = run.find_first_not_of('0');
    // A run of zeros keeps a single "0" and "007" becomes "7"; the length test in operator<=>
    // depends on this form.
    result.push_back({nonzero == std::string_view::npos ? "0" : std::string(run.substr(nonzero))});
  }
  if (result.empty()) result.push_back({"0"});
  return result;
}

bool is_version(std::string_view value) {
  if (value.empty()) return false;
  bool group_has_digit = false;
  for (char c : value) {
    if (is_digit(c)) {
      group_has_digit = true;
    } else if (c == '.' && group_has_digit) {
      // Clearing the flag demands a digit before the next dot or the end, so "1..2" and "1." both
      // fail.
      group_has_digit = false;
    } else {
      return false;
    }
  }
  return group_has_digit;
}

std::vector<std::string> parse_versions(std::string_view text) {
  std::vector<std::string> result;
  std::set<std::string, std::less<>> seen;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = platform::trim(raw);
    // Comments and ignored versions are skipped before the format test, so
    // they can never fail the list.
    if (line.empty() || line.front() == '#' || IGNORED_VERSIONS.contains(line)) continue;
    if (!is_version(line)) {
      throw std::runtime_error("Некорректная версия в файле versions: " + std::string(line));
    }
    // Duplicates are dropped by exact text and the first one keeps its place; "1.0" and "1.00"
    // both stay.
    if (seen.insert(std::string(line)).second) result.emplace_back(line);
  }
  if (result.empty()) throw std::runtime_error("Файл versions пуст");
  for (size_t i = 1; i < result.size(); ++i) {
    // Equal neighbours pass. Nothing is padded here, so "1" before "1.0" is accepted, while "1.0"
    // before "1" throws.
    if (compare_components(normalize_version(result[i - 1]), normalize_version(result[i])) > 0) {
      throw std::runtime_error("Версии в файле versions должны быть отсортированы от старой к новой");
    }
  }
  return result;
}

bool is_newer(std::string_view remote_version, std::string_view local_version) {
  VersionComponents remote = normalize_version(remote_version);
  VersionComponents local = normalize_version(local_version);
  size_t n = std::max(remote.size(), local.size());
  // For "1.2" against "1.1.9" this compares (1, 2, 0) with (1, 1, 9), and the second number
  // decides.
  remote.resize(n, VersionNumber{"0"});
  local.resize(n, VersionNumber{"0"});
  return compare_components(remote, local) > 0;
}

std::string percent_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned bytes keep `c >> 4` within 0 to 15; a negative char would index outside the table.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(static_cast<char>(c)) || c == '_' ||
                      c == '.' || c == '-' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

namespace {

// A segment of only dots would be folded away by reference resolution and
// move the request out of the version's folder; encoding its dots keeps it
// one literal segment.
std::string path_segment(std::string_view text) {
  // percent_encode leaves dots alone, so "." and ".." need this case; "..." is an ordinary name.
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos && text.size() <= 2) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) out += "%2E";
    return out;
  }
  return percent_encode(text);
}

}  // namespace

std::string version_url(std::string_view version, std::string_view filename, std::string_view base_url) {
  if (IGNORED_VERSIONS.contains(version)) {
    throw std::runtime_error("Версия " + std::string(version) + " игнорируется и не может быть скачана");
  }
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Resolution replaces whatever follows the base's last slash: "1.0/f" against "/builds" would
  // give "/1.0/f", but against "/builds/" it gives "/builds/1.0/f".
  base += '/';
  std::string reference = path_segment(version) + "/" + path_segment(filename);

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) throw std::runtime_error("curl_url: out of memory");
  // Setting a relative URL on a handle that holds the base resolves it by the
  // rules of RFC 3986, section 5.2.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // Each step runs only if the one before succeeded, so `rc` keeps the first failure for the
  // message below.
  if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* out = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) {
    throw std::runtime_error("Некорректный адрес сервера обновлений: " + redact_credentials(base) + " (" +
                             curl_url_strerror(rc) + ")");
  }
  // curl allocated this string, so curl_free must release it, even if the copy below throws.
  std::unique_ptr<char, CurlStringDeleter> owned(out);
  return std::string(out);
}

}  // namespace update_protocol

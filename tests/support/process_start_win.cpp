/*
 * Puts a program's arguments, environment and files into the forms CreateProcessW takes, widening
 * UTF-8 on the way. Variable names go through name_of and are compared ordinally without case both
 * when changes replace entries and when the block is sorted, so the two steps agree on what one
 * name is.
 */
#include "support/process_start_win.h"

#include <algorithm>
#include <stdexcept>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/wide_win.h"

namespace testing_support::win {

namespace {

std::wstring name_of(const std::wstring& entry) {
  // The search starts at index 1, so "=C:=C:\x" gives "=C:" and not an empty name.
  return entry.substr(0, entry.find(L'=', 1));  // "=C:=C:\..." entries start with '='
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += L' ';
    line += platform::win::widen(platform::quote_argument(arg));
  }
  return line;
}

std::wstring environment_block(const decltype(ProgramOptions::env)& changes) {
  std::vector<std::wstring> entries;
  wchar_t* current = GetEnvironmentStringsW();
  // The strings lie end to end and an empty one ends them: in "A=1", "B=22", "" the pointer moves
  // by 4, then by 5.
  for (const wchar_t* e = current; *e; e += wcslen(e) + 1) {
    std::wstring entry = e;
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
      return same_name(platform::win::widen(change.first), name_of(entry));
    });
    // A changed variable is dropped here whether it is to be set or removed; the next loop adds
    // back those with a value.
    if (!changed) entries.push_back(std::move(entry));
  }
  FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(platform::win::widen(name + "=" + *value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(name_of(a).c_str(), -1, name_of(b).c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  // The null is added as a character; as a string literal it would count as empty and add nothing.
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
  // TRUE makes the handle inheritable. The caller owns it and has to close it.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + platform::utf8(path));
  return h;
}

}  // namespace testing_support::win

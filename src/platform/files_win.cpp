#include "files.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/copy_through.h"
#include "platform/system_error.h"

namespace platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MoveFileExW with REPLACE_EXISTING is a single rename on the same volume;
  // the C runtime's rename refuses an existing target. While another process
  // has the target open without delete sharing (a reader's ifstream, the
  // game), the rename fails with a sharing violation or access denied; such
  // readers are brief, so the rename is tried again for a short while.
  constexpr auto RETRY_FOR = std::chrono::milliseconds(2000);
  constexpr auto RETRY_PAUSE = std::chrono::milliseconds(25);
  const auto deadline = std::chrono::steady_clock::now() + RETRY_FOR;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    const DWORD error = GetLastError();
    const bool held_by_reader =
        error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!held_by_reader || std::chrono::steady_clock::now() >= deadline) {
      throw std::filesystem::filesystem_error("MoveFileExW", from, to,
                                              std::error_code(static_cast<int>(error), system_category()));
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

}  // namespace platform

namespace platform {

std::filesystem::path stage_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The copy is made beside the destination under a name of its own and put
  // in its place by one rename: a process killed in the middle leaves the old
  // file whole, never a torn one, and two writers never share a temporary.
  const std::filesystem::path tmp = unique_temporary_for(to);
  // CopyFileW carries the content, the attributes (read-only included) and
  // the modification time; the access time is set from the source after.
  // A link or a special file is not copied from, and the copy is created
  // exclusively, so a link planted under the temporary name is not written
  // through.
  // A missing source is left to CopyFileW, whose error is the system's own.
  if (const EntryKind kind = entry_kind(from); kind != EntryKind::regular && kind != EntryKind::missing) {
    throw std::filesystem::filesystem_error("copy: not a regular file", from, to,
                                            std::make_error_code(std::errc::invalid_argument));
  }
  if (!CopyFileW(from.c_str(), tmp.c_str(), TRUE)) {
    const std::error_code error = last_system_error();
    // Only a copy that this call made is removed: a failure to create it
    // leaves whatever stood there.
    if (error.value() != ERROR_FILE_EXISTS && error.value() != ERROR_ALREADY_EXISTS) discard_staged_copy(tmp);
    throw std::filesystem::filesystem_error("CopyFileW", from, to, error);
  }
  // On the disk before the rename: after a power cut the destination is the
  // old file or the whole new one, never an empty one. A read-only copy is
  // opened for writing with its attribute lifted for that moment.
  const DWORD copied_attributes = GetFileAttributesW(tmp.c_str());
  const bool read_only = copied_attributes != INVALID_FILE_ATTRIBUTES && (copied_attributes & FILE_ATTRIBUTE_READONLY);
  if (read_only) SetFileAttributesW(tmp.c_str(), copied_attributes & ~FILE_ATTRIBUTE_READONLY);
  HANDLE h =
      CreateFileW(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const std::error_code error = last_system_error();
    discard_staged_copy(tmp);
    throw std::filesystem::filesystem_error("CreateFileW", from, to, error);
  }
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &attrs)) {
    SetFileTime(h, nullptr, &attrs.ftLastAccessTime, &attrs.ftLastWriteTime);
  }
  const bool flushed = FlushFileBuffers(h);
  const std::error_code flush_error = flushed ? std::error_code() : last_system_error();
  CloseHandle(h);
  if (read_only) SetFileAttributesW(tmp.c_str(), copied_attributes);
  if (!flushed) {
    discard_staged_copy(tmp);
    throw std::filesystem::filesystem_error("FlushFileBuffers", from, to, flush_error);
  }
  return tmp;
}

std::filesystem::path stage_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const CopiedBytes& seen) {
  if (!seen) return stage_copy(from, to);
  // As above, with the bytes read and written here: the copy carries what
  // CopyFileW would (the content, the attributes, the modification and
  // access times), is created exclusively and flushed before it is returned.
  const std::filesystem::path tmp = unique_temporary_for(to);
  if (const EntryKind kind = entry_kind(from); kind != EntryKind::regular && kind != EntryKind::missing) {
    throw std::filesystem::filesystem_error("copy: not a regular file", from, to,
                                            std::make_error_code(std::errc::invalid_argument));
  }
  struct Closing {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Closing() {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  const auto fail = [&](const char* what) {
    throw std::filesystem::filesystem_error(what, from, to, last_system_error());
  };
  Closing in;
  in.h = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                     nullptr);
  if (in.h == INVALID_HANDLE_VALUE) fail("CreateFileW");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.h, &info)) fail("GetFileInformationByHandle");
  constexpr DWORD CARRIED =
      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = info.dwFileAttributes & (CARRIED | FILE_ATTRIBUTE_READONLY);
  Closing out;
  out.h = CreateFileW(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      (attributes & CARRIED) | FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failure to create it leaves whatever stood there.
  if (out.h == INVALID_HANDLE_VALUE) fail("CreateFileW");
  try {
    copy_through(
        [&](char* data, std::size_t size) {
          DWORD got = 0;
          if (!ReadFile(in.h, data, static_cast<DWORD>(size), &got, nullptr)) fail("ReadFile");
          return static_cast<std::size_t>(got);
        },
        [&](const char* data, std::size_t size) {
          for (DWORD done = 0; done < size;) {
            DWORD wrote = 0;
            if (!WriteFile(out.h, data + done, static_cast<DWORD>(size) - done, &wrote, nullptr)) fail("WriteFile");
            done += wrote;
          }
        },
        seen);
    if (!SetFileTime(out.h, nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime)) fail("SetFileTime");
    if (!FlushFileBuffers(out.h)) fail("FlushFileBuffers");
    CloseHandle(out.h);
    out.h = INVALID_HANDLE_VALUE;
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(tmp.c_str(), attributes | FILE_ATTRIBUTE_NORMAL)) {
      fail("SetFileAttributesW");
    }
  } catch (...) {
    if (out.h != INVALID_HANDLE_VALUE) CloseHandle(out.h);
    out.h = INVALID_HANDLE_VALUE;
    discard_staged_copy(tmp);
    throw;
  }
  return tmp;
}

void discard_staged_copy(const std::filesystem::path& staged) noexcept {
  SetFileAttributesW(staged.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(staged.c_str());
}

std::filesystem::path put_staged_copy_keeping_replaced(const std::filesystem::path& staged,
                                                       const std::filesystem::path& to) {
  put_staged_copy(staged, to);
  return {};
}

}  // namespace platform

namespace platform {

bool delete_at_restart(const std::filesystem::path& path) noexcept {
  return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

}  // namespace platform

#include <aclapi.h>

#include <memory>
#include <vector>

#include "platform/owner_only_win.h"

namespace platform::win {

std::vector<unsigned char> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    throw std::filesystem::filesystem_error("OpenProcessToken", last_system_error());
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const std::error_code error = last_system_error();
  CloseHandle(token);
  if (!ok) throw std::filesystem::filesystem_error("GetTokenInformation", error);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> out(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
  return out;
}

std::vector<unsigned char> owner_only_descriptor(const std::vector<unsigned char>& owner) {
  std::vector<unsigned char> sid = owner;
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(sid.size());
  std::vector<unsigned char> acl_buffer(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_buffer.data());
  SECURITY_DESCRIPTOR descriptor{};
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data()) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    throw std::filesystem::filesystem_error("security descriptor", last_system_error());
  }
  DWORD size = 0;
  MakeSelfRelativeSD(&descriptor, nullptr, &size);
  std::vector<unsigned char> out(size);
  if (size == 0 || !MakeSelfRelativeSD(&descriptor, out.data(), &size)) {
    throw std::filesystem::filesystem_error("MakeSelfRelativeSD", last_system_error());
  }
  return out;
}

bool allows_only(PSECURITY_DESCRIPTOR descriptor, const std::vector<unsigned char>& owner) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl ||
      !GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED)) {
    return false;  // no list (everyone may) or rights inherited from the folder
  }
  std::vector<unsigned char> sid = owner;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid.data())) return false;
  }
  return true;
}

}  // namespace platform::win

namespace platform {

void create_owner_only_file(const std::filesystem::path& path) {
  std::vector<unsigned char> descriptor = win::owner_only_descriptor(win::current_user_sid());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.data(), FALSE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::filesystem::filesystem_error("CreateFileW", path, last_system_error());
  CloseHandle(h);
}

bool is_owner_only(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    throw std::filesystem::filesystem_error("GetNamedSecurityInfoW", path,
                                            std::error_code(static_cast<int>(rc), system_category()));
  }
  std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  return win::allows_only(descriptor, win::current_user_sid());
}

}  // namespace platform

namespace platform {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01; 1970 is this many steps later.
constexpr std::int64_t EPOCH_1970_IN_FILETIME = 116'444'736'000'000'000;

}  // namespace

std::int64_t last_write_ns(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attrs)) {
    throw std::filesystem::filesystem_error("GetFileAttributesExW", path, last_system_error());
  }
  const std::int64_t ticks =
      (static_cast<std::int64_t>(attrs.ftLastWriteTime.dwHighDateTime) << 32) | attrs.ftLastWriteTime.dwLowDateTime;
  return (ticks - EPOCH_1970_IN_FILETIME) * 100;
}

void set_last_write_ns(const std::filesystem::path& path, std::int64_t ns) {
  std::int64_t steps = ns / 100;
  if (ns % 100 < 0) --steps;  // round down before 1970 as well
  const std::int64_t ticks = steps + EPOCH_1970_IN_FILETIME;
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::filesystem::filesystem_error("CreateFileW", path, last_system_error());
  const bool ok = SetFileTime(h, nullptr, nullptr, &time);
  const std::error_code error = last_system_error();
  CloseHandle(h);
  if (!ok) throw std::filesystem::filesystem_error("SetFileTime", path, error);
}

}  // namespace platform

namespace platform {

namespace {

// A file handle, closed when it goes.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

[[noreturn]] void throw_last(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, last_system_error());
}

[[noreturn]] void throw_errc(const char* what, const std::filesystem::path& path, std::errc code) {
  throw std::filesystem::filesystem_error(what, path, std::make_error_code(code));
}

// An opened handle that is a plain file on a disk: no reparse point (the
// handle was opened on the link itself), no folder, no device or pipe.
void require_plain_file(HANDLE h, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) throw_last("GetFileInformationByHandle", path);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw_errc("a link, not a file", path, std::errc::too_many_symbolic_link_levels);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    throw_errc("not a regular file", path, std::errc::is_a_directory);
  if (GetFileType(h) != FILE_TYPE_DISK) throw_errc("not a regular file", path, std::errc::invalid_argument);
}

void write_all(HANDLE h, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, content.data(), piece, &written, nullptr)) throw_last("WriteFile", path);
    content.remove_prefix(written);
  }
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

static_assert(FILE_ATTRIBUTE_DIRECTORY == 0x10 && FILE_ATTRIBUTE_DEVICE == 0x40 &&
                  FILE_ATTRIBUTE_REPARSE_POINT == 0x400,
              "kind_of_windows_attributes reads these values");

EntryKind entry_kind(const std::filesystem::path& path) noexcept {
  // GetFileAttributesW looks at the entry itself: a junction or a symbolic
  // link shows FILE_ATTRIBUTE_REPARSE_POINT, where std::filesystem of MinGW
  // would answer for what it points to.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return is_missing(GetLastError()) ? EntryKind::missing : EntryKind::other;
  return detail::kind_of_windows_attributes(attributes);
}

EntryKind checked_entry_kind(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_missing(GetLastError())) return EntryKind::missing;
    throw_last("GetFileAttributesW", path);
  }
  return detail::kind_of_windows_attributes(attributes);
}

void write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path tmp = unique_temporary_for(target);
  Handle out;
  // CREATE_NEW fails on any existing entry, a link included.
  out.h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out.h == INVALID_HANDLE_VALUE) throw_last("CreateFileW", tmp);
  try {
    write_all(out.h, content, tmp);
    // On the disk before the rename: a crash then leaves the old file or
    // the whole new one, never an empty one.
    if (!FlushFileBuffers(out.h)) throw_last("FlushFileBuffers", tmp);
    CloseHandle(out.h);
    out.h = INVALID_HANDLE_VALUE;
    replace_file(tmp, target);
  } catch (...) {
    if (out.h != INVALID_HANDLE_VALUE) {
      CloseHandle(out.h);
      out.h = INVALID_HANDLE_VALUE;
    }
    DeleteFileW(tmp.c_str());
    throw;
  }
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  Handle in;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the check below
  // then refuses; delete sharing lets a writer rename over the file meanwhile.
  in.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (in.h == INVALID_HANDLE_VALUE) {
    if (is_missing(GetLastError())) return std::nullopt;
    throw_last("CreateFileW", path);
  }
  require_plain_file(in.h, path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(in.h, &size)) throw_last("GetFileSizeEx", path);
  if (static_cast<std::uintmax_t>(size.QuadPart) > max_bytes)
    throw_errc("file too large", path, std::errc::file_too_large);
  std::string text;
  text.reserve(static_cast<std::size_t>(size.QuadPart));
  char block[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.h, block, sizeof block, &n, nullptr)) throw_last("ReadFile", path);
    if (n == 0) break;
    text.append(block, n);
    if (text.size() > max_bytes) throw_errc("file too large", path, std::errc::file_too_large);
  }
  return text;
}

void append_to_file(const std::filesystem::path& path, std::string_view text) {
  Handle out;
  out.h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out.h == INVALID_HANDLE_VALUE) throw_last("CreateFileW", path);
  require_plain_file(out.h, path);
  write_all(out.h, text, path);
}

namespace {

// Walks below `folder` with FindFirstFileW, which reports each entry's own
// attributes: a reparse point is handed to `on_entry` and never entered.
template <typename OnEntry>
void walk(const std::filesystem::path& folder, OnEntry&& on_entry, std::error_code& first_error) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (!first_error && !is_missing(GetLastError())) first_error = last_system_error();
    return;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    on_entry(folder / std::wstring(name), data.dwFileAttributes);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

void remove_entry(const std::filesystem::path& path, DWORD attributes, std::error_code& first_error) {
  const auto note = [&first_error] {
    if (!first_error) first_error = last_system_error();
  };
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const EntryKind kind = detail::kind_of_windows_attributes(attributes);
  if (kind == EntryKind::link) {
    // The link itself: a folder link or junction goes with RemoveDirectoryW,
    // which does not touch what it points to.
    const bool ok =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!ok) note();
    return;
  }
  if (kind == EntryKind::directory) {
    walk(
        path,
        [&](const std::filesystem::path& child, DWORD child_attributes) {
          remove_entry(child, child_attributes, first_error);
        },
        first_error);
    if (!RemoveDirectoryW(path.c_str())) note();
    return;
  }
  if (!DeleteFileW(path.c_str())) note();
}

void collect(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries, std::error_code& error) {
  walk(
      folder,
      [&](const std::filesystem::path& child, DWORD attributes) {
        entries.push_back(child);
        if (detail::kind_of_windows_attributes(attributes) == EntryKind::directory) collect(child, entries, error);
      },
      error);
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) noexcept {
  std::error_code first_error;
  try {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!is_missing(GetLastError())) first_error = last_system_error();
      return first_error;
    }
    remove_entry(path, attributes, first_error);
  } catch (...) {
    if (!first_error) first_error = std::make_error_code(std::errc::not_enough_memory);
  }
  return first_error;
}

std::vector<std::filesystem::path> list_tree(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  collect(path, entries, error);
  if (error) throw std::filesystem::filesystem_error("FindFirstFileW", path, error);
  return entries;
}

}  // namespace platform

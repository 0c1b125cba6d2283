#include "files.h"

#include <windows.h>

#include <chrono>
#include <thread>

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
  // The copy is made beside the destination and put in its place by one
  // rename: a process killed in the middle leaves the old file whole (and a
  // ".tmp" that the next copy replaces), never a torn one.
  std::filesystem::path tmp = to;
  tmp += L".tmp";
  discard_staged_copy(tmp);  // a leftover, possibly read-only
  // CopyFileW carries the content, the attributes (read-only included) and
  // the modification time; the access time is set from the source after.
  if (!CopyFileW(from.c_str(), tmp.c_str(), FALSE)) {
    const std::error_code error = last_system_error();
    discard_staged_copy(tmp);
    throw std::filesystem::filesystem_error("CopyFileW", from, to, error);
  }
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &attrs)) {
    HANDLE h = CreateFileW(tmp.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      SetFileTime(h, nullptr, &attrs.ftLastAccessTime, &attrs.ftLastWriteTime);
      CloseHandle(h);
    }
  }
  return tmp;
}

void discard_staged_copy(const std::filesystem::path& staged) noexcept {
  SetFileAttributesW(staged.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(staged.c_str());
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

namespace platform {

namespace {

// The SID of the user this process runs as.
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

}  // namespace

void create_owner_only_file(const std::filesystem::path& path) {
  std::vector<unsigned char> sid = current_user_sid();
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(sid.size());
  std::vector<unsigned char> acl_buffer(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_buffer.data());
  SECURITY_DESCRIPTOR descriptor{};
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data()) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    throw std::filesystem::filesystem_error("security descriptor", path, last_system_error());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::filesystem::filesystem_error("CreateFileW", path, last_system_error());
  CloseHandle(h);
}

bool is_owner_only(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    throw std::filesystem::filesystem_error("GetNamedSecurityInfoW", path,
                                            std::error_code(static_cast<int>(rc), system_category()));
  }
  std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED)) {
    return false;  // no list (everyone may) or rights inherited from the folder
  }
  std::vector<unsigned char> sid = current_user_sid();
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
  const std::int64_t ticks = (static_cast<std::int64_t>(attrs.ftLastWriteTime.dwHighDateTime) << 32) |
                             attrs.ftLastWriteTime.dwLowDateTime;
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

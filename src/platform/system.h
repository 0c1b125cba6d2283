#pragma once
// Facts about the running system and process. Each function has a Windows and
// a POSIX implementation (system_win.cpp / system_posix.cpp), chosen by CMake.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Os { windows, macos, other };

// The operating system this binary was built for.
Os current_os();

// "mac" on macOS, "win" everywhere else (Linux included): selects the game
// layout, the patcher folder and the executable names.
std::string platform_id(Os os);
std::string platform_id();

// Absolute path of the running executable, links resolved. Throws
// std::filesystem::filesystem_error when the system cannot tell.
std::filesystem::path executable_path();

// Process-creation flags that keep a started command from opening a console
// window: CREATE_NO_WINDOW (0x08000000) on Windows, 0 elsewhere.
std::uint32_t no_window_flags();

// Sets the process's explicit application user model id (Windows taskbar
// grouping). Returns false when the call failed or the facility does not exist.
bool set_app_user_model_id(const std::wstring& id);

// The process arguments as UTF-8 (Windows reads the wide command line; argv
// there is in the ANSI code page).
std::vector<std::string> command_line_utf8(int argc, char** argv);

// The value of an environment variable as UTF-8; nullopt when it is unset.
// Windows reads the wide environment: the narrow one is in the ANSI code
// page (1251 on a Russian system), so a profile folder such as
// C:\Users\Иван would not come through as UTF-8.
std::optional<std::string> environment_variable(std::string_view name);

// Sets an environment variable of this process to a UTF-8 value, or with
// nullopt removes it; what the process starts afterwards inherits it, and
// environment_variable (and on Windows the C runtime's _wgetenv) sees it.
void set_environment_variable(std::string_view name, const std::optional<std::string>& value);

// The user's home folder: USERPROFILE on Windows, HOME elsewhere; empty when unset.
std::filesystem::path home_dir();

// Windows: whether the process runs with administrator rights
// (IsUserAnAdmin). False on any failure and on every other system.
bool is_user_an_admin() noexcept;

// Windows: whether this program runs under Wine (ntdll exports
// wine_get_version there), where some Windows calls behave otherwise. False
// on every other system.
bool running_under_wine() noexcept;

}  // namespace platform

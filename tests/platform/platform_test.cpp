// The platform layer, run natively and under Wine: the Windows twin is real
// code checked against a real (emulated) Win32.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(PlatformId, MacOnlyOnMacEveryOtherSystemIsWin) {
  EXPECT_EQ(platform::platform_id(platform::Os::macos), "mac");
  EXPECT_EQ(platform::platform_id(platform::Os::windows), "win");
  EXPECT_EQ(platform::platform_id(platform::Os::other), "win");
}

TEST(NamedMutex, SecondCreateInTheSameSessionSeesTheFirst) {
  const std::wstring name = L"Local\\VelmoraPlatformTest_" + std::to_wstring(::testing::UnitTest::GetInstance()->random_seed());
  platform::NamedMutex first(name);
  EXPECT_FALSE(first.already_existed());
  platform::NamedMutex second(name);
  if (platform::current_os() == platform::Os::windows) {
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(second.already_existed());
    EXPECT_TRUE(platform::NamedMutex::exists(name));
  } else {
    // No named mutexes here: nothing is held and nothing is ever "running".
    EXPECT_FALSE(first.held());
    EXPECT_FALSE(second.already_existed());
    EXPECT_FALSE(platform::NamedMutex::exists(name));
  }
  second.close();
  first.close();
  first.close();  // a second close is harmless
  EXPECT_FALSE(first.held());
  EXPECT_FALSE(platform::NamedMutex::exists(name));
  platform::NamedMutex again(name);
  EXPECT_FALSE(again.already_existed());
}

TEST(NoWindowFlags, CreateNoWindowOnWindowsOnly) {
  EXPECT_EQ(platform::no_window_flags(), platform::current_os() == platform::Os::windows ? 0x08000000u : 0u);
}

TEST(ReplaceFile, ReplacesAnExistingTargetInOneStepWithCyrillicNames) {
  TempDir dir;
  const fs::path folder = dir / platform::path_from_utf8("Игры");
  write_file(folder / platform::path_from_utf8("настройки.ini"), "old");
  write_file(folder / platform::path_from_utf8("настройки.ini.tmp"), "new");
  platform::replace_file(folder / platform::path_from_utf8("настройки.ini.tmp"),
                         folder / platform::path_from_utf8("настройки.ini"));
  EXPECT_EQ(read_file(folder / platform::path_from_utf8("настройки.ini")), "new");
  EXPECT_FALSE(fs::exists(folder / platform::path_from_utf8("настройки.ini.tmp")));
}

TEST(ReplaceFile, MissingSourceThrowsAndKeepsTarget) {
  TempDir dir;
  write_file(dir / "target", "keep");
  EXPECT_THROW(platform::replace_file(dir / "absent", dir / "target"), fs::filesystem_error);
  EXPECT_EQ(read_file(dir / "target"), "keep");
}

TEST(ExecutablePath, IsAnAbsoluteExistingFile) {
  fs::path exe = platform::executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_NE(platform::utf8(exe.filename()).find("platform_test"), std::string::npos);
}

TEST(AppUserModelId, SetOnWindowsUnsupportedElsewhere) {
  EXPECT_EQ(platform::set_app_user_model_id(L"Velmora.TranslationUpdater"),
            platform::current_os() == platform::Os::windows);
}

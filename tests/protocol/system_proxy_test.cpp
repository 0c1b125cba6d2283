// The cases that switch on a proxy in the user's Internet settings: the
// setting is the whole user's (under Wine, every program's of the prefix),
// so every request that another test makes meanwhile would go by it. This
// suite therefore runs alone (RUN_SERIAL, tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/proxy.h"
#include "platform/system.h"
#include "support/builds_server.h"
#include "support/scoped_env.h"
#include "support/system_proxy_setting.h"
#include "support/temp_dir.h"
#include "update_protocol/http.h"

using namespace update_protocol;
using namespace std::chrono_literals;
using testing_support::BuildsServer;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SystemProxy, ReadFromTheUsersInternetSettingsOnWindows) {
#if defined(_WIN32)
  testing_support::SystemProxySetting setting(L"http=h:80;https=secure.proxy:8443", L"<local>;*.lan");
  auto https = platform::system_proxy("https");
  setting.set_enabled(false);
  auto disabled = platform::system_proxy("https");
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ(https->server, "secure.proxy:8443");
  EXPECT_EQ(https->bypass, "lan");
  EXPECT_FALSE(disabled.has_value());
#else
  // Elsewhere libcurl takes the proxy from the environment itself.
  EXPECT_FALSE(platform::system_proxy("https").has_value());
#endif
}

TEST(HttpProxy, EachSchemeTakesOnlyItsOwnVariablesAndTheSystemProxyServesTheRest) {
  // libcurl takes http_proxy for http only, https_proxy for https only and
  // all_proxy for both. Where none of a scheme's own is set, the system's
  // proxy serves it, whatever another scheme's variable says.
  if (platform::current_os() != platform::Os::windows) GTEST_SKIP() << "a system proxy is read on Windows only";
#if defined(_WIN32)
  TempDir dir;
  write_file(dir / "root" / "versions", "1.0\n");
  BuildsServer system_proxy(dir / "root");
  BuildsServer named_proxy(dir / "root");
  const testing_support::SystemProxySetting setting(L"http=127.0.0.1:" + std::to_wstring(system_proxy.port()));
  {
    ScopedEnv other("https_proxy", "http://127.0.0.1:" + std::to_string(testing_support::refused_port()));
    EXPECT_EQ(request_bytes("http://updates.invalid/versions", 2s), "1.0\n");
  }
  EXPECT_EQ(system_proxy.count("/versions"), 1u);
  for (const char* own : {"http_proxy", "all_proxy"}) {
    SCOPED_TRACE(own);
    ScopedEnv variable(own, named_proxy.base_url());
    EXPECT_EQ(request_bytes("http://updates.invalid/versions", 2s), "1.0\n");
  }
  EXPECT_EQ(named_proxy.count("/versions"), 2u);
  EXPECT_EQ(system_proxy.count("/versions"), 1u);
#endif
}

TEST(HttpProxy, ASystemSettingLibcurlRejectsFailsOnceNamingTheSettingNotThePassword) {
  if (platform::current_os() != platform::Os::windows) GTEST_SKIP() << "a system proxy is read on Windows only";
#if defined(_WIN32)
  const testing_support::SystemProxySetting setting(L"http=velmora:Sekr@t-Pw0rd@127.0.0.1:3129");
  const std::string url = "http://updates.invalid/versions";
  try {
    request_bytes(url, 1s);
    FAIL() << "no error";
  } catch (const ProxySettingError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Не удалось загрузить " + url +
                  ": адрес прокси-сервера в системных настройках Windows (Свойства браузера → Подключения → "
                  "Настройка сети) записан с ошибкой, и его нельзя использовать; знаки «@», «:» и «/» в имени "
                  "пользователя и пароле записывают как %40, %3A и %2F (Unsupported proxy syntax in "
                  "'127.0.0.1:3129')");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a ProxySettingError: " << e.what();
  }
#endif
}

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/system.h"
#include "support/temp_dir.h"
#include "update_protocol/digest.h"

using namespace update_protocol;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// While it lives, no reading thread can be had: the caller's thread reads.
class NoReadingThread {
 public:
  NoReadingThread() {
    refused = 0;
    detail::set_read_thread_start([](std::function<void()>) -> std::thread {
      ++refused;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
  }
  ~NoReadingThread() { detail::set_read_thread_start(nullptr); }
  NoReadingThread(const NoReadingThread&) = delete;
  NoReadingThread& operator=(const NoReadingThread&) = delete;

  // How many threads were asked for and refused.
  static inline std::atomic<int> refused{0};
};

}  // namespace

TEST(Sha256, KnownVectorsForMemory) {
  EXPECT_EQ(to_hex(sha256_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha256_bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, FilesHashTheSameWithAReadingThreadOrWithout) {
  TempDir dir;
  // Larger than one read block, with a tail: every piece is hashed once, in order.
  std::string big(1024 * 1024 * 2 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_file(dir / "big", big);
  // An exact number of blocks: the read after the last one finds nothing.
  const std::string blocks = big.substr(0, 1024 * 1024 * 2);
  write_file(dir / "blocks", blocks);
  write_file(dir / "empty", "");

  for (const bool thread : {true, false}) {
    SCOPED_TRACE(thread ? "reading thread" : "no thread to be had");
    std::optional<NoReadingThread> outage;
    if (!thread) outage.emplace();
    EXPECT_EQ(sha256_file(dir / "big"), sha256_bytes(big));
    EXPECT_EQ(sha256_file(dir / "blocks"), sha256_bytes(blocks));
    EXPECT_EQ(sha256_file(dir / "empty"), sha256_bytes(""));
    EXPECT_THROW(sha256_file(dir / "absent"), std::filesystem::filesystem_error);
    // A folder opens on POSIX and then fails to read, on whichever thread
    // reads; on Windows it does not open.
    const std::string expected =
        platform::current_os() == platform::Os::windows ? "cannot open file" : "cannot read file";
    try {
      sha256_file(dir.path());
      ADD_FAILURE() << "a folder was hashed";
    } catch (const std::filesystem::filesystem_error& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    if (!thread) {
      EXPECT_GE(NoReadingThread::refused.load(), 3);
    }
  }
}

// The file cache's settle time, which its users' tests on freshly written
// files cannot show: the stamps here are made up, with times far from the
// boundary, and no file is read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "updater/patch/file_cache.h"

using namespace updater;
using namespace std::chrono_literals;

namespace {

std::int64_t ns_from_now(std::chrono::nanoseconds offset) {
  return (std::chrono::system_clock::now().time_since_epoch() + offset) / 1ns;
}

FileStamp stamp(const char* path, std::chrono::nanoseconds written) { return {path, 10, ns_from_now(written)}; }

}  // namespace

TEST(FileCache, AValueIsKeptOnlyWhenEveryFileChangedLongerAgoThanTheSettleTime) {
  struct Row {
    const char* name;
    std::optional<std::chrono::nanoseconds> settle_time;
    std::chrono::nanoseconds first_written, second_written;
    int learned_in_two_calls;
  };
  const Row rows[] = {
      {"no settle time, written now", std::nullopt, 0ns, 0ns, 1},
      {"no settle time, a time in the future", std::nullopt, 1h, 1h, 1},
      {"both files settled", 1h, -2h, -3h, 1},
      {"one file written a minute ago", 1h, -2h, -1min, 2},
      {"both written a minute ago", 1h, -1min, -1min, 2},
      {"a time in the future", 1h, 1h, -2h, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FileCache<int, 2> cache = row.settle_time ? FileCache<int, 2>(*row.settle_time) : FileCache<int, 2>();
    const FileCache<int, 2>::Stamps stamps{stamp("a", row.first_written), stamp("b", row.second_written)};
    int learned = 0;
    for (int call = 0; call < 2; ++call) EXPECT_EQ(cache.get(stamps, [&] { return ++learned; }), learned);
    EXPECT_EQ(learned, row.learned_in_two_calls);
  }
}

TEST(FileCache, AValueOfAnUnsettledFileOrAFailedReadLeavesTheKeptOneInPlace) {
  FileCache<std::string> cache(3s);
  const FileStamp state = stamp("state", -1h);
  EXPECT_EQ(cache.get({state}, [] { return std::string("kept"); }), "kept");

  // The file rewritten just now: read, but not kept. Then a read that fails.
  EXPECT_EQ(cache.get({stamp("state", 0ns)}, [] { return std::string("new"); }), "new");
  EXPECT_THROW(cache.get({stamp("other", -1h)}, []() -> std::string { throw std::runtime_error("unreadable"); }),
               std::runtime_error);

  EXPECT_EQ(cache.get({state}, [] { return std::string("read again"); }), "kept");
}

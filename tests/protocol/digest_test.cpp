#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "update_protocol/digest.h"

using namespace update_protocol;
using testing_support::TempDir;
using testing_support::write_file;

TEST(Sha256, KnownVectorsForMemoryAndFiles) {
  EXPECT_EQ(to_hex(sha256_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha256_bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempDir dir;
  // Larger than one read block, with a tail: every piece is hashed once, in order.
  std::string big(1024 * 1024 * 2 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_file(dir / "big", big);
  EXPECT_EQ(sha256_file(dir / "big"), sha256_bytes(big));
  // An exact number of blocks: the read after the last one finds nothing.
  big.resize(1024 * 1024 * 2);
  write_file(dir / "blocks", big);
  EXPECT_EQ(sha256_file(dir / "blocks"), sha256_bytes(big));
  write_file(dir / "empty", "");
  EXPECT_EQ(sha256_file(dir / "empty"), sha256_bytes(""));
  EXPECT_THROW(sha256_file(dir / "absent"), std::filesystem::filesystem_error);
  // A folder opens on some systems and then fails to read: an error either way.
  EXPECT_THROW(sha256_file(dir.path()), std::filesystem::filesystem_error);
}

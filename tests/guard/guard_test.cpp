// The release key guard, built with the test key's constants.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "release_signing.h"
#include "support/run_program.h"
#include "support/signed_tree.h"
#include "support/temp_dir.h"
#include "update_guard/guard.h"
#include "update_guard/key_file.h"

using namespace update_guard;
using namespace update_guard::detail;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A digest and the test key's signature over it.
struct Signed {
  Digest digest;
  std::vector<std::uint8_t> signature;
};

// Signs the digest's bytes, not the text, because verify receives only a digest and treats that as
// the signed message.
Signed signed_digest(std::string_view text) {
  Signed s{sha256(text), {}};
  auto sig = release_signing::sign_message(testing_support::test_release_key(), s.digest);
  s.signature.assign(sig.begin(), sig.end());
  return s;
}

// Gives the text of an IntegrityError, or an empty string when nothing was thrown. An exception of
// another type passes through and fails the test.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const IntegrityError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(GuardPieces, MaskIsTheHeadOfSha256OfSaltAndBigEndianIndex) {
  // Known answers: SHA-256("abc" || 00 00) and SHA-256("abc" || 01 02).
  EXPECT_EQ(hex(mask("abc", 0)), "0616290e0a450010");
  // Index 0 reads the same in either byte order; 0x0102 does not, so this line is the one that
  // pins the index to 01 02 rather than 02 01.
  EXPECT_EQ(hex(mask("abc", 0x0102)), "8ece461fad631926");
}

TEST(GuardPieces, BuiltInTableAssemblesTheTestKeyAndMatchesBothFingerprints) {
  KeyFile key = read_key_file(VELMORA_TEST_KEY_PUB);
  KeyMaterial material = assemble(ORDER);
  EXPECT_EQ(material, key.public_key);
  EXPECT_EQ(fingerprint(material), FP);
  EXPECT_EQ(index_fingerprint(material), IFP);
  EXPECT_EQ(S.size(), 30u);
  EXPECT_EQ(ST_MSG, "Velmora release self-test");
  EXPECT_EQ(ST_SIG, hex(key.selftest_signature));
  // The step number, not the table position, is the mask index.
  Fragment first = unmask(TABLE[static_cast<std::size_t>(ORDER[0])], 0);
  // Same table entry, but unmasked as step 1 instead of step 0: the result must no longer be the
  // first bytes of the public key.
  Fragment wrong_index = unmask(TABLE[static_cast<std::size_t>(ORDER[0])], 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), key.public_key.begin()));
  EXPECT_FALSE(std::equal(wrong_index.begin(), wrong_index.end(), key.public_key.begin()));
}

TEST(GuardVerify, MessagesInTheirOrder) {
  const Signed good = signed_digest("release");
  const Signed other = signed_digest("another release");
  std::vector<std::uint8_t> flipped = good.signature;
  flipped[10] ^= 0x01;
  std::vector<std::uint8_t> digest(good.digest.begin(), good.digest.end());
  struct Row {
    const char* name;
    std::vector<std::uint8_t> digest;
    std::vector<std::uint8_t> signature;
    const char* message;  // "" for a valid signature
  };
  const Row rows[] = {
      {"valid", digest, good.signature, ""},
      {"63-byte signature", digest, {good.signature.begin(), good.signature.end() - 1}, "guard: malformed signature"},
      {"65-byte signature", digest,
       [&] {
         auto s = good.signature;
         s.push_back('\n');
         return s;
       }(),
       "guard: malformed signature"},
      {"31-byte digest", {digest.begin(), digest.end() - 1}, good.signature, "guard: malformed digest"},
      {"both malformed: the signature is named",
       {digest.begin(), digest.end() - 1},
       bytes("short"),
       "guard: malformed signature"},
      {"one bit changed", digest, flipped, "guard: signature rejected"},
      {"valid signature of another digest", digest, other.signature, "guard: signature rejected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      verify(row.digest, row.signature);
      EXPECT_STREQ("", row.message);
    } catch (const IntegrityError& e) {
      EXPECT_STREQ(e.what(), row.message);
      // A rejection carries the verifier's own report.
      EXPECT_EQ(e.cause() != nullptr, std::string(row.message) == "guard: signature rejected");
    }
  }
}

TEST(GuardVerify, DamagedConstantsFailEveryCheckAndAreNeverCached) {
  const Signed good = signed_digest("release");
  const KeyConstants intact = built_in_constants();
  // Sized up front and indexed by step, so the strings for steps 0 and 3 stay in place and neither
  // call overwrites the other's entry while the rows use them.
  std::array<std::string, FRAGMENT_COUNT> altered;  // owns the altered entries
  auto with_fragment = [&](std::size_t step) {
    KeyConstants c = intact;
    std::size_t at = static_cast<std::size_t>(c.order[step]);
    altered[step] = std::string(c.table[at]);
    // Puts in a hexadecimal digit that differs from the present one ('0' becomes '1', anything
    // else becomes '0'), so the entry always changes but is not spoiled as hexadecimal.
    altered[step][5] = altered[step][5] == '0' ? '1' : '0';
    c.table[at] = altered[step];
    return c;
  };
  KeyConstants wrong_ifp = intact;
  // Only the second fingerprint is wrong here; the assembled key still passes the first, which is
  // why this row expects the other message.
  wrong_ifp.ifp = "0000000000000000";
  KeyConstants wrong_salt = intact;
  // Has the same length as the built-in salt, 30 bytes, so only its content can cause the
  // mismatch.
  wrong_salt.salt = "a different salt of 30 bytes!!";
  KeyConstants not_hex = intact;
  not_hex.table[static_cast<std::size_t>(intact.order[2])] = "not hexadecimal!";
  struct Row {
    const char* name;
    KeyConstants constants;
    const char* message;
  };
  const Row rows[] = {
      {"fragment 0 altered", with_fragment(0), "guard: fingerprint mismatch"},
      {"fragment 3 altered", with_fragment(3), "guard: fingerprint mismatch"},
      {"another salt", wrong_salt, "guard: fingerprint mismatch"},
      {"fragment not hexadecimal", not_hex, "guard: fingerprint mismatch"},
      {"secondary fingerprint wrong", wrong_ifp, "guard: secondary fingerprint mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KeyCache cache;
    // Asked twice on one cache: had the first failure left a key behind, the second call could
    // succeed or give a different answer.
    EXPECT_EQ(message_of([&] { detail::verify(cache, row.constants, good.digest, good.signature); }), row.message);
    EXPECT_EQ(message_of([&] { detail::verify(cache, row.constants, good.digest, good.signature); }), row.message);
    EXPECT_FALSE(detail::selftest(cache, row.constants));
    // Nothing was stored: each call assembled and checked again.
    EXPECT_FALSE(cache.holds_key());
    // Two verify calls and one selftest make 3 assemblies.
    EXPECT_EQ(cache.assemblies(), 3u);
    // Shape checks come before the key, even with a damaged table.
    EXPECT_EQ(message_of([&] { detail::verify(cache, row.constants, good.digest, bytes("x")); }),
              "guard: malformed signature");
    EXPECT_EQ(message_of([&] { detail::verify(cache, row.constants, bytes("x"), good.signature); }),
              "guard: malformed digest");
  }
}

TEST(GuardVerify, TheTwelveFillerEntriesAreReadByNoOperation) {
  const Signed good = signed_digest("release");
  KeyConstants c = built_in_constants();
  for (std::size_t i = 0; i < TABLE_SIZE; ++i) {
    // An entry that the order does not name becomes "zz", which is not hexadecimal, so an
    // operation that decoded it would fail as the damaged fragments do.
    if (std::find(c.order.begin(), c.order.end(), static_cast<int>(i)) == c.order.end()) c.table[i] = "zz";
  }
  // A fresh cache forces the key to be assembled from the altered table; a key kept from earlier
  // would prove nothing.
  KeyCache cache;
  EXPECT_NO_THROW(detail::verify(cache, c, good.digest, good.signature));
  EXPECT_TRUE(detail::selftest(cache, c));
}

TEST(GuardVerify, ManyCallsAssembleTheKeyOnce) {
  const Signed good = signed_digest("release");
  // A cache of its own starts at 0 assemblies, so the total of 1 does not depend on which tests
  // ran before.
  KeyCache cache;
  for (int i = 0; i < 50; ++i) detail::verify(cache, built_in_constants(), good.digest, good.signature);
  EXPECT_TRUE(cache.holds_key());
  EXPECT_EQ(cache.assemblies(), 1u);
}

TEST(GuardVerify, EightThreadsAtOnceResolveTheKeyOnce) {
  const Signed good = signed_digest("release");
  // The two-argument verify used by the threads works on this process-wide cache. It is cleared so
  // that the key must be assembled again, and the counter is compared with its earlier value
  // because other tests may have raised it.
  KeyCache& cache = process_key_cache();
  cache.clear();
  const std::size_t before = cache.assemblies();
  // The threads start together. Not through std::latch: on MinGW, libstdc++
  // 12 waits on it by reading the count and only then taking the lock that
  // the last arrival's wake-up does not take, so a wake-up in between is lost
  // and the test hung now and then.
  std::mutex gate;
  std::condition_variable all_arrived;
  int arrived = 0;
  std::vector<std::thread> threads;
  std::atomic<int> verified{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      {
        std::unique_lock lock(gate);
        // The count is changed and tested under the same mutex, so no wake-up can fall between a
        // waiter's test and its sleep. The eighth thread finds the condition already true and goes
        // straight on.
        if (++arrived == 8) all_arrived.notify_all();
        all_arrived.wait(lock, [&] { return arrived == 8; });
      }
      for (int n = 0; n < 20; ++n) {
        verify(good.digest, good.signature);
        ++verified;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The counter rises only after verify returns, so 8 threads with 20 calls each must reach 160.
  EXPECT_EQ(verified.load(), 160);
  EXPECT_EQ(cache.assemblies() - before, 1u);
}

TEST(GuardSelftest, PassesWithTheBuiltInKeyAndFailsQuietlyOtherwise) {
  EXPECT_TRUE(selftest());
  KeyConstants bad_signature = built_in_constants();
  std::string sig(bad_signature.st_sig);
  sig[0] = sig[0] == 'a' ? 'b' : 'a';
  bad_signature.st_sig = sig;
  KeyConstants not_hex = built_in_constants();
  not_hex.st_sig = "xyz";
  KeyConstants other_message = built_in_constants();
  other_message.st_msg = "Velmora release self-tesT";
  for (const auto& [name, constants] :
       {std::pair{"signature changed", bad_signature}, std::pair{"signature not hexadecimal", not_hex},
        std::pair{"message changed", other_message}}) {
    SCOPED_TRACE(name);
    KeyCache cache;
    EXPECT_FALSE(detail::selftest(cache, constants));
  }
}

TEST(GuardConstantsGenerator, OutputIsReproducibleAndChecksTheKeyFile) {
  TempDir dir;
  const std::string generator = VELMORA_GUARD_CONSTANTS;
  // Asserted rather than expected, because the comparison below needs both output files.
  ASSERT_EQ(run_program({generator, VELMORA_TEST_KEY_PUB, (dir / "a.cpp").string()}).exit_code, 0);
  ASSERT_EQ(run_program({generator, VELMORA_TEST_KEY_PUB, (dir / "b.cpp").string()}).exit_code, 0);
  EXPECT_EQ(read_file(dir / "a.cpp"), read_file(dir / "b.cpp"));
  EXPECT_NE(read_file(dir / "a.cpp").find(std::string(FP)), std::string::npos);

  // The committed release key file is consistent.
  EXPECT_EQ(run_program({generator, VELMORA_RELEASE_KEY_PUB, (dir / "release.cpp").string()}).exit_code, 0);

  // A self-test signature that does not belong to the public key fails the build.
  KeyFile key = read_key_file(VELMORA_TEST_KEY_PUB);
  // Flips one bit and writes the file in its normal format, so it remains readable and only the
  // signature no longer fits the key.
  key.selftest_signature[0] ^= 1;
  write_file(dir / "broken.pub", format_key_file(key));
  auto broken = run_program({generator, (dir / "broken.pub").string(), (dir / "c.cpp").string()});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.err.find("self-test signature"), std::string::npos) << broken.err;
  // A refused key must leave no source file behind that a build could go on to compile.
  EXPECT_FALSE(std::filesystem::exists(dir / "c.cpp"));
}

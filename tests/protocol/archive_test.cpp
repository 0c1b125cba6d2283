// Unpacking real ZIP archives written with libzip: member order, progress,
// cancel, libzip's own failures, and hostile names that must never write
// outside the destination.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "update_protocol/archive.h"
#include "update_protocol/errors.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::replace_bytes;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_zip;
using testing_support::ZipMember;
using update_protocol::safe_extract;
using Kind = ZipMember::Kind;

namespace {

// Turns a libzip error code into the library's own wording, so that a test can compare messages
// without copying text that depends on libzip.
std::string libzip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object and goes away with zip_error_fini, so it has to be copied
  // into a std::string before the cleanup call.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Every entry below `root`, relative, links not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  // A root that does not exist gives an empty set; without this check the recursive iterator would
  // throw. symlink_status looks at the root itself, not at what it may point to.
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The relative path is worked out from the text alone, so a link is listed under its own name
    // and not under the name of its target.
    std::string entry = platform::utf8(e.path().lexically_relative(root));
    std::replace(entry.begin(), entry.end(), '\\', '/');  // Windows separators
    entries.insert(entry);
  }
  return entries;
}

// Reads a little-endian 32-bit field, the byte order ZIP uses: the bytes 50 4B 01 02 become
// 0x02014b50. The step through unsigned char keeps a byte of 0x80 or more from being sign-extended
// and filling the upper bits with ones. The caller must make sure that four bytes follow `at`.
std::uint32_t get32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// The 16-bit counterpart of get32: the bytes 0C 00 give 12.
std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Points every central-directory entry at the first entry's data: one data
// stream, unpacked once per entry (the members' names must have one length).
void overlap_all_entries(const fs::path& archive) {
  std::string b = read_file(archive);
  // The end-of-central-directory record closes a ZIP file, so the search runs from the back; a
  // match further forward could be member data.
  const std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  // In the end record, offset 16 holds the position of the central directory and offset 10 the
  // total number of entries. These are the plain 16- and 32-bit fields, so the helper suits small
  // archives without ZIP64 values.
  const std::size_t first = get32(b, end + 16);
  const std::size_t entries = get16(b, end + 10);
  std::size_t at = first;
  for (std::size_t i = 0; i < entries; ++i) {
    // A fatal assertion returns from this helper only. The archive is then left as it was, since
    // write_file comes last, and the calling test goes on.
    ASSERT_EQ(get32(b, at), 0x02014b50u);
    // A central entry is 46 fixed bytes followed by name, extra field and comment, whose lengths
    // stand at offsets 28, 30 and 32. A four-letter name with neither of the others puts the next
    // entry 50 bytes on.
    const std::size_t next = at + 46 + get16(b, at + 28) + get16(b, at + 30) + get16(b, at + 32);
    if (i > 0) {
      // The 20 bytes cover offsets 8 to 27 and stop just before the name length at 28, so each
      // entry keeps its own name. Both replacements keep the length, which leaves every offset in
      // the archive valid.
      b.replace(at + 8, 20, b.substr(first + 8, 20));  // flags, method, time, date, CRC, sizes
      b.replace(at + 42, 4, b.substr(first + 42, 4));  // where the local header lies
    }
    at = next;
  }
  write_file(archive, b);
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string is found at every position and the loop would
// not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

TEST(SafeExtract, WritesMembersInOrderAndReportsProgressForEach) {
  TempDir dir;
  const fs::path archive = dir / "patch.zip";
  write_zip(archive, {
                         {"Папка", "", Kind::folder},
                         {"Папка/данные.bin", std::string(300000, 'x') + "конец", Kind::file, true},
                         {"a/b/c.txt", "stored", Kind::file, false},
                     });
  // Collects (index, total) pairs. The index counts from 1, and the folder entry counts as a
  // member, hence three calls for two files and one folder.
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  // Neither "staging" nor "extracted" exists yet, so the extraction has to make the whole chain of
  // folders.
  const fs::path destination = dir / "staging" / "extracted";
  safe_extract(archive, destination, [&](std::size_t i, std::size_t n) { calls.emplace_back(i, n); });

  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(read_file(destination / platform::path_from_utf8("Папка/данные.bin")), std::string(300000, 'x') + "конец");
  EXPECT_EQ(read_file(destination / "a" / "b" / "c.txt"), "stored");
  // "a" and "a/b" have no entries of their own in the archive; they appear because the parents of
  // "a/b/c.txt" are created from its name.
  EXPECT_EQ(tree(destination), (std::set<std::string>{"Папка", "Папка/данные.bin", "a", "a/b", "a/b/c.txt"}));
}

// Bytes that do not compress, in sizes on both sides of the pieces in which
// the archive is read, stored and deflated: each member comes back whole.
TEST(SafeExtract, MembersOfEverySizeComeBackWhole) {
  TempDir dir;
  std::vector<ZipMember> members;
  // A fixed start value makes the bytes the same on each run, so a failure can be repeated.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  // 262144 is 256 KiB, tried with one byte less and one byte more. Size 0 checks that an empty
  // member still produces a file.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100000}, std::size_t{262143},
                                 std::size_t{262144}, std::size_t{262145}, std::size_t{1000003}}) {
    for (const bool deflate : {false, true}) {
      std::string content(size, '\0');
      for (char& c : content) {
        // A linear congruential generator; the unsigned multiplication wraps modulo 2^64 by
        // definition. The byte is taken from the top because the low bits of such a generator
        // repeat after short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(state >> 56);
      }
      // The name carries size and method, as in "262144.deflated". That keeps the names distinct,
      // so no member replaces another, and it tells a failed comparison apart from the rest.
      members.push_back({std::to_string(size) + (deflate ? ".deflated" : ".stored"), content, Kind::file, deflate});
    }
  }
  write_zip(dir / "p.zip", members);
  safe_extract(dir / "p.zip", dir / "out");
  for (const ZipMember& m : members) EXPECT_EQ(read_file(dir / "out" / m.name), m.content) << m.name;
}

TEST(SafeExtract, ReplacesExistingFilesAndKeepsOtherEntries) {
  TempDir dir;
  const fs::path destination = dir / "out";
  // The old text is longer on purpose: writing "new" over it without truncating would leave "new
  // and longer", which the comparison below would catch.
  write_file(destination / "sub" / "same.txt", "old and longer");
  write_file(destination / "other.txt", "untouched");
  // The folder entry comes after a file inside that folder, so it meets a folder that already
  // exists and must leave its contents alone.
  write_zip(dir / "p.zip", {{"sub/same.txt", "new"}, {"sub/", "", Kind::folder}});
  safe_extract(dir / "p.zip", destination);
  EXPECT_EQ(read_file(destination / "sub" / "same.txt"), "new");
  EXPECT_EQ(read_file(destination / "other.txt"), "untouched");
}

TEST(SafeExtract, EmptyArchiveCreatesTheDestinationAndNeverReportsProgress) {
  TempDir dir;
  write_zip(dir / "empty.zip", {});
  bool called = false;
  const fs::path destination = dir / "deep" / "er" / "extracted";
  safe_extract(dir / "empty.zip", destination, [&](std::size_t, std::size_t) { called = true; });
  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_TRUE(fs::is_empty(destination));
  EXPECT_FALSE(called);
}

TEST(SafeExtract, ZipReaderFailuresPassOnWithLibzipsMessage) {
  // One damaged archive per row. The lambdas capture nothing, which is what lets them convert to
  // the plain function pointer `make`.
  struct Row {
    const char* name;
    int libzip_code;
    std::string (*make)(const fs::path& dir);  // returns the archive's file name
  };
  const Row rows[] = {
      {"not a zip", ZIP_ER_NOZIP,
       [](const fs::path& d) {
         write_file(d / "a.zip", "this is plain text, long enough to be looked at as an archive");
         return std::string("a.zip");
       }},
      {"stored member damaged: CRC checked as it is read", ZIP_ER_CRC,
       [](const fs::path& d) {
         write_zip(d / "a.zip", {{"first.txt", "fine"}, {"data.bin", "payload-AAAA-payload"}});
         replace_bytes(d / "a.zip", "AAAA", "AAAB");
         return std::string("a.zip");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path archive = dir / row.make(dir.path());
    // Counted after the archive has been written and before it is opened for extraction, so an
    // equal count after the exception shows that the failure path closed what it had opened.
    const std::size_t descriptors = testing_support::open_file_count();
    try {
      safe_extract(archive, dir / "out");
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      // The whole message is compared, so a prefix or a file name added to libzip's text would
      // fail the test.
      EXPECT_EQ(std::string(e.what()), libzip_message(row.libzip_code));
    }
    EXPECT_EQ(testing_support::open_file_count(), descriptors);
  }
}

TEST(SafeExtract, DamagedDeflatedMemberFails) {
  TempDir dir;
  std::string content;
  // 7919 shares no factor with 1000, so the numbers run through all 1000 values before repeating
  // (0, 919, 838, 757, ...). This keeps the deflated data well longer than the 100 bytes the
  // damage below reaches into.
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i * 7919 % 1000) + "\n";
  write_zip(dir / "a.zip", {{"text.txt", content, Kind::file, true}});
  // Flip a byte in the middle of the compressed data.
  std::string bytes = read_file(dir / "a.zip");
  // A local header has 30 fixed bytes followed by the name. With the 8 letters of "text.txt" the
  // data starts at 38, provided no extra field was written, and the changed byte lies at 138.
  const std::size_t data_start = 30 + std::string("text.txt").size();
  // XOR with a value other than zero is certain to change the byte, whatever it was.
  bytes[data_start + 100] = static_cast<char>(bytes[data_start + 100] ^ 0x55);
  write_file(dir / "a.zip", bytes);
  // Only the type is checked: damage inside a deflated stream can show up as a decoding error or
  // as a wrong checksum, so the message is not fixed.
  EXPECT_THROW(safe_extract(dir / "a.zip", dir / "out"), std::runtime_error);
}

TEST(SafeExtract, CancelBeforeAMemberStopsWithAPlainFailure) {
  TempDir dir;
  write_zip(dir / "p.zip", {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}});
  update_protocol::CancelEvent cancel;
  std::vector<std::size_t> seen;
  try {
    safe_extract(
        dir / "p.zip", dir / "out",
        [&](std::size_t i, std::size_t) {
          seen.push_back(i);
          // Index 1 is reported once "one.txt" is on disk. Setting the event here means the
          // request is first noticed ahead of the second member.
          if (i == 1) cancel.set();
        },
        &cancel);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Распаковка отменена");
  }
  EXPECT_EQ(seen, std::vector<std::size_t>{1});
  EXPECT_EQ(tree(dir / "out"), std::set<std::string>{"one.txt"});

  // Already set: the destination is made, nothing is unpacked.
  EXPECT_THROW(safe_extract(dir / "p.zip", dir / "out2", {}, &cancel), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(dir / "out2"));
  EXPECT_TRUE(fs::is_empty(dir / "out2"));
}

// A handler that takes every cancellation as UpdateCancelled takes this one
// too, and the failure still says what it is.
TEST(SafeExtract, CancelIsAnUpdateCancelledThatSaysSo) {
  TempDir dir;
  write_zip(dir / "p.zip", {{"one.txt", "1"}, {"two.txt", "2"}});
  update_protocol::CancelEvent cancel;
  cancel.set();
  try {
    safe_extract(dir / "p.zip", dir / "out", {}, &cancel);
    ADD_FAILURE() << "no failure";
  } catch (const update_protocol::UpdateCancelled&) {
    EXPECT_EQ(update_protocol::describe(std::current_exception()), "Распаковка отменена");
  }
}

TEST(SafeExtract, HostileArchivesNeverWriteOutsideTheDestination) {
  // `refused` expects the message about an unacceptable path, `too_large` the one about the size
  // limit, and `failed` some other runtime error.
  enum class Outcome { unpacked, refused, failed, too_large };
  struct Row {
    const char* name;
    std::vector<ZipMember> members;  // "{outside}" in a name or link stands for the outside folder
    // An empty target asks for a real folder instead of a link. The pairs are made in the order
    // given, so "real" exists before the link "in" points to it.
    std::vector<std::pair<const char*, const char*>> links;  // made in the destination first: name, target
    Outcome outcome;
    // Needed for refused and too_large rows, where it becomes a std::string; a null pointer there
    // would be undefined behaviour. The other rows leave it null.
    const char* refused_name;                          // the stored name in the message
    std::set<std::string> destination;                 // every entry of the destination afterwards
    bool duplicate = false;                            // forge "dup.tx2" into "dup.txt" (libzip refuses to write it)
    void (*forge)(const fs::path& archive) = nullptr;  // alters the written archive
    std::uint64_t limit = update_protocol::MAX_EXTRACTED_BYTES;  // bytes the archive may unpack to
  };
  constexpr std::uint64_t MiB = 1024 * 1024;
  // 32 MiB of zeros deflate to about 32 KiB.
  const std::string zeros(32 * MiB, '\0');
  // Once forged, all twelve entries unpack to 4 MiB each. With a limit of 16 MiB, m000 to m003
  // fill it exactly and m004 is the first to exceed it. The zero padding keeps each name at four
  // letters, from m000 to m011, as overlap_all_entries requires.
  std::vector<ZipMember> shared_stream = {{"m000", std::string(4 * MiB, '\0'), Kind::file, true}};
  for (int i = 1; i < 12; ++i)
    shared_stream.push_back({"m" + std::string(i < 10 ? "00" : "0") + std::to_string(i), "x"});
  const std::set<std::string> before_only = {"before.txt"};
  // In the refused rows "before.txt" stays and "after.txt" is missing: members ahead of the
  // refused one are written and extraction ends there. The two zip bomb rows fix the edge of the
  // limit: 32 MiB is accepted with a limit of exactly 32 MiB, while a limit of 8 MiB leaves a
  // partial "bomb.bin" behind.
  const Row rows[] = {
      {"a '..' first step",
       {{"before.txt", "b"}, {"../evil.txt", "x"}, {"after.txt", "a"}},
       {},
       Outcome::refused,
       "../evil.txt",
       before_only},
      {"down then two steps up",
       {{"before.txt", "b"}, {"sub/../../evil.txt", "x"}, {"after.txt", "a"}},
       {},
       Outcome::refused,
       "sub/../../evil.txt",
       before_only},
      {"down and back up, staying inside is accepted",
       {{"before.txt", "b"}, {"sub/../inside.txt", "x"}, {"after.txt", "a"}},
       {},
       Outcome::unpacked,
       nullptr,
       {"before.txt", "inside.txt", "after.txt"}},
      {"absolute path",
       {{"before.txt", "b"}, {"{outside}/abs.txt", "x"}, {"after.txt", "a"}},
       {},
       Outcome::refused,
       "{outside}/abs.txt",
       before_only},
      {"drive letter and slash",
       {{"before.txt", "b"}, {"C:/evil.txt", "x"}},
       {},
       Outcome::refused,
       "C:/evil.txt",
       before_only},
      {"drive letter without slash",
       {{"before.txt", "b"}, {"c:evil.txt", "x"}},
       {},
       Outcome::refused,
       "c:evil.txt",
       before_only},
      {"backslash '..'",
       {{"before.txt", "b"}, {"..\\evil.txt", "x"}},
       {},
       Outcome::refused,
       "..\\evil.txt",
       before_only},
      {"a Windows device name", {{"before.txt", "b"}, {"sub/CON", "x"}}, {}, Outcome::refused, "sub/CON", before_only},
      {"a device name with an extension",
       {{"before.txt", "b"}, {"lpt1.txt", "x"}},
       {},
       Outcome::refused,
       "lpt1.txt",
       before_only},
      {"a trailing dot", {{"before.txt", "b"}, {"data.win.", "x"}}, {}, Outcome::refused, "data.win.", before_only},
      {"a folder with a trailing blank",
       {{"before.txt", "b"}, {"lang /ru.json", "x"}},
       {},
       Outcome::refused,
       "lang /ru.json",
       before_only},
      {"leading backslash",
       {{"before.txt", "b"}, {"\\evil.txt", "x"}},
       {},
       Outcome::refused,
       "\\evil.txt",
       before_only},
      {"backslashes down and back up stay inside",
       {{"sub\\..\\ok.txt", "x"}},
       {},
       Outcome::unpacked,
       nullptr,
       {"ok.txt"}},
      {"folder entry climbing out",
       {{"before.txt", "b"}, {"../evil", "", Kind::folder}},
       {},
       Outcome::refused,
       "../evil/",
       before_only},
      {"symbolic-link entry becomes a plain file",
       {{"before.txt", "b"}, {"link", "{outside}", Kind::symlink}, {"after.txt", "a"}},
       {},
       Outcome::unpacked,
       nullptr,
       {"before.txt", "link", "after.txt"}},
      {"member below a symbolic-link entry cannot follow it",
       {{"link", "{outside}", Kind::symlink}, {"link/escape.txt", "x"}},
       {},
       Outcome::failed,
       nullptr,
       {"link"}},
      {"existing link in the destination pointing outside",
       {{"before.txt", "b"}, {"out/evil.txt", "x"}},
       {{"out", "{outside}"}},
       Outcome::refused,
       "out/evil.txt",
       {"before.txt", "out"}},
      {"existing link as the member's own name, target not there yet",
       {{"before.txt", "b"}, {"out.txt", "x"}},
       {{"out.txt", "{outside}/new.txt"}},
       Outcome::refused,
       "out.txt",
       {"before.txt", "out.txt"}},
      {"existing link climbing out through '..'",
       {{"up/../evil.txt", "x"}},
       {{"up", "{outside}"}},
       Outcome::refused,
       "up/../evil.txt",
       {"up"}},
      {"existing link pointing inside is followed",
       {{"in/x.txt", "x"}},
       {{"real", ""}, {"in", "real"}},
       Outcome::unpacked,
       nullptr,
       {"real", "real/x.txt", "in"}},
      {"duplicate name: the later member replaces the earlier",
       {{"dup.txt", "first"}, {"dup.tx2", "second"}},
       {},
       Outcome::unpacked,
       nullptr,
       {"dup.txt"},
       true},
      {"zip bomb: stops at the limit",
       {{"bomb.bin", zeros, Kind::file, true}},
       {},
       Outcome::too_large,
       "bomb.bin",
       {"bomb.bin"},
       false,
       nullptr,
       8 * MiB},
      {"a zip bomb within the limit unpacks",
       {{"bomb.bin", zeros, Kind::file, true}},
       {},
       Outcome::unpacked,
       nullptr,
       {"bomb.bin"},
       false,
       nullptr,
       32 * MiB},
      {"overlapping entries share one data stream: they count each time",
       shared_stream,
       {},
       Outcome::too_large,
       "m004",
       {"m000", "m001", "m002", "m003", "m004"},
       false,
       overlap_all_entries,
       16 * MiB},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.links.empty() && !testing_support::symlinks_supported()) continue;  // Wine makes no links
    TempDir dir;
    const fs::path destination = dir / "dest";
    const fs::path outside = dir / "outside";
    fs::create_directories(destination);
    fs::create_directories(outside);
    const std::string outside_text = platform::utf8(outside);

    for (const auto& [link, target] : row.links) {
      if (*target == '\0') {
        fs::create_directories(destination / link);
      } else {
        // A relative target such as "real" is resolved from the folder holding the link, so it
        // stays inside the destination.
        fs::create_symlink(replace_all(target, "{outside}", outside_text), destination / link);
      }
    }
    std::vector<ZipMember> members = row.members;
    for (ZipMember& m : members) {
      m.name = replace_all(m.name, "{outside}", outside_text);
      // The content needs the replacement too, because a symbolic-link entry stores its target as
      // its content.
      m.content = replace_all(m.content, "{outside}", outside_text);
    }
    write_zip(dir / "hostile.zip", members);
    // Both names have seven letters, so no length or offset in the archive has to change with
    // them.
    if (row.duplicate) replace_bytes(dir / "hostile.zip", "dup.tx2", "dup.txt");
    if (row.forge) row.forge(dir / "hostile.zip");

    const std::size_t descriptors = testing_support::open_file_count();
    std::size_t progress_calls = 0;
    try {
      safe_extract(
          dir / "hostile.zip", destination, [&](std::size_t, std::size_t) { ++progress_calls; }, nullptr, row.limit);
      // Reached only when nothing was thrown, so a row that expects a failure is caught here.
      EXPECT_EQ(row.outcome, Outcome::unpacked);
      EXPECT_EQ(progress_calls, members.size());
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      if (row.outcome == Outcome::refused) {
        EXPECT_EQ(message, "Недопустимый путь в архиве: " + replace_all(row.refused_name, "{outside}", outside_text));
      } else if (row.outcome == Outcome::too_large) {
        EXPECT_EQ(message, "Архив распаковывается больше чем в " + std::to_string(row.limit) +
                               " байт: " + std::string(row.refused_name));
      } else {
        // Also catches an `unpacked` row that threw, and prints the message. The row meant for
        // this branch is "link/escape.txt": "link" has been written as a plain file, so nothing
        // can be created below it.
        EXPECT_EQ(row.outcome, Outcome::failed) << message;
        // Makes sure the failure came from the file system or the archive and was not a refusal of
        // the name, which would belong in a refused row.
        EXPECT_EQ(message.find("Недопустимый путь"), std::string::npos) << message;
      }
    }
    // Checked after success and failure alike, so each way out of the extraction has to close its
    // files.
    EXPECT_EQ(testing_support::open_file_count(), descriptors);
    // Nothing beside the destination either ("../" lands in the test's own folder).
    EXPECT_EQ(tree(outside), std::set<std::string>{});
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.insert(platform::utf8(e.path().filename()));
    EXPECT_EQ(top, (std::set<std::string>{"dest", "outside", "hostile.zip"}));
    // Compares the full set of entries, so a leftover file fails the row just as a missing one
    // does.
    EXPECT_EQ(tree(destination), row.destination);
    // Adds up what is really on disk, partial files included: the limit has to hold for the bytes
    // written and not just for the sizes the archive declares.
    std::uintmax_t unpacked = 0;
    for (const auto& e : fs::recursive_directory_iterator(destination)) {
      if (e.is_regular_file()) unpacked += e.file_size();
    }
    EXPECT_LE(unpacked, row.limit);
    if (row.destination.count("before.txt")) {
      EXPECT_EQ(read_file(destination / "before.txt"), "b");
    }
  }
}

TEST(SafeExtract, SymbolicLinkEntryIsWrittenAsAPlainFileHoldingItsTarget) {
  TempDir dir;
  write_zip(dir / "p.zip", {{"link", "/etc/passwd", Kind::symlink}});
  safe_extract(dir / "p.zip", dir / "out");
  // symlink_status does not follow links, so a real link would be seen as one and fail here even
  // if its target were a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out" / "link")));
  EXPECT_EQ(read_file(dir / "out" / "link"), "/etc/passwd");
}

TEST(SafeExtract, DuplicateNameKeepsTheLaterContent) {
  TempDir dir;
  write_zip(dir / "p.zip", {{"dup.txt", "first"}, {"dup.tx2", "second"}});
  // libzip does not write two members of one name, so the second is stored as "dup.tx2" and
  // renamed in the finished file.
  replace_bytes(dir / "p.zip", "dup.tx2", "dup.txt");
  safe_extract(dir / "p.zip", dir / "out");
  EXPECT_EQ(read_file(dir / "out" / "dup.txt"), "second");
}

TEST(WindowsSpecialName, DevicesAndTrailingDotsOrBlanks) {
  struct Row {
    const char* step;
    bool special;
  };
  // Case does not matter, and what follows the first dot is ignored, as are blanks before it:
  // "nul.tar.gz" and "CON .txt" count as devices. One digit is required, so "COM" and "COM10" are
  // ordinary; "\xc2\xb9" is a superscript one in UTF-8, which counts as a digit. "." and ".." end
  // in a dot but are not special here, since they are steps of a path and not names.
  const Row rows[] = {
      {"CON", true},         {"con", true},      {"Nul", true},      {"PRN", true},        {"AUX", true},
      {"COM1", true},        {"com9", true},     {"LPT1.txt", true}, {"nul.tar.gz", true}, {"CON .txt", true},
      {"COM\xc2\xb9", true}, {"name.", true},    {"name ", true},    {"...", true},        {"CONIN$", true},
      {"console", false},    {"COM", false},     {"COM10", false},   {"LPT", false},       {"icon.ico", false},
      {"data.win", false},   {".hidden", false}, {"a b.txt", false}, {"нул", false},       {".", false},
      {"..", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    EXPECT_EQ(update_protocol::detail::is_windows_special_name(row.step), row.special);
  }
}

// Several members are inflated at once; what reaches the disk and the
// progress calls are still those of unpacking one member after the other.
TEST(SafeExtractInParallel, ProgressComesInMemberOrderOnTheCallingThread) {
  TempDir dir;
  std::vector<ZipMember> members;
  for (int i = 0; i < 40; ++i) {
    // Sizes that differ a lot, so later members often end before earlier ones.
    const std::size_t size = i % 5 == 0 ? 2 * 1024 * 1024 : 100 + static_cast<std::size_t>(i);
    members.push_back({"part/m" + std::to_string(i) + ".bin", std::string(size, static_cast<char>('a' + i % 26)),
                       Kind::file, i % 2 == 0});
    // Puts a folder in the middle, after m20, which makes 41 members and shows that folders take
    // their turn in the numbering as well.
    if (i == 20) members.push_back({"part/folder", "", Kind::folder});
  }
  write_zip(dir / "p.zip", members);
  const auto caller = std::this_thread::get_id();
  std::vector<std::size_t> seen;
  bool other_thread = false;
  safe_extract(dir / "p.zip", dir / "out", [&](std::size_t index, std::size_t total) {
    EXPECT_EQ(total, members.size());
    if (std::this_thread::get_id() != caller) other_thread = true;
    // Every member up to this one is whole on disk.
    const ZipMember& m = members[index - 1];
    if (m.kind == Kind::file) {
      EXPECT_EQ(read_file(dir / "out" / m.name), m.content) << m.name;
    }
    seen.push_back(index);
  });
  std::vector<std::size_t> expected(members.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(other_thread);
}

TEST(SafeExtractInParallel, AFailingMemberStopsTheLaterOnesAndLeavesNoneOfThemBehind) {
  TempDir dir;
  const std::size_t size = 2 * 1024 * 1024;
  std::vector<ZipMember> members;
  for (int i = 0; i < 8; ++i) {
    std::string content(size, static_cast<char>('a' + i));
    // The marker has 12 characters and replaces as many, so the size stays at 2 MiB. Its digit
    // makes it unique in the archive, which lets the damage below hit one chosen member.
    content.replace(size / 2, 12, "MEMBER" + std::to_string(i) + "-MARK");
    members.push_back({"m" + std::to_string(i) + ".bin", content});
  }
  write_zip(dir / "p.zip", members);
  replace_bytes(dir / "p.zip", "MEMBER3-MARK", "MEMBER3-XXXX");  // its CRC no longer matches
  std::vector<std::size_t> seen;
  try {
    safe_extract(dir / "p.zip", dir / "out", [&](std::size_t index, std::size_t) { seen.push_back(index); });
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), libzip_message(ZIP_ER_CRC));
  }
  // m3.bin is the fourth member; it fails before its report, so the calls end at 3.
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3}));
  // The members before it are whole, the failing one stays as far as it got,
  // nothing of the later ones is left.
  EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"m0.bin", "m1.bin", "m2.bin", "m3.bin"}));
  // m3.bin is left out of the comparison because only its presence is promised, not its content.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(dir / "out" / members[i].name), members[i].content);
}

TEST(SafeExtractInParallel, ACancelRemovesEveryMemberNotReportedYet) {
  TempDir dir;
  std::vector<ZipMember> members;
  for (int i = 0; i < 8; ++i)
    members.push_back({"m" + std::to_string(i) + ".bin", std::string(2 * 1024 * 1024, 'x'), Kind::file, true});
  write_zip(dir / "p.zip", members);
  update_protocol::CancelEvent cancel;
  std::vector<std::size_t> seen;
  try {
    safe_extract(
        dir / "p.zip", dir / "out",
        [&](std::size_t index, std::size_t) {
          seen.push_back(index);
          // Cancels while m1.bin is being reported. Later members may already be partly or fully
          // inflated by then, and the check below requires that no trace of them is left.
          if (index == 2) cancel.set();
        },
        &cancel);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Распаковка отменена");
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"m0.bin", "m1.bin"}));

  // A failing progress call (the update job's own cancel) ends it the same way.
  struct Stop {};
  seen.clear();
  EXPECT_THROW(safe_extract(dir / "p.zip", dir / "out2",
                            [&](std::size_t index, std::size_t) {
                              seen.push_back(index);
                              if (index == 3) throw Stop{};
                            }),
               Stop);
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3}));
  // m2.bin stays although its own report threw: a member counts as reported as soon as the call
  // for it is made, and just those after it are removed.
  EXPECT_EQ(tree(dir / "out2"), (std::set<std::string>{"m0.bin", "m1.bin", "m2.bin"}));
}

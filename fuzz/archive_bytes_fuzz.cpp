// The unpacker over damaged real archives: the input is the ZIP file itself,
// byte for byte, as a real writer made it and then mutated where ZIP readers
// go wrong: the sizes, offsets and counts of the local headers, the central
// directory and its end records, the Zip64 fields, and the comments. Whatever
// the bytes, unpacking with a byte cap ends without a crash, writes nothing
// outside the destination, no link, and no more than the cap.
//
// The seeds (fuzz/corpus/archive_bytes) are archives of Info-ZIP zip,
// bsdtar, Python's zipfile and libzip, some of them with Zip64 records, and
// the names of fuzz/corpus/archive as real archives.
//
// A faulty name check would write where a name leads, so inputs whose member
// names start at the root or climb more than three ".." steps are skipped:
// the sandbox is four folders deep, and every escape within reach is seen.

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_sandbox.h"
#include "update_protocol/archive.h"

namespace fs = std::filesystem;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

// Small enough that a zip bomb stops at once, large enough for every seed.
constexpr std::uint64_t BYTE_CAP = 256 * 1024;
constexpr std::size_t LARGEST_INPUT = 64 * 1024;

using fuzz_support::climbs;

// Whether every member name, as libzip reads it (the unpacker reads them the
// same way), stays within reach of the sandbox. An archive that libzip cannot
// open has no names to fear.
bool names_within_reach(const fs::path& archive) {
  int code = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!z) return true;
  bool ok = true;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; ok && i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) continue;
    const std::string_view text(name);
    ok = climbs(text) <= 3 && !text.starts_with('/') && !text.starts_with('\\');
  }
  zip_discard(z);
  return ok;
}

struct Tally {
  std::size_t entries = 0;
  std::size_t links = 0;
  std::uint64_t file_bytes = 0;
};

Tally tally(const fs::path& folder) {
  Tally t;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    ++t.entries;
    const fs::file_status status = it->symlink_status(ec);
    if (fs::is_symlink(status)) ++t.links;
    if (fs::is_regular_file(status)) t.file_bytes += it->file_size(ec);
  }
  return t;
}

// --- The ZIP-aware mutation -------------------------------------------------

struct Field {
  std::size_t offset;
  std::size_t width;  // bytes, little-endian
};

enum class Kind { local, central, end, zip64_end, zip64_locator, descriptor };

struct Record {
  Kind kind;
  std::size_t at;
};

// The fields of each record that readers trust: versions, flags, method,
// CRC, sizes, name, extra and comment lengths, disk numbers, counts and
// offsets.
const std::vector<Field>& fields_of(Kind kind) {
  static const std::vector<Field> local = {{4, 2}, {6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}};
  static const std::vector<Field> central = {{6, 2},  {8, 2},  {10, 2}, {16, 4}, {20, 4}, {24, 4},
                                             {28, 2}, {30, 2}, {32, 2}, {34, 2}, {38, 4}, {42, 4}};
  static const std::vector<Field> end = {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}};
  static const std::vector<Field> zip64_end = {{4, 8}, {14, 2}, {16, 4}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 8}};
  static const std::vector<Field> zip64_locator = {{4, 4}, {8, 8}, {16, 4}};
  static const std::vector<Field> descriptor = {{4, 4}, {8, 4}, {12, 4}, {16, 4}};
  switch (kind) {
    case Kind::local: return local;
    case Kind::central: return central;
    case Kind::end: return end;
    case Kind::zip64_end: return zip64_end;
    case Kind::zip64_locator: return zip64_locator;
    case Kind::descriptor: return descriptor;
  }
  return local;
}

std::vector<Record> find_records(const std::uint8_t* data, std::size_t size) {
  std::vector<Record> out;
  for (std::size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] != 'P' || data[i + 1] != 'K') continue;
    const int a = data[i + 2], b = data[i + 3];
    if (a == 3 && b == 4) out.push_back({Kind::local, i});
    if (a == 1 && b == 2) out.push_back({Kind::central, i});
    if (a == 5 && b == 6) out.push_back({Kind::end, i});
    if (a == 6 && b == 6) out.push_back({Kind::zip64_end, i});
    if (a == 6 && b == 7) out.push_back({Kind::zip64_locator, i});
    if (a == 7 && b == 8) out.push_back({Kind::descriptor, i});
  }
  return out;
}

std::uint64_t get(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

void put(std::uint8_t* p, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A value that readers treat specially, or one near the current one.
std::uint64_t interesting(std::uint64_t current, std::size_t width, std::size_t size, std::minstd_rand& rng) {
  const std::uint64_t max = width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
  switch (rng() % 9) {
    case 0: return 0;
    case 1: return 1;
    case 2: return max;  // 0xFFFF / 0xFFFFFFFF: "look in the Zip64 field"
    case 3: return max - 1;
    case 4: return current + 1;
    case 5: return current - 1;
    case 6: return size;
    case 7: return current + (rng() % 64) - 32;
    default: return (static_cast<std::uint64_t>(rng()) << 32) ^ rng();
  }
}

// The extra field of a local or central header: where it starts and its length.
bool extra_of(const std::uint8_t* data, std::size_t size, const Record& r, std::size_t& start, std::size_t& length) {
  const bool central = r.kind == Kind::central;
  const std::size_t fixed = central ? 46 : 30;
  if (r.at + fixed > size) return false;
  const std::size_t name = get(data + r.at + (central ? 28 : 26), 2);
  length = get(data + r.at + (central ? 30 : 28), 2);
  start = r.at + fixed + name;
  return start + length <= size;
}

// Mutates one Zip64 extra block (id 1) of a header, or gives a header one
// with its 32-bit fields set to "see Zip64". Returns the new size, 0 when
// there was nothing to do.
std::size_t mutate_zip64_extra(std::uint8_t* data, std::size_t size, std::size_t max_size,
                               const std::vector<Record>& records, std::minstd_rand& rng) {
  std::vector<Record> headers;
  for (const Record& r : records) {
    if (r.kind == Kind::local || r.kind == Kind::central) headers.push_back(r);
  }
  if (headers.empty()) return 0;
  const Record r = headers[rng() % headers.size()];
  std::size_t start = 0, length = 0;
  if (!extra_of(data, size, r, start, length)) return 0;
  for (std::size_t p = start; p + 4 <= start + length;) {
    const std::size_t id = get(data + p, 2), block = get(data + p + 2, 2);
    if (id == 1 && block >= 8 && p + 4 + block <= start + length) {
      const std::size_t slot = (rng() % (block / 8)) * 8;
      put(data + p + 4 + slot, 8, interesting(get(data + p + 4 + slot, 8), 8, size, rng));
      if (rng() % 4 == 0) put(data + p + 2, 2, interesting(block, 2, size, rng));  // a wrong block length
      return size;
    }
    p += 4 + block;
  }
  // None yet: insert one of 8 to 28 bytes at the front of the extra field.
  const std::size_t block = std::array<std::size_t, 4>{8, 16, 24, 28}[rng() % 4];
  if (size + 4 + block > max_size) return 0;
  std::memmove(data + start + 4 + block, data + start, size - start);
  put(data + start, 2, 1);
  put(data + start + 2, 2, block);
  for (std::size_t i = 0; i < block; i += 8) put(data + start + 4 + i, std::min<std::size_t>(8, block - i), rng());
  const bool central = r.kind == Kind::central;
  put(data + r.at + (central ? 30 : 28), 2, length + 4 + block);
  put(data + r.at + (central ? 20 : 18), 4, 0xFFFFFFFF);
  put(data + r.at + (central ? 24 : 22), 4, 0xFFFFFFFF);
  if (central && rng() % 2) put(data + r.at + 42, 4, 0xFFFFFFFF);
  return size + 4 + block;
}

// The archive comment: a new length (true or false), or bytes added at the
// end, now and then an end record's look-alike among them.
std::size_t mutate_comment(std::uint8_t* data, std::size_t size, std::size_t max_size,
                           const std::vector<Record>& records, std::minstd_rand& rng) {
  const Record* end = nullptr;
  for (const Record& r : records) {
    if (r.kind == Kind::end && r.at + 22 <= size) end = &r;
  }
  if (!end) return 0;
  std::uint8_t* length = data + end->at + 20;
  if (rng() % 2) {
    put(length, 2, rng() % 3 ? size - (end->at + 22) : interesting(get(length, 2), 2, size, rng));
    return size;
  }
  std::size_t add = 1 + rng() % 64;
  if (size + add > max_size) return 0;
  for (std::size_t i = 0; i < add; ++i) data[size + i] = static_cast<std::uint8_t>(rng());
  if (add >= 22 && rng() % 2) {
    // A second end record inside the comment, pointing somewhere.
    std::memcpy(data + size, data + end->at, 22);
    put(data + size + 16, 4, interesting(get(data + end->at + 16, 4), 4, size, rng));
  }
  put(length, 2, rng() % 4 ? size + add - (end->at + 22) : rng());
  return size + add;
}

// A copy of one central record right behind it, with the counts raised: two
// members sharing one local header and its data.
std::size_t duplicate_central(std::uint8_t* data, std::size_t size, std::size_t max_size,
                              const std::vector<Record>& records, std::minstd_rand& rng) {
  std::vector<Record> centrals;
  const Record* end = nullptr;
  for (const Record& r : records) {
    if (r.kind == Kind::central) centrals.push_back(r);
    if (r.kind == Kind::end && r.at + 22 <= size) end = &r;
  }
  if (centrals.empty() || !end) return 0;
  const Record r = centrals[rng() % centrals.size()];
  if (r.at + 46 > size || r.at > end->at) return 0;
  const std::size_t length = 46 + get(data + r.at + 28, 2) + get(data + r.at + 30, 2) + get(data + r.at + 32, 2);
  if (r.at + length > size || size + length > max_size) return 0;
  std::memmove(data + r.at + length, data + r.at, size - r.at);
  std::uint8_t* moved_end = data + end->at + length;
  put(moved_end + 8, 2, get(moved_end + 8, 2) + 1);
  put(moved_end + 10, 2, get(moved_end + 10, 2) + 1);
  put(moved_end + 12, 4, get(moved_end + 12, 4) + length);
  return size + length;
}

std::size_t mutate_zip(std::uint8_t* data, std::size_t size, std::size_t max_size, std::minstd_rand& rng) {
  const std::vector<Record> records = find_records(data, size);
  if (records.empty()) return 0;
  switch (rng() % 8) {
    case 0: return mutate_zip64_extra(data, size, max_size, records, rng);
    case 1: return mutate_comment(data, size, max_size, records, rng);
    case 2: return duplicate_central(data, size, max_size, records, rng);
    case 3: {  // cut the file at a record, or just inside one
      const Record& r = records[rng() % records.size()];
      const std::size_t cut = std::min(size, r.at + rng() % 8);
      return cut == 0 ? 0 : cut;
    }
    default: {  // one field of one record
      const Record& r = records[rng() % records.size()];
      const std::vector<Field>& fields = fields_of(r.kind);
      const Field f = fields[rng() % fields.size()];
      if (r.at + f.offset + f.width > size) return 0;
      std::uint8_t* p = data + r.at + f.offset;
      put(p, f.width, interesting(get(p, f.width), f.width, size, rng));
      return size;
    }
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::minstd_rand rng(seed);
  if (rng() % 4 != 0) {
    const std::size_t mutated = mutate_zip(data, size, max_size, rng);
    if (mutated != 0) return mutated;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > LARGEST_INPUT) return 0;
  const auto [top, dest, outside, archive] = fuzz_support::fresh_places("archive-bytes");
  std::error_code ec;
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  if (!names_within_reach(archive)) return 0;

  const std::size_t around = tally(top).entries;
  try {
    (void)update_protocol::unreadable_members(archive);
  } catch (const std::exception&) {
  }
  try {
    update_protocol::safe_extract(archive, dest, {}, nullptr, BYTE_CAP);
  } catch (const std::exception&) {
    // Not a ZIP, damaged, a refused name, over the cap: fine, as long as
    // nothing escaped and the cap held.
  }

  const Tally inside = tally(dest);
  if (tally(outside).entries != 0) {
    std::fprintf(stderr, "a member was written outside the destination (into the outside folder)\n");
    std::abort();
  }
  // The sandbox holds what it held, plus the destination and what is in it.
  const std::size_t made_dest = fs::exists(dest) ? 1 : 0;
  if (tally(top).entries != around + made_dest + inside.entries) {
    std::fprintf(stderr, "a member was written beside the destination\n");
    std::abort();
  }
  if (inside.links != 0) {
    std::fprintf(stderr, "a member was written as a symbolic link\n");
    std::abort();
  }
  if (inside.file_bytes > BYTE_CAP) {
    std::fprintf(stderr, "the members wrote %llu bytes, over the cap of %llu\n",
                 static_cast<unsigned long long>(inside.file_bytes), static_cast<unsigned long long>(BYTE_CAP));
    std::abort();
  }
  return 0;
}

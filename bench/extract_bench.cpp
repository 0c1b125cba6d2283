// Unpacking speed: safe_extract against `bsdtar -xf` (libarchive) and
// `unzip -o` on the same archives, all three checking CRCs as they read.
//
//   extract_bench <work folder> [rounds]
//   extract_bench --once <archive> <destination>   (one safe_extract)
//
// Archives (made once with libzip and kept in <work folder>/archives):
//   big-stored    five members of 200 MB, stored
//   big-deflated  the same five members, deflated
//   small         5,000 members of 0.2 to 20 KB in 100 folders, deflated
// Each round runs the three extractors in a rotated order into an emptied
// folder, after a sync so that no extractor pays for another's write-back.
// Prints the median times and the ratios tool time / safe_extract time
// (above 1.0: safe_extract is faster).

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "update_protocol/archive.h"

namespace fs = std::filesystem;

namespace {

// Five such members unpack to 1 GB per run. A change to any of these three constants reaches an
// archive only when it is built again, because main keeps an archive that already exists.
constexpr std::uint64_t BIG_MEMBER = 200ull * 1000 * 1000;
constexpr int BIG_MEMBERS = 5;
constexpr int SMALL_MEMBERS = 5000;

// xorshift64*: fast, reproducible bytes.
struct Random {
  // Must not be 0: shifts and exclusive-ors of zero give zero, so next() would return 0 forever.
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
  }
};

// Text-like data from a vocabulary of random words: deflates about 2.5:1,
// neither trivially nor not at all, like game data.
std::string make_data(std::uint64_t seed, std::size_t size) {
  // The + 1 keeps a seed of 0 from giving the state 0. The same seed and size give the same bytes
  // in every run.
  Random r{seed * 0x9E3779B97F4A7C15ull + 1};
  std::vector<std::string> words(512);
  for (auto& w : words) {
    w.resize(3 + r.next() % 10);
    // Words are 3 to 12 bytes of the values 33 to 122, so none holds the space or newline that
    // separates them.
    for (char& c : w) c = static_cast<char>(33 + r.next() % 90);
  }
  std::string data;
  // The loop can pass size by at most 12 bytes (a 12-byte word and its separator added at size -
  // 1), so the 16 spare bytes rule out a reallocation.
  data.reserve(size + 16);
  while (data.size() < size) {
    const std::uint64_t x = r.next();
    data += words[x % words.size()];
    // The low bits of x chose the word; the high half chooses the separator, a newline about once
    // in seven.
    data += (x >> 32) % 7 == 0 ? '\n' : ' ';
  }
  data.resize(size);
  return data;
}

void check_zip(int rc, zip_t* z) {
  // Also fit for a failed zip_close, which leaves z open, so its error text can still be read.
  if (rc != 0) throw std::runtime_error(zip_strerror(z));
}

zip_t* create_zip(const fs::path& path) {
  int code = 0;
  // ZIP_TRUNCATE discards the content of a .part file left by an interrupted run.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("cannot create " + path.string());
  return z;
}

// Both big archives are built from the same scratch files: the second call finds them there and
// skips make_data. main therefore removes the scratch folder only after both calls.
void make_big(const fs::path& archive, const fs::path& scratch, bool deflate) {
  std::printf("writing %s ...\n", archive.filename().c_str());
  std::fflush(stdout);
  fs::create_directories(scratch);
  zip_t* z = create_zip(archive.string() + ".part");
  for (int i = 0; i < BIG_MEMBERS; ++i) {
    const fs::path data = scratch / ("member" + std::to_string(i));
    if (!fs::exists(data)) {
      std::ofstream(data, std::ios::binary) << make_data(static_cast<std::uint64_t>(i) + 1, BIG_MEMBER);
    }
    // This only names the file. libzip reads it during zip_close, so it has to stay in place until
    // then.
    zip_source_t* s = zip_source_file(z, data.c_str(), 0, -1);
    if (!s) throw std::runtime_error(zip_strerror(z));
    const zip_int64_t index = zip_file_add(z, ("data/chapter" + std::to_string(i) + ".win").c_str(), s, 0);
    if (index < 0) throw std::runtime_error(zip_strerror(z));
    check_zip(zip_set_file_compression(z, index, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 6), z);
  }
  check_zip(zip_close(z), z);
  // Renamed only once it is complete, since main takes any file under the final name as a finished
  // archive.
  fs::rename(archive.string() + ".part", archive);
}

void make_small(const fs::path& archive) {
  std::printf("writing %s ...\n", archive.filename().c_str());
  std::fflush(stdout);
  Random r{42};
  // zip_source_buffer borrows these bytes (its last argument, 0, leaves them to the caller), so
  // the vector must stay alive and unchanged until zip_close has written them.
  std::vector<std::string> contents(SMALL_MEMBERS);
  for (int i = 0; i < SMALL_MEMBERS; ++i) contents[i] = make_data(1000 + i, 200 + r.next() % 20000);
  zip_t* z = create_zip(archive.string() + ".part");
  for (int i = 0; i < SMALL_MEMBERS; ++i) {
    char name[64];
    // Fifty files per folder: i = 4321 gives copy/dir021/file4321.txt.
    std::snprintf(name, sizeof name, "copy/dir%03d/file%04d.txt", i % 100, i);
    zip_source_t* s = zip_source_buffer(z, contents[i].data(), contents[i].size(), 0);
    // A source that could not be made becomes index -1, so one test covers both failures.
    const zip_int64_t index = s ? zip_file_add(z, name, s, 0) : -1;
    if (index < 0) throw std::runtime_error(zip_strerror(z));
    check_zip(zip_set_file_compression(z, index, ZIP_CM_DEFLATE, 6), z);
  }
  check_zip(zip_close(z), z);
  fs::rename(archive.string() + ".part", archive);
}

// Throws when root does not exist, so an extractor that makes no destination ends the benchmark.
std::uint64_t tree_bytes(const fs::path& root) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// Sums the unpacked sizes that the archive's directory states, without unpacking; main holds each
// extractor's tree_bytes to this total.
std::uint64_t archive_bytes(const fs::path& archive) {
  int code = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!z) throw std::runtime_error("cannot open " + archive.string());
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, i, 0, &st) == 0) total += st.size;
  }
  zip_discard(z);
  return total;
}

// A non-zero exit throws, so a failed run never counts as a time.
void run_tool(const char* program, std::vector<std::string> args) {
  platform::ProcessSpec process;
  process.program = program;
  process.arguments = std::move(args);
  const int code = platform::run_and_wait(process);
  if (code != 0) throw std::runtime_error(std::string(program) + " exited with " + std::to_string(code));
}

struct Extractor {
  const char* name;
  std::function<void(const fs::path& archive, const fs::path& destination)> run;
};

// The middle value; of an even count, the mean of the two middle ones.
double median(std::vector<double> v) {
  // Sorts its own copy, so the caller's times keep their order. {3, 1, 2, 10} gives (2 + 3) / 2 =
  // 2.5. The vector must not be empty.
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--once") {
    // One safe_extract, for a peak-memory reading from outside.
    try {
      update_protocol::safe_extract(argv[2], argv[3]);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "extract_bench: %s\n", e.what());
      return 1;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: extract_bench <work folder> [rounds]\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  // Text that is not a number counts as 0 and is raised to 1, so median always has a time to work
  // on.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path archives = work / "archives";
  fs::create_directories(archives);
  try {
    if (!fs::exists(archives / "big-stored.zip")) make_big(archives / "big-stored.zip", work / "scratch", false);
    if (!fs::exists(archives / "big-deflated.zip")) make_big(archives / "big-deflated.zip", work / "scratch", true);
    if (!fs::exists(archives / "small.zip")) make_small(archives / "small.zip");
    fs::remove_all(work / "scratch");

    // safe_extract must stay first: index 0 is the base of the ratios and gets none of its own.
    const std::vector<Extractor> extractors = {
        {"safe_extract", [](const fs::path& a, const fs::path& d) { update_protocol::safe_extract(a, d); }},
        {"bsdtar -xf",
         [](const fs::path& a, const fs::path& d) {
           // bsdtar's -C needs an existing folder, so making it is part of the timed run.
           fs::create_directories(d);
           run_tool("/usr/bin/bsdtar", {"-xf", a.string(), "-C", d.string()});
         }},
        {"unzip -o",
         [](const fs::path& a, const fs::path& d) {
           run_tool("/usr/bin/unzip", {"-o", "-q", a.string(), "-d", d.string()});
         }},
    };

    std::vector<std::string> ratio_lines;
    std::printf("\n%-14s %-14s %10s %10s %10s   %s\n", "archive", "extractor", "median s", "min s", "max s",
                "ratio (tool / safe_extract)");
    for (const char* name : {"big-stored", "big-deflated", "small"}) {
      const fs::path archive = archives / (std::string(name) + ".zip");
      const std::uint64_t expected = archive_bytes(archive);
      std::vector<std::vector<double>> times(extractors.size());
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < extractors.size(); ++k) {
          // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, while times stays
          // indexed by extractor.
          const std::size_t e = (k + static_cast<std::size_t>(round)) % extractors.size();
          const fs::path destination = work / "out";
          fs::remove_all(destination);
          ::sync();
          // The span covers run alone, which for the two tools includes starting the process.
          // Emptying the folder comes before it and counting the bytes after it.
          const auto start = std::chrono::steady_clock::now();
          extractors[e].run(archive, destination);
          const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
          if (tree_bytes(destination) != expected) {
            throw std::runtime_error(std::string(extractors[e].name) + " wrote the wrong number of bytes");
          }
          times[e].push_back(took.count());
        }
      }
      const double ours = median(times[0]);
      for (std::size_t e = 0; e < extractors.size(); ++e) {
        const auto [lo, hi] = std::minmax_element(times[e].begin(), times[e].end());
        char ratio_text[32];
        std::snprintf(ratio_text, sizeof ratio_text, "%.2f", median(times[e]) / ours);
        const std::string ratio = ratio_text;
        std::printf("%-14s %-14s %10.3f %10.3f %10.3f   %s\n", name, extractors[e].name, median(times[e]), *lo, *hi,
                    e == 0 ? "" : (ratio + "x").c_str());
        if (e != 0) {
          // "bsdtar -xf" -> extract_small_bsdtar
          const std::string_view tool(extractors[e].name);
          // Held back until the table is complete, then printed as lines such as "ratio
          // extract_small_bsdtar 1.25".
          ratio_lines.push_back("ratio extract_" + std::string(name) + "_" +
                                std::string(tool.substr(0, tool.find(' '))) + " " + ratio);
        }
      }
    }
    std::printf("\n");
    for (const std::string& line : ratio_lines) std::printf("%s\n", line.c_str());
    fs::remove_all(work / "out");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "extract_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

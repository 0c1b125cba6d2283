#include "archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace update_protocol {

namespace fs = std::filesystem;

namespace {

// Inflate writes straight into this buffer and each piece reaches the file in
// one write, so large members cost few system calls.
constexpr std::size_t WRITE_BLOCK = 1024 * 1024;

// The same bound the kernels use before they answer ELOOP.
constexpr int MAX_LINK_HOPS = 40;

struct ArchiveCloser {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using MemberReader = std::unique_ptr<zip_file_t, MemberCloser>;

class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &error_; }
  [[noreturn]] void raise() { throw std::runtime_error(zip_error_strerror(&error_)); }

 private:
  zip_error_t error_;
};

Archive open_archive(const fs::path& path) {
  ZipError error;
  // libzip takes file names as UTF-8 on every system (wide on Windows).
  zip_source_t* source = zip_source_file_create(platform::utf8(path).c_str(), 0, -1, error.get());
  if (!source) error.raise();
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
  if (!archive) {
    zip_source_free(source);
    error.raise();
  }
  return Archive(archive);
}

// A member's stored name taken apart. "\" counts as a separator and a leading
// "X:" as a drive on every system, so that a name made on Windows means the
// same thing here and cannot escape there; empty and "." steps are dropped.
struct MemberName {
  std::vector<std::string> steps;
  bool absolute = false;  // a leading separator or drive: refused whatever follows
  bool climbs = false;    // holds a ".." step
  bool folder = false;    // a folder entry (ends in a separator)
  bool special = false;   // a step that Windows treats specially
};

MemberName split_name(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  MemberName m;
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  m.absolute = (!name.empty() && name[0] == '/') || (name.size() >= 2 && is_letter(name[0]) && name[1] == ':');
  m.folder = !name.empty() && name.back() == '/';
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string step = name.substr(start, end - start);
    if (step == "..") m.climbs = true;
    if (detail::is_windows_special_name(step)) m.special = true;
    if (!step.empty() && step != ".") m.steps.push_back(std::move(step));
    start = end + 1;
  }
  return m;
}

std::string join_key(const std::vector<std::string>& steps, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) key += '/';
    key += steps[i];
  }
  return key;
}

fs::path join_path(const fs::path& root, const std::vector<std::string>& steps, std::size_t count) {
  fs::path p = root;
  for (std::size_t i = 0; i < count; ++i) p /= platform::path_from_utf8(steps[i]);
  return p;
}

// True when `root` is the longest common path of the two, component by component.
bool is_within(const fs::path& p, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
}

// Where opening `p` for writing would land: every link followed, "." and ".."
// folded. weakly_canonical stops at a link whose target does not exist yet, but
// creating a file through such a link creates it at the target, so a last link
// is followed by hand.
fs::path resolve_for_write(const fs::path& p) {
  fs::path current = fs::weakly_canonical(p);
  for (int hops = 0; fs::is_symlink(fs::symlink_status(current)); ++hops) {
    if (hops == MAX_LINK_HOPS) {
      throw fs::filesystem_error("resolve", p, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const fs::path link = fs::read_symlink(current);
    current = fs::weakly_canonical(link.is_absolute() ? link : current.parent_path() / link);
  }
  return current;
}

// Decides where each member goes and makes the folders it needs, refusing any
// place outside the destination. Folders that this run has resolved and made
// are remembered with their resolved path: none of them can turn into a link
// meanwhile (no member is ever written as one), so a member below one needs
// only its last step looked at instead of its whole path resolved again.
class Placement {
 public:
  explicit Placement(fs::path root) : root_(std::move(root)) { folders_.emplace(std::string(), root_); }

  // The member's resolved path, its folders made; nothing when it would land
  // outside, in which case nothing is made.
  std::optional<fs::path> prepare(const MemberName& m) {
    if (m.absolute || m.special) return std::nullopt;
    if (m.climbs) {
      // ".." is folded by the file system after the links before it, so the
      // whole name is resolved as opening it would.
      const fs::path target = resolve_for_write(join_path(root_, m.steps, m.steps.size()));
      if (!is_within(target, root_)) return std::nullopt;
      fs::create_directories(m.folder ? target : target.parent_path());
      return target;
    }
    const std::size_t parent_steps = m.steps.empty() ? 0 : m.steps.size() - 1;
    std::string parent_key = join_key(m.steps, parent_steps);
    const auto known = folders_.find(parent_key);
    const fs::path parent =
        known != folders_.end() ? known->second : resolve_for_write(join_path(root_, m.steps, parent_steps));
    fs::path target = m.steps.empty() ? parent : parent / platform::path_from_utf8(m.steps.back());
    // An existing link in the last step would be followed by the write. The
    // target lies below the parent unless such a link leads elsewhere, so this
    // one test covers both.
    if (fs::is_symlink(fs::symlink_status(target))) target = resolve_for_write(target);
    if (!is_within(target, root_)) return std::nullopt;

    if (known == folders_.end()) {
      fs::create_directories(parent);
      folders_.emplace(std::move(parent_key), parent);
    }
    if (m.folder) {
      fs::create_directories(target);
      folders_.emplace(join_key(m.steps, m.steps.size()), target);
    }
    return target;
  }

 private:
  fs::path root_;
  std::unordered_map<std::string, fs::path> folders_;  // name below the root -> resolved folder
};

[[noreturn]] void raise_file_error(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno ? errno : EIO, std::generic_category()));
}

// What the members of one archive may still write, all together.
struct WriteBudget {
  std::uint64_t limit;
  std::uint64_t written = 0;
};

// Writes one file member, replacing a file of that name. libzip checks the
// CRC as the data is read, so a damaged member fails in the last read.
void write_member(zip_t* archive, zip_uint64_t index, const std::string& name, const fs::path& target,
                  std::vector<char>& buffer, WriteBudget& budget) {
  MemberReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) throw std::runtime_error(zip_strerror(archive));
  std::ofstream out;
  out.rdbuf()->pubsetbuf(nullptr, 0);  // our pieces are large: no second copy through a stream buffer
  errno = 0;
  out.open(target, std::ios::binary | std::ios::trunc);
  if (!out) raise_file_error("cannot create file", target);
  for (;;) {
    const zip_int64_t n = zip_fread(reader.get(), buffer.data(), buffer.size());
    if (n < 0) throw std::runtime_error(zip_file_strerror(reader.get()));
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > budget.limit - budget.written) {
      throw std::runtime_error("Архив распаковывается больше чем в " + std::to_string(budget.limit) +
                               " байт: " + name);
    }
    budget.written += static_cast<std::uint64_t>(n);
    errno = 0;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(n))) raise_file_error("cannot write file", target);
  }
  errno = 0;
  out.close();
  if (!out) raise_file_error("cannot write file", target);
}

}  // namespace

namespace detail {

bool is_windows_special_name(std::string_view step) {
  if (step.empty() || step == "." || step == "..") return false;
  if (step.back() == '.' || step.back() == ' ') return true;
  std::string_view base = step.substr(0, step.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string name = platform::lower_ascii(base);
  if (name == "con" || name == "prn" || name == "aux" || name == "nul" || name == "conin$" || name == "conout$") {
    return true;
  }
  if (name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) && name[3] >= '0' && name[3] <= '9') {
    return true;
  }
  // COM and LPT with a superscript digit (¹ ² ³, UTF-8) are devices too.
  for (std::string_view prefix : {"com", "lpt"}) {
    for (std::string_view digit : {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"}) {
      if (name == std::string(prefix) + std::string(digit)) return true;
    }
  }
  return false;
}

}  // namespace detail

void safe_extract(const fs::path& archive, const fs::path& destination, const ExtractProgress& progress,
                  const CancelEvent* cancel_event, std::uint64_t max_bytes) {
  fs::create_directories(destination);
  Placement placement(fs::canonical(destination));

  const Archive zip = open_archive(archive);
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::vector<char> buffer(WRITE_BLOCK);
  WriteBudget budget{max_bytes};

  for (std::size_t i = 0; i < total; ++i) {
    if (cancel_event && cancel_event->is_set()) throw std::runtime_error("Распаковка отменена");
    const char* stored = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
    if (!stored) throw std::runtime_error(zip_strerror(zip.get()));
    const std::string name = stored;
    const MemberName member = split_name(name);
    const std::optional<fs::path> target = placement.prepare(member);
    if (!target) throw std::runtime_error("Недопустимый путь в архиве: " + name);
    // Every non-folder entry, a symbolic-link entry included, becomes a plain
    // file: a link written here could lead a later member outside.
    if (!member.folder) write_member(zip.get(), i, name, *target, buffer, budget);
    if (progress) progress(i + 1, total);
  }
}

std::vector<UnreadableMember> unreadable_members(const fs::path& archive) {
  static const std::unordered_map<zip_uint16_t, const char*> method_names = {
      {9, "Deflate64"}, {12, "bzip2"}, {14, "LZMA"}, {93, "zstd"}, {95, "xz"}, {98, "PPMd"}};
  const Archive zip = open_archive(archive);
  std::vector<UnreadableMember> found;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0) {
      throw std::runtime_error(zip_strerror(zip.get()));
    }
    const std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "#" + std::to_string(i);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      found.push_back({name, "encrypted"});
      continue;
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      const auto known = method_names.find(st.comp_method);
      found.push_back({name, "compression method " +
                                 (known != method_names.end() ? std::string(known->second) + " (" : std::string("(")) +
                                 std::to_string(st.comp_method) + "); only Store and Deflate can be unpacked"});
    }
  }
  return found;
}

}  // namespace update_protocol

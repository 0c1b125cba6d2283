#include "archive.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/io_buffer.h"
#include "platform/text.h"

namespace update_protocol {

namespace fs = std::filesystem;

namespace {

// Inflate writes straight into this buffer and each piece reaches the file in
// one write.
constexpr std::size_t WRITE_BLOCK = platform::LARGE_WRITE_SIZE;

// Threads that unpack members at the same time, at most.
constexpr std::size_t MAX_WORKERS = 4;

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

[[noreturn]] void raise_zip_error(int code) {
  ZipError error;
  zip_error_set(error.get(), code, 0);
  error.raise();
}

std::string too_large_message(std::uint64_t limit, const std::string& name) {
  return "Архив распаковывается больше чем в " + std::to_string(limit) + " байт: " + name;
}

// One file member on its way to disk. The dispatching thread checks its path
// and creates (or empties) its file, in archive order, so that every later
// path check sees the names exactly as a one-by-one unpacking would; a worker
// then inflates the data into the open file.
struct FileJob {
  std::size_t number = 0;  // from 1, in central-directory order
  zip_uint64_t index = 0;
  std::string name;        // as stored
  fs::path target;
  std::ofstream out;
  std::uint64_t declared = 0;  // the uncompressed size the archive states
  std::uint64_t grant = 0;     // bytes it may write
  bool exact_limit = false;    // the grant is what is left of the archive's limit
  std::uint64_t written = 0;
};

enum class MemberState : unsigned char { pending, done, failed, stopped };

// Unpacks the members of one archive on several threads, each with its own
// archive handle and buffer, while the calling thread decides every path,
// creates every file and reports progress in member order. The outcome is
// the one of a one-by-one unpacking: members before a failure are whole on
// disk, the failing member is kept as far as it got, and files of later
// members that were already begun are removed again.
class ParallelUnpack {
 public:
  ParallelUnpack(const fs::path& archive, std::size_t total, std::size_t workers, std::uint64_t limit,
                 const CancelEvent* cancel)
      : limit_(limit), cancel_(cancel), state_(total, MemberState::pending), errors_(total) {
    // The handles are opened here, one after the other: libzip's opening
    // reads the C library's time-zone state, which is best set up by one thread.
    std::vector<Archive> handles;
    for (std::size_t i = 0; i < workers; ++i) handles.push_back(open_archive(archive));
    try {
      for (Archive& zip : handles) {
        threads_.emplace_back([this, z = zip.get()] { work(Archive(z)); });
        zip.release();  // the thread owns it now
      }
    } catch (...) {
      close();
      throw;
    }
  }

  ~ParallelUnpack() { close(); }

  ParallelUnpack(const ParallelUnpack&) = delete;
  ParallelUnpack& operator=(const ParallelUnpack&) = delete;

  // Hands a prepared member to the workers.
  void submit(std::unique_ptr<FileJob> job) {
    std::lock_guard lock(mutex_);
    ++writing_[job->target];
    queue_.push_back(job.get());
    jobs_.push_back(std::move(job));
    work_ready_.notify_one();
  }

  // A member that needs no worker (a folder) or that failed before it
  // reached one.
  void finish_here(std::size_t number, std::exception_ptr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      errors_[number - 1] = std::move(error);
      state_[number - 1] = errors_[number - 1] ? MemberState::failed : MemberState::done;
    }
    member_ended_.notify_all();
  }

  // Waits until member `number` has ended one way or another.
  MemberState wait_for(std::size_t number) {
    std::unique_lock lock(mutex_);
    member_ended_.wait(lock, [&] { return state_[number - 1] != MemberState::pending; });
    return state_[number - 1];
  }

  std::exception_ptr error_of(std::size_t number) {
    std::lock_guard lock(mutex_);
    return errors_[number - 1];
  }

  // Budget of the archive, in member order: a member is granted its stated
  // size while that fits beside the grants still open; one that does not fit
  // waits until every member before it has ended (`all_before_ended`) and
  // then gets exactly what is left, as a one-by-one unpacking would.
  bool reserve(FileJob& job, bool all_before_ended) {
    std::lock_guard lock(mutex_);
    if (job.declared <= limit_ - reserved_) {
      job.grant = job.declared;
    } else if (all_before_ended) {
      job.grant = limit_ - reserved_;
      job.exact_limit = true;
    } else {
      return false;
    }
    reserved_ += job.grant;
    return true;
  }

  // Whether a member still being written goes to `target` (a duplicate name).
  bool writing_to(const fs::path& target) {
    std::lock_guard lock(mutex_);
    return writing_.count(target) != 0;
  }

  // Stops every member after `cut`, waits for the workers to let go of them,
  // and removes the files that they had begun.
  void stop_after(std::size_t cut) noexcept {
    std::unique_lock lock(mutex_);
    stop_after_ = cut;
    for (FileJob* job : queue_) {
      state_[job->number - 1] = MemberState::stopped;
      job->out.close();
      release(*job);
    }
    queue_.clear();
    member_ended_.wait(lock, [&] {
      return std::none_of(jobs_.begin(), jobs_.end(),
                          [&](const auto& job) { return state_[job->number - 1] == MemberState::pending; });
    });
    for (const auto& job : jobs_) {
      if (job->number <= cut) continue;
      job->out.close();
      std::error_code ignored;
      fs::remove(job->target, ignored);
    }
  }

 private:
  void close() noexcept {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void work(Archive zip) {
    platform::IoBuffer buffer(WRITE_BLOCK);
    for (;;) {
      FileJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      std::exception_ptr error;
      bool stopped = false;
      try {
        stopped = !write_member(zip.get(), *job, buffer);
      } catch (...) {
        error = std::current_exception();
      }
      job->out.close();  // a failed close was seen by write_member already
      {
        std::lock_guard lock(mutex_);
        release(*job);
        errors_[job->number - 1] = error;
        state_[job->number - 1] = error ? MemberState::failed : stopped ? MemberState::stopped : MemberState::done;
      }
      member_ended_.notify_all();
    }
  }

  // Called with the lock held when a submitted member ends.
  void release(const FileJob& job) {
    reserved_ -= job.grant - std::min(job.grant, job.written);  // what it did not use goes back
    if (const auto it = writing_.find(job.target); it != writing_.end() && --it->second == 0) writing_.erase(it);
  }

  bool should_stop(const FileJob& job) const {
    return job.number > stop_after_.load(std::memory_order_acquire) || (cancel_ && cancel_->is_set());
  }

  // Writes one file member into its open file; false when it was stopped.
  // libzip checks the CRC as the data is read, so a damaged member fails in
  // the last read.
  bool write_member(zip_t* zip, FileJob& job, platform::IoBuffer& buffer) {
    MemberReader reader(zip_fopen_index(zip, job.index, 0));
    if (!reader) throw std::runtime_error(zip_strerror(zip));
    for (;;) {
      if (should_stop(job)) return false;
      const zip_int64_t n = zip_fread(reader.get(), buffer.data(), buffer.size());
      if (n < 0) throw std::runtime_error(zip_file_strerror(reader.get()));
      if (n == 0) break;
      const auto size = static_cast<std::uint64_t>(n);
      if (size > job.grant - job.written) {
        // Past the archive's limit, or longer than the archive says (which
        // libzip would refuse at the end anyway).
        if (job.exact_limit) throw std::runtime_error(too_large_message(limit_, job.name));
        raise_zip_error(ZIP_ER_INCONS);
      }
      job.written += size;
      errno = 0;
      if (!job.out.write(buffer.data(), static_cast<std::streamsize>(n))) {
        raise_file_error("cannot write file", job.target);
      }
    }
    errno = 0;
    job.out.close();
    if (!job.out) raise_file_error("cannot write file", job.target);
    return true;
  }

  std::uint64_t limit_;
  const CancelEvent* cancel_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable member_ended_;
  std::deque<FileJob*> queue_;
  std::vector<std::unique_ptr<FileJob>> jobs_;
  std::vector<MemberState> state_;
  std::vector<std::exception_ptr> errors_;
  std::map<fs::path, int> writing_;  // targets of members not yet ended
  std::uint64_t reserved_ = 0;
  std::atomic<std::size_t> stop_after_{std::numeric_limits<std::size_t>::max()};
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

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
  if (total == 0) return;

  std::size_t file_members = 0;
  for (std::size_t i = 0; i < total && file_members < 2; ++i) {
    const char* stored = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
    if (stored && !split_name(stored).folder) ++file_members;
  }
  const std::size_t workers =
      file_members < 2 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_WORKERS);
  // Members begun ahead of the one reported next: enough to keep every
  // worker busy, few enough to bound the open files.
  const std::size_t window = workers * 4;
  ParallelUnpack unpack(archive, total, workers, max_bytes, cancel_event);

  const auto cancelled = [&] { return cancel_event && cancel_event->is_set(); };
  std::size_t reported = 0;     // members whose progress has been reported
  std::size_t dispatched = 0;   // members handed on (or failed on the way)
  bool dispatching = true;      // false after a member failed before it reached a worker
  std::unique_ptr<FileJob> held;  // a prepared member that waits for an earlier one

  // Prepares member `number` and hands it on; false when it has to wait for
  // earlier members to end first.
  const auto dispatch = [&](std::size_t number) -> bool {
    if (!held) {
      const zip_uint64_t index = number - 1;
      const char* stored = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
      if (!stored) throw std::runtime_error(zip_strerror(zip.get()));
      std::string name = stored;
      const MemberName member = split_name(name);
      const std::optional<fs::path> target = placement.prepare(member);
      if (!target) throw std::runtime_error("Недопустимый путь в архиве: " + name);
      // Every non-folder entry, a symbolic-link entry included, becomes a
      // plain file: a link written here could lead a later member outside.
      if (member.folder) {
        unpack.finish_here(number);
        return true;
      }
      held = std::make_unique<FileJob>();
      held->number = number;
      held->index = index;
      held->name = std::move(name);
      held->target = *target;
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip.get(), index, 0, &st) != 0) throw std::runtime_error(zip_strerror(zip.get()));
      held->declared = (st.valid & ZIP_STAT_SIZE) ? st.size : max_bytes;
    }
    const bool all_before_ended = reported + 1 == number;
    // A duplicate name waits for the member before it, so the later content wins.
    if (!all_before_ended && unpack.writing_to(held->target)) return false;
    if (!unpack.reserve(*held, all_before_ended)) return false;
    errno = 0;
    held->out.rdbuf()->pubsetbuf(nullptr, 0);  // our pieces are large: no second copy through a stream buffer
    held->out.open(held->target, std::ios::binary | std::ios::trunc);
    if (!held->out) raise_file_error("cannot create file", held->target);
    unpack.submit(std::move(held));
    return true;
  };

  bool stopped = false;
  try {
    while (reported < total) {
      while (dispatching && dispatched < total && dispatched - reported < window) {
        try {
          if (!dispatch(dispatched + 1)) break;
        } catch (...) {
          // It fails in its turn, after the members before it.
          unpack.finish_here(dispatched + 1, std::current_exception());
          held.reset();
          dispatching = false;
        }
        ++dispatched;
        if (!dispatching) break;
      }
      const std::size_t number = reported + 1;
      if (cancelled()) throw std::runtime_error("Распаковка отменена");
      const MemberState state = unpack.wait_for(number);
      if (state == MemberState::stopped || cancelled()) throw std::runtime_error("Распаковка отменена");
      if (state == MemberState::failed) {
        // This member stays as far as it got; later ones go.
        unpack.stop_after(number);
        stopped = true;
        std::rethrow_exception(unpack.error_of(number));
      }
      ++reported;
      if (progress) progress(number, total);
    }
  } catch (...) {
    // A cancel, or a progress call that failed: everything after what was
    // reported goes. (After a failed member this has been done already.)
    if (!stopped) unpack.stop_after(reported);
    throw;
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
    const std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? std::string(st.name) : '#' + std::to_string(i);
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

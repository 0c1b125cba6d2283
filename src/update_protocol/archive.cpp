#include "archive.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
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

// A worker reads the archive in pieces of this size.
constexpr std::size_t READ_BLOCK = platform::LARGE_WRITE_SIZE;

// Threads that unpack members at the same time, at most.
constexpr std::size_t MAX_WORKERS = 8;

// A member from this size on gets a thread more when every thread is busy.
// A smaller one takes less than opening the archive for another thread would
// (libzip reads its whole directory again).
constexpr std::uint64_t LARGE_MEMBER = 1024 * 1024;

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

Archive open_from(zip_source_t* source, ZipError& error) {
  if (!source) error.raise();
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
  if (!archive) {
    zip_source_free(source);
    error.raise();
  }
  return Archive(archive);
}

Archive open_archive(const fs::path& path) {
  ZipError error;
  // libzip takes file names as UTF-8 on every system (wide on Windows).
  return open_from(zip_source_file_create(platform::utf8(path).c_str(), 0, -1, error.get()), error);
}

// The archive file as a worker's libzip reads it. Inflating a member, libzip
// asks its source for 8 KiB of compressed data at a time with a seek before
// each (its window onto the member does not trust the position), which its
// own file source passes on to the system: three calls per 8 KiB. This one
// reads READ_BLOCK at a time and answers those seeks and reads from memory;
// a read as large as its buffer (a stored member's) goes straight through.
class BufferedArchiveFile {
 public:
  explicit BufferedArchiveFile(fs::path path) : path_(std::move(path)), buffer_(READ_BLOCK) { zip_error_init(&error_); }
  ~BufferedArchiveFile() { zip_error_fini(&error_); }
  BufferedArchiveFile(const BufferedArchiveFile&) = delete;
  BufferedArchiveFile& operator=(const BufferedArchiveFile&) = delete;

  // A libzip source that owns its BufferedArchiveFile; nothing when libzip
  // refuses it (the reason in `error`).
  static zip_source_t* source(const fs::path& path, zip_error_t* error) {
    auto file = std::make_unique<BufferedArchiveFile>(path);
    zip_source_t* source = zip_source_function_create(&BufferedArchiveFile::call, file.get(), error);
    if (source) file.release();  // libzip frees it with ZIP_SOURCE_FREE
    return source;
  }

 private:
  static zip_int64_t call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<BufferedArchiveFile*>(self)->answer(data, length, command);
  }

  zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN: return open();
      case ZIP_SOURCE_READ: return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE: file_.close(); return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE: delete this; return 0;
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (to < 0) return -1;
        position_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  zip_int64_t open() {
    errno = 0;
    file_.rdbuf()->pubsetbuf(nullptr, 0);  // the buffer is ours
    file_.open(path_, std::ios::binary | std::ios::ate);
    if (!file_) return fail(ZIP_ER_OPEN);
    size_ = static_cast<std::uint64_t>(file_.tellg());
    at_ = size_;
    position_ = 0;
    filled_ = 0;
    return 0;
  }

  zip_int64_t read(char* out, std::uint64_t wanted) {
    std::uint64_t done = 0;
    while (done < wanted && position_ < size_) {
      const std::uint64_t rest = std::min(wanted - done, size_ - position_);
      if (position_ >= start_ && position_ - start_ < filled_) {
        const std::uint64_t n = std::min(rest, start_ + filled_ - position_);
        std::memcpy(out + done, buffer_.data() + (position_ - start_), static_cast<std::size_t>(n));
        done += n;
        position_ += n;
        continue;
      }
      if (rest >= buffer_.size()) {
        const std::optional<std::uint64_t> got = read_at(position_, out + done, rest);
        if (!got) return -1;
        if (*got == 0) break;  // the file ends before the size it had when opened
        done += *got;
        position_ += *got;
        continue;
      }
      start_ = position_;
      const std::optional<std::uint64_t> got =
          read_at(position_, buffer_.data(), std::min<std::uint64_t>(buffer_.size(), size_ - position_));
      if (!got) return -1;
      filled_ = *got;
      if (filled_ == 0) break;
    }
    return static_cast<zip_int64_t>(done);
  }

  // Up to `count` bytes of the file from `offset`; nothing on a failure.
  std::optional<std::uint64_t> read_at(std::uint64_t offset, char* into, std::uint64_t count) {
    errno = 0;
    file_.clear();  // a short read before sets eof and fail
    if (offset != at_ && !file_.seekg(static_cast<std::streamoff>(offset))) {
      fail(ZIP_ER_SEEK);
      return std::nullopt;
    }
    file_.read(into, static_cast<std::streamsize>(count));
    if (file_.bad()) {
      fail(ZIP_ER_READ);
      return std::nullopt;
    }
    const auto got = static_cast<std::uint64_t>(file_.gcount());
    at_ = offset + got;
    return got;
  }

  zip_int64_t fail(int code) {
    zip_error_set(&error_, code, errno ? errno : EIO);
    at_ = std::numeric_limits<std::uint64_t>::max();  // the file's position is unknown now
    return -1;
  }

  fs::path path_;
  std::ifstream file_;
  zip_error_t error_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;  // where libzip reads next
  std::uint64_t at_ = 0;        // where the file's own position is
  platform::IoBuffer buffer_;
  std::uint64_t start_ = 0;   // the file offset of buffer_'s first byte
  std::uint64_t filled_ = 0;  // bytes of the file in buffer_
};

// The archive opened for a worker, which reads all of it (see above).
Archive open_buffered_archive(const fs::path& path) {
  ZipError error;
  return open_from(BufferedArchiveFile::source(path, error.get()), error);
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

// One file member on its way to disk: prepared, its file created (or
// emptied) and its share of the limit granted by the calling thread, then
// inflated into the open file by a worker.
struct FileJob {
  std::size_t number = 0;  // from 1, in central-directory order
  zip_uint64_t index = 0;
  std::string name;  // as stored
  fs::path target;
  std::ofstream out;
  std::uint64_t declared = 0;  // the uncompressed size the archive states
  std::uint64_t grant = 0;     // bytes it may write
  bool exact_limit = false;    // the grant is what is left of the archive's limit
  std::uint64_t written = 0;
};

enum class MemberState : unsigned char { pending, done, failed, stopped };

// The threads that inflate the members handed to them, each with its own
// archive handle and buffer, and the record of how each member ended. They
// decide nothing about order: what is handed on when, and where a failure
// cuts, is Extraction's (below).
class Workers {
 public:
  // Starts one thread at once and more, up to `most`, as members wait for one.
  Workers(const fs::path& archive, std::size_t total, std::size_t most, std::uint64_t limit, const CancelEvent* cancel)
      : archive_(archive),
        most_(most),
        limit_(limit),
        cancel_(cancel),
        state_(total, MemberState::pending),
        errors_(total) {
    if (most_ > 0) start_worker();
  }

  ~Workers() { close(); }

  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Hands a member with its file open and its grant set to the workers.
  void submit(std::unique_ptr<FileJob> job) {
    bool all_busy = false;
    const bool large = job->declared >= LARGE_MEMBER;
    {
      std::lock_guard lock(mutex_);
      reserved_ += job->grant;
      ++writing_[job->target];
      queue_.push_back(job.get());
      jobs_.push_back(std::move(job));
      all_busy = queue_.size() > idle_;
      work_ready_.notify_one();
    }
    if (all_busy && large && threads_.size() < most_) {
      try {
        start_worker();
      } catch (...) {
        // The threads there are carry on; the first one's failure was raised.
      }
    }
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

  // What the grants of the members not yet ended leave of the archive's
  // limit. Only submit takes from it, so it can only grow meanwhile.
  std::uint64_t unreserved() {
    std::lock_guard lock(mutex_);
    return limit_ - reserved_;
  }

  // Whether a member still being written goes to `target`.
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

  // Opens another archive handle and starts a thread on it. Handles are
  // opened on the calling thread only, one after the other: libzip's opening
  // reads the C library's time-zone state, which is best set up by one thread.
  void start_worker() {
    Archive zip = open_buffered_archive(archive_);
    threads_.emplace_back([this, z = zip.get()] { work(Archive(z)); });
    zip.release();  // the thread owns it now
  }

  void work(Archive zip) {
    platform::IoBuffer buffer(WRITE_BLOCK);
    for (;;) {
      FileJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        --idle_;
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

  const fs::path archive_;
  const std::size_t most_;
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
  std::size_t idle_ = 0;              // threads waiting for a member
  std::vector<std::thread> threads_;  // started and joined by the calling thread only
};

// One run of safe_extract. Members are inflated several at once, but the
// result is the same as unpacking one member at a time in archive order:
// - every path is checked and every file created here, on the calling thread,
//   in archive order, so that each check sees the tree as it would be then;
// - a member that fails fails in its turn, after the members before it
//   (hand_on_ahead records its failure, report_next raises it);
// - a duplicate name waits until the member before it has ended, so that the
//   later content wins (hand_on);
// - the archive's limit is granted in archive order: a member gets its stated
//   size while that fits beside the grants still open, and one that does not
//   waits for every member before it and then gets exactly what is left, so
//   the member that crosses the limit is the one that fails (hand_on);
// - after a failure or a cancel everything after what was reported goes,
//   and a member that failed stays as far as it got (stop).
class Extraction {
 public:
  Extraction(const fs::path& archive, const fs::path& destination, const ExtractProgress& progress,
             const CancelEvent* cancel, std::uint64_t max_bytes)
      : placement_(fs::canonical(destination)),
        zip_(open_archive(archive)),
        total_(member_count()),
        progress_(progress),
        cancel_(cancel),
        max_bytes_(max_bytes),
        threads_(thread_count()),
        window_(threads_ * 4),
        workers_(archive, total_, threads_, max_bytes, cancel) {}

  void run() {
    try {
      while (reported_ < total_) {
        hand_on_ahead();
        report_next();
      }
    } catch (...) {
      stop();
      throw;
    }
  }

 private:
  std::size_t member_count() const {
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }

  // Threads at most: one per file member up to MAX_WORKERS, whatever the
  // number of cores. A member's inflating cannot be split, so with fewer
  // threads than large members the last ones would run while other cores
  // idle; with more, the system shares the cores among them. None for an
  // empty archive.
  std::size_t thread_count() const {
    if (total_ == 0) return 0;
    std::size_t file_members = 0;
    for (std::size_t i = 0; i < total_ && file_members < MAX_WORKERS; ++i) {
      const char* stored = zip_get_name(zip_.get(), i, ZIP_FL_ENC_GUESS);
      if (stored && !split_name(stored).folder) ++file_members;
    }
    return std::max<std::size_t>(file_members, 1);
  }

  bool cancelled() const { return cancel_ && cancel_->is_set(); }

  // Prepares and hands on the members after those handed on so far, up to
  // the window ahead of the one reported next, until one has to wait.
  void hand_on_ahead() {
    while (!failed_on_the_way_ && handed_on_ < total_ && handed_on_ - reported_ < window_) {
      const std::size_t number = handed_on_ + 1;
      try {
        if (!held_) held_ = prepare(number);
        if (held_ && !hand_on()) return;
      } catch (...) {
        workers_.finish_here(number, std::current_exception());
        held_.reset();
        failed_on_the_way_ = true;
      }
      ++handed_on_;
    }
  }

  // Checks where member `number` goes and makes its folders. A folder entry
  // ends here (nothing is returned); a file comes back to be handed on.
  std::unique_ptr<FileJob> prepare(std::size_t number) {
    const zip_uint64_t index = number - 1;
    const char* stored = zip_get_name(zip_.get(), index, ZIP_FL_ENC_GUESS);
    if (!stored) throw std::runtime_error(zip_strerror(zip_.get()));
    std::string name = stored;
    const MemberName member = split_name(name);
    const std::optional<fs::path> target = placement_.prepare(member);
    if (!target) throw std::runtime_error("Недопустимый путь в архиве: " + name);
    // Every non-folder entry, a symbolic-link entry included, becomes a
    // plain file: a link written here could lead a later member outside.
    if (member.folder) {
      workers_.finish_here(number);
      return nullptr;
    }
    auto job = std::make_unique<FileJob>();
    job->number = number;
    job->index = index;
    job->name = std::move(name);
    job->target = *target;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), index, 0, &st) != 0) throw std::runtime_error(zip_strerror(zip_.get()));
    job->declared = (st.valid & ZIP_STAT_SIZE) ? st.size : max_bytes_;
    return job;
  }

  // Grants the held member its share of the limit, creates its file and
  // hands it to the workers; false when it has to wait for earlier members.
  bool hand_on() {
    FileJob& job = *held_;
    const bool all_before_ended = reported_ + 1 == job.number;
    if (!all_before_ended && workers_.writing_to(job.target)) return false;
    const std::uint64_t left = workers_.unreserved();
    if (job.declared <= left) {
      job.grant = job.declared;
    } else if (all_before_ended) {
      job.grant = left;
      job.exact_limit = true;
    } else {
      return false;
    }
    errno = 0;
    job.out.rdbuf()->pubsetbuf(nullptr, 0);  // our pieces are large: no second copy through a stream buffer
    job.out.open(job.target, std::ios::binary | std::ios::trunc);
    if (!job.out) raise_file_error("cannot create file", job.target);
    workers_.submit(std::move(held_));
    return true;
  }

  // Waits for the member after the reported ones, then reports it or raises
  // what ended it.
  void report_next() {
    const std::size_t number = reported_ + 1;
    if (cancelled()) throw UnpackCancelled();
    const MemberState state = workers_.wait_for(number);
    if (state == MemberState::stopped || cancelled()) throw UnpackCancelled();
    if (state == MemberState::failed) {
      next_failed_ = true;
      std::rethrow_exception(workers_.error_of(number));
    }
    ++reported_;
    if (progress_) progress_(number, total_);
  }

  // After a failure, a cancel or a progress call that failed.
  void stop() noexcept { workers_.stop_after(next_failed_ ? reported_ + 1 : reported_); }

  Placement placement_;
  const Archive zip_;
  const std::size_t total_;
  const ExtractProgress& progress_;
  const CancelEvent* cancel_;
  const std::uint64_t max_bytes_;
  const std::size_t threads_;
  // Members begun ahead of the one reported next: enough to keep every
  // worker busy, few enough to bound the open files.
  const std::size_t window_;
  Workers workers_;
  std::unique_ptr<FileJob> held_;   // prepared, waiting for an earlier member to end
  std::size_t handed_on_ = 0;       // members handed on, or failed on the way
  std::size_t reported_ = 0;        // members whose progress has been reported
  bool failed_on_the_way_ = false;  // a member failed before it reached a worker: no more are handed on
  bool next_failed_ = false;        // the member after the reported ones failed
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
  Extraction(archive, destination, progress, cancel_event, max_bytes).run();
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

#include "agent_state.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "update_protocol/digest.h"
#include "updater/patch/file_cache.h"
#include "updater/patch/game_lock.h"
#include "updater/patch/game_layout.h"
#include "updater/patch/work_threads.h"

namespace updater {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const char* line_break(platform::Os os) { return os == platform::Os::windows ? "\r\n" : "\n"; }

TargetStat stat_of(const fs::path& path) { return {fs::file_size(path), detail::mtime_ns(path)}; }

}  // namespace

void agent_log(const fs::path& game_dir, std::string_view message, platform::Os os,
               std::chrono::system_clock::time_point when) noexcept {
  try {
    const std::string line = detail::agent_log_line(when, message, os);
    // Only into a game folder that exists: a log line must never bring back
    // a game folder that was deleted (nor a drive folder that is not there).
    std::error_code ec;
    if (!fs::is_directory(game_dir, ec)) return;
    fs::create_directory(agent_dir(game_dir), ec);
    if (ec) return;
    // One open, append and close per message: other processes append too.
    // Never through a link: a link planted in the game folder must not make
    // the system append to a file elsewhere.
    if (platform::entry_kind(agent_dir(game_dir)) != platform::EntryKind::directory) return;
    platform::append_to_file(agent_dir(game_dir) / AGENT_LOG_NAME, line);
  } catch (...) {
    // A lost log line must never stop the caller.
  }
}

std::string sha256_file(const fs::path& path) { return update_protocol::to_hex(update_protocol::sha256_file(path)); }

TargetPaths existing_targets(const fs::path& game_dir, std::string_view platform) {
  TargetPaths result;
  for (const PatchTarget& t : platform_targets(game_dir, platform).targets) {
    if (fs::exists(t.target)) result.emplace_back(t.name, t.target);
  }
  return result;
}

TargetHashes compute_target_hashes(const fs::path& game_dir, std::string_view platform, std::size_t threads,
                                   const FileHasher& hasher) {
  const TargetPaths targets = existing_targets(game_dir, platform);
  std::vector<fs::path> paths;
  for (const auto& [name, path] : targets) paths.push_back(path);
  std::vector<std::string> hashes = detail::hash_files(paths, hasher, threads);
  TargetHashes result;
  for (std::size_t i = 0; i < targets.size(); ++i) result.emplace_back(targets[i].first, std::move(hashes[i]));
  return result;
}

TargetStats compute_target_stats(const fs::path& game_dir, std::string_view platform) {
  TargetStats result;
  for (const auto& [name, path] : existing_targets(game_dir, platform)) result.emplace_back(name, stat_of(path));
  return result;
}

namespace {

// The last state read in this process: the watch cycle asks every few
// seconds, and the file changes rarely. Other processes rewrite it (the
// update job, the agent's re-basing), and within one tick of the file
// system's clock a rewrite of the same size keeps the stamp: only a state
// written some moments ago is taken from the cache.
FileCache<Baseline>& state_cache() {
  static FileCache<Baseline> cache(std::chrono::seconds(3));
  return cache;
}

std::atomic<bool> oversized_state_logged{false};

// The installed version as the settings file last gave it. The game and the
// system's other processes write that file, so it is read again whenever its
// stamp moves, and while it was written some moments ago (as the state).
std::string installed_version(const update_protocol::SettingsFile& settings) {
  static FileCache<std::string> cache(std::chrono::seconds(3));
  FileStamp stamp;
  try {
    stamp = FileStamp::of(settings.path);
  } catch (const fs::filesystem_error&) {
    return settings.current_version();  // no file (or none given): nothing to keep
  }
  return cache.get({stamp}, [&settings] { return settings.current_version(); });
}

// A size and a time as the writer puts them: integers, the size not negative.
std::optional<TargetStat> parse_stat(const ordered_json& stat) {
  if (!stat.is_object()) return std::nullopt;
  const auto size = stat.find("size");
  const auto mtime = stat.find("mtime_ns");
  if (size == stat.end() || mtime == stat.end() || !size->is_number_unsigned() || !mtime->is_number_integer()) {
    return std::nullopt;
  }
  constexpr auto latest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (mtime->is_number_unsigned() && mtime->get<std::uint64_t>() > latest) return std::nullopt;
  return TargetStat{size->get<std::uintmax_t>(), mtime->get<std::int64_t>()};
}

Baseline parse_state(const std::string& text) {
  // The parser rejects ill-formed UTF-8 in strings; no exceptions for bad input.
  const ordered_json state = ordered_json::parse(text, nullptr, false);
  // Valid JSON that is not an object carries no baseline either.
  if (state.is_discarded() || !state.is_object()) return {};
  Baseline baseline;
  const auto version = state.find("version");
  if (version != state.end() && version->is_string()) baseline.version = version->get<std::string>();
  const auto stats = state.find("target_stats");
  const bool stats_object = stats != state.end() && stats->is_object();
  baseline.has_stats = stats_object && !stats->empty();
  const auto hashes = state.find("targets");
  if (hashes == state.end() || !hashes->is_object()) return baseline;
  for (const auto& item : hashes->items()) {
    Baseline::Target target;
    if (item.value().is_string()) target.sha256 = item.value().get<std::string>();
    if (stats_object) {
      const auto stat = stats->find(item.key());
      if (stat != stats->end()) target.stat = parse_stat(*stat);
    }
    baseline.targets.emplace_back(item.key(), std::move(target));
  }
  return baseline;
}

}  // namespace

const Baseline::Target* Baseline::find(const std::string& name) const {
  const auto it = std::find_if(targets.begin(), targets.end(), [&name](const auto& t) { return t.first == name; });
  return it == targets.end() ? nullptr : &it->second;
}

std::optional<bool> Baseline::matches(const std::string& name, const fs::path& file, const FileHasher& hasher) const {
  const Target* saved = find(name);
  if (!saved || !saved->sha256) return std::nullopt;
  if (saved->stat) {
    // The hash was taken of a file of that size: another size is another file.
    if (fs::file_size(file) != saved->stat->size) return false;
    if (detail::mtime_ns(file) == saved->stat->mtime_ns) return true;
  }
  return hasher(file) == *saved->sha256;
}

bool Baseline::same_stat(const std::string& name, const TargetStat& now) const {
  const Target* saved = find(name);
  return saved && saved->stat == now;
}

Baseline read_baseline(const fs::path& game_dir) {
  try {
    // An agent folder or a state file that is a link is not the system's.
    if (platform::entry_kind(agent_dir(game_dir)) != platform::EntryKind::directory) return {};
    const fs::path path = agent_state_path(game_dir);
    if (platform::entry_kind(path) != platform::EntryKind::regular) return {};
    const FileStamp stamp = FileStamp::of(path);
    if (stamp.size > MAX_AGENT_STATE_BYTES) {
      // The baseline of five files is a few hundred bytes: a state this large
      // was not written by the system, and reading it every cycle would cost
      // the player a core and much memory. The state is read where no
      // platform is at hand (FileVerdicts): the line takes this build's.
      if (!oversized_state_logged.exchange(true)) {
        agent_log(game_dir,
                  "Состояние агента больше " + std::to_string(MAX_AGENT_STATE_BYTES) +
                      " байт и не считается базой: " + platform::utf8(path),
                  platform::current_os());
      }
      return {};
    }
    return state_cache().get({stamp}, [&] {
      const std::optional<std::string> text = platform::read_regular_file(path, MAX_AGENT_STATE_BYTES);
      // Nothing is kept of a file that could not be read: the next call tries again.
      if (!text) throw std::runtime_error("unreadable agent state");
      return parse_state(*text);
    });
  } catch (...) {
    return {};
  }
}

void write_agent_state(const fs::path& game_dir, const std::string& version, const TargetHashes& hashes,
                       platform::Os os) {
  const fs::path dir = agent_dir(game_dir);
  fs::create_directories(dir);
  if (platform::entry_kind(dir) != platform::EntryKind::directory) {
    throw fs::filesystem_error("the agent folder is a link, not a folder", dir,
                               std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }

  ordered_json targets = ordered_json::object();
  for (const auto& [name, hash] : hashes) targets[name] = hash;
  ordered_json stats = ordered_json::object();
  for (const auto& [name, stat] : compute_target_stats(game_dir, platform::platform_id(os))) {
    ordered_json entry = ordered_json::object();
    entry["size"] = stat.size;
    entry["mtime_ns"] = stat.mtime_ns;
    stats[name] = std::move(entry);
  }
  ordered_json state = ordered_json::object();
  state["version"] = version;
  state["targets"] = std::move(targets);
  state["target_stats"] = std::move(stats);
  const std::string text = detail::format_agent_state(state, os);

  // A temporary file of its own, flushed before the rename: two writers at
  // once lose nothing, and a link planted in the folder is never written through.
  platform::write_file_atomically(agent_state_path(game_dir), text);
}

void initialize_agent_state(const fs::path& game_dir, const Host& host) {
  const std::string platform = host.platform_id();
  if (existing_targets(game_dir, platform).empty()) return;
  write_agent_state(game_dir, host.settings.current_version(), compute_target_hashes(game_dir, platform), host.os);
}

AgentChanges changed_agent_targets(const fs::path& game_dir, const Host& host, const FileHasher& hasher) {
  const Baseline baseline = read_baseline(game_dir);
  if (baseline.targets.empty()) return {};

  const std::string platform = host.platform_id();
  const TargetPaths existing = existing_targets(game_dir, platform);
  AgentChanges result;

  // Targets that vanished or appeared since the baseline count without hashing.
  std::set<std::string> existing_names;
  for (const auto& [name, path] : existing) {
    existing_names.insert(name);
    if (!baseline.find(name)) result.changed.insert(name);
  }
  for (const auto& [name, saved] : baseline.targets) {
    if (!existing_names.count(name)) result.changed.insert(name);
  }

  // The fast path: a file whose size and time match the baseline is taken as
  // unchanged, so a quiet cycle reads metadata only.
  bool metadata_changed = false;
  for (const auto& [name, path] : existing) {
    if (!baseline.find(name) || baseline.same_stat(name, stat_of(path))) continue;
    metadata_changed = true;
    if (baseline.matches(name, path, hasher) != true) result.changed.insert(name);
  }

  const std::string installed = installed_version(host.settings);
  result.version_changed = !baseline.version.empty() && !installed.empty() && baseline.version != installed;

  // Re-base only when nothing changed: a real change must be reported again
  // on the next call until a new baseline is taken on purpose.
  if (result.changed.empty() && (metadata_changed || !baseline.has_stats)) {
    // Only while no writer changes the game folder: one that does writes a
    // baseline of its own when it is done, and this one waits for a later cycle.
    if (const std::optional<GameFolderLock> lock = GameFolderLock::try_take(game_dir, GameWriter::agent, host)) {
      write_agent_state(game_dir, installed, compute_target_hashes(game_dir, platform, 1, hasher), host.os);
    }
  }
  return result;
}

namespace detail {

std::string format_agent_state(const ordered_json& state, platform::Os os) {
  std::string text = state.dump(2);
  if (os != platform::Os::windows) return text;
  // Strings are escaped in JSON, so every raw line break is a layout one.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string agent_log_line(std::chrono::system_clock::time_point when, std::string_view message, platform::Os os) {
  std::tm local = platform::local_time(std::chrono::system_clock::to_time_t(when));
  char stamp[64];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line;
  line.reserve(n + message.size() + 6);
  line += '[';
  line.append(stamp, n);
  line += "] ";
  line += message;
  line += line_break(os);
  return line;
}

std::vector<std::string> hash_files(const std::vector<fs::path>& files, const FileHasher& hasher, std::size_t threads) {
  std::vector<std::string> hashes(files.size());
  if (threads <= 1 || files.size() <= 1) {
    for (std::size_t i = 0; i < files.size(); ++i) hashes[i] = hasher(files[i]);
    return hashes;
  }
  // Largest first, each thread taking the next file when it is free: the
  // threads end close together.
  std::vector<std::size_t> order(files.size());
  std::vector<std::uintmax_t> sizes(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    order[i] = i;
    std::error_code ec;
    sizes[i] = fs::file_size(files[i], ec);  // unknown: hashed last, where its failure shows
    if (ec) sizes[i] = 0;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::vector<std::exception_ptr> errors(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next++; k < order.size(); k = next++) {
      const std::size_t i = order[k];
      try {
        hashes[i] = hasher(files[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  run_on_threads(std::min(threads, files.size()), work);
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return hashes;
}

std::int64_t mtime_ns(const fs::path& path) {
  // As finely as the system keeps it (std::filesystem on MinGW: whole seconds).
  return platform::last_write_ns(path);
}

}  // namespace detail

}  // namespace updater

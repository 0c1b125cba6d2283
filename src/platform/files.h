#pragma once
// File operations whose Windows form differs from the C++ library's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace platform {

// Puts `from` in place of `to` in one step, replacing an existing `to`, so
// that a reader sees the old or the new file, never a partial one. Throws
// std::filesystem::filesystem_error with the system's message.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform

namespace platform {

// Copies the content of `from` over `to` (replacing it), then its
// modification and access times and its permission bits. The copy is made in
// "<to>.tmp" and put in place by one rename, so `to` is always a whole old or
// new file. Throws std::filesystem::filesystem_error with the system's
// message; `to` then stays as it was.
void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to);

// The two halves of copy_file_with_metadata, for a caller that puts one file
// in place while it copies the next. stage_copy makes "<to>.tmp" with the
// content, times and permission bits of `from` and returns its path; when it
// fails, it leaves no such file. put_staged_copy puts that file in place of
// `to` (replace_file); when it fails, it removes the file and `to` stays as
// it was. discard_staged_copy removes a staged copy that is not wanted.
std::filesystem::path stage_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// What a copy shows of the bytes it carries: each block in file order, as it
// is written.
using CopiedBytes = std::function<void(const char* data, std::size_t size)>;

// stage_copy with the content read and written by this process, each block
// passed to `seen` on its way (a hash taken as the file is copied, so that
// its bytes are read once). A failure of `seen` fails the copy like a
// failure to write.
std::filesystem::path stage_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const CopiedBytes& seen);
void put_staged_copy(const std::filesystem::path& staged, const std::filesystem::path& to);

// put_staged_copy that leaves the release of the replaced file to later.
// Replacing a large file frees its space and its cached pages, which on
// Linux the rename waits for (about 0.2 s per 500 MB here). Where a file can
// have a second name (POSIX), the file at `to` first gets one beside it (a
// temporary name of this system's own, which the leftover clean-up knows),
// its path is returned, and the caller removes it with discard_staged_copy
// when nothing waits on it. Elsewhere, when nothing is at `to` or no second
// name can be made, it is put_staged_copy and the path is empty.
std::filesystem::path put_staged_copy_keeping_replaced(const std::filesystem::path& staged,
                                                       const std::filesystem::path& to);
void discard_staged_copy(const std::filesystem::path& staged) noexcept;

// The modification time of `path` in nanoseconds since 1970-01-01 UTC, as
// finely as the system keeps it (Windows: 100 ns; the C++ library of MinGW
// gives whole seconds only). Throws std::filesystem::filesystem_error.
std::int64_t last_write_ns(const std::filesystem::path& path);

// Sets it (Windows rounds down to 100 ns). Throws std::filesystem::filesystem_error.
void set_last_write_ns(const std::filesystem::path& path, std::int64_t ns);

// Creates the new, empty file `path` that only its owner (the current user)
// can read or write: POSIX mode 0600; on Windows a protected access list
// with the current user alone, so the folder's inherited rights do not
// apply. Fails when the file exists. Throws std::filesystem::filesystem_error.
void create_owner_only_file(const std::filesystem::path& path);

// Whether nobody but the owner has any access to `path` (the check of the
// above; throws std::filesystem::filesystem_error when it cannot tell).
bool is_owner_only(const std::filesystem::path& path);

}  // namespace platform

namespace platform {

// Windows: asks the system to delete the file or empty folder at the next
// restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT, which needs
// administrator rights). Returns whether the request was accepted. Elsewhere
// there is no such facility: false.
bool delete_at_restart(const std::filesystem::path& path) noexcept;

}  // namespace platform

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// What is at a path, looked at without following a link: on Windows any
// reparse point (a symbolic link, a junction, a mount point) is a link, even
// where the C++ library of MinGW would follow it.
enum class EntryKind { missing, regular, directory, link, other };

// The kind of the entry at `path`; `other` also when it cannot be looked at.
EntryKind entry_kind(const std::filesystem::path& path) noexcept;

// The same, for a caller that must say why it could not look: a failure other
// than "not there" (no permission to the folder, say) throws
// std::filesystem::filesystem_error with the system's message.
EntryKind checked_entry_kind(const std::filesystem::path& path);

namespace detail {

// The kind of an entry with these Windows file attributes (the values of
// FILE_ATTRIBUTE_*), as entry_kind and the tree walks of Windows take it: a
// reparse point of any kind is a link, whatever else it is marked, and only
// a directory is walked into. Plain numbers, so that it is tested on every
// system: Wine shows no reparse point (it can make no junction, and shows a
// host's symbolic link as what it points to).
EntryKind kind_of_windows_attributes(std::uint32_t attributes) noexcept;

}  // namespace detail

// Replaces `target` with a file holding `content`, as Git replaces its refs:
// a temporary file of its own beside the target (a unique name, created
// exclusively, so that neither another writer nor a link planted there is
// ever written through), written, flushed to the disk, then renamed over the
// target. Throws std::filesystem::filesystem_error; the target then stays as
// it was and the temporary file is removed.
void write_file_atomically(const std::filesystem::path& target, std::string_view content);

// The name of the temporary file for `target`: its name, a unique part and
// ".tmp", in the same folder.
std::filesystem::path unique_temporary_for(const std::filesystem::path& target);

// Whether the file name `candidate` is one that unique_temporary_for gives
// for `target`, or the fixed "<name>.tmp" of earlier builds.
bool is_temporary_name_for(const std::filesystem::path& candidate, const std::filesystem::path& target);

// Deletes the plain files beside `target` that is_temporary_name_for takes
// for its temporaries, left by writers that were killed; one whose
// modification time is less than `min_age` old is left (it may be a live
// writer's). Links and folders of such names are never touched. Returns how
// many went; never throws.
std::size_t remove_leftover_temporaries(const std::filesystem::path& target,
                                        std::chrono::seconds min_age = std::chrono::seconds(0)) noexcept;

// The whole content of the regular file at `path`, opened without following a
// link and without waiting on a special file (a FIFO, a device); nullopt when
// nothing is there. Throws std::filesystem::filesystem_error when the entry
// is a link, a folder or a special file, is larger than `max_bytes`, or
// cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes = UINTMAX_MAX);

// Appends `text` to the regular file at `path`, creating it when missing, and
// never through a link or into a special file. Throws
// std::filesystem::filesystem_error.
void append_to_file(const std::filesystem::path& path, std::string_view text);

// Deletes the entry at `path` with everything below it. A link (on Windows
// also a junction or another reparse point) is removed itself, never entered,
// so nothing outside the tree is touched. Read-only files go too. Returns
// the first failure; the walk goes on past it. A missing path is no failure.
std::error_code remove_tree(const std::filesystem::path& path) noexcept;

// Every entry below the folder `path` at any depth, a folder before what it
// holds; links are listed but not entered. Throws
// std::filesystem::filesystem_error when a folder cannot be listed.
std::vector<std::filesystem::path> list_tree(const std::filesystem::path& path);

}  // namespace platform

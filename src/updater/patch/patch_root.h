#pragma once
// Where the per-target folders of an unpacked release archive lie.

#include <filesystem>

namespace updater {

// The patch root of an unpacked release: its folder "patch" when there is
// one; else its only entry (leaving out "__MACOSX") when that is a folder
// holding "ch_sel"; else the extraction folder itself. Throws
// std::filesystem::filesystem_error only when the folder cannot be listed.
std::filesystem::path patch_root(const std::filesystem::path& extraction_folder);

}  // namespace updater

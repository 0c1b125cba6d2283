#pragma once
// Whether players can unpack a release: the archive goes through the
// updater's own unpacking and patch-root rules before it is published.

#include <filesystem>
#include <string>
#include <vector>

namespace release_signing {

// Problems that would stop the updater with this release, one line each,
// naming the release, the member and the reason:
//   "1.2/patch.zip: ch1/data.win.json: compression method Deflate64 (9); ..."
//   "1.2/patch.zip: Недопустимый путь в архиве: ../x"
//   "1.2/patch.zip: ch3/data.mac.json: missing (every target of the mac table needs its patch file)"
// A member that is encrypted or packed with a method other than Store and
// Deflate, a member name that the unpacking refuses, a damaged archive and a
// missing patch file of any target of the Windows or the macOS table all
// count. Empty when the release is sound.
std::vector<std::string> check_release_archive(const std::string& version, const std::filesystem::path& archive);

}  // namespace release_signing

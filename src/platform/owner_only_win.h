#pragma once
// The access list of an owner-only file on Windows (create_owner_only_file,
// is_owner_only in files.h), apart from any file: so that the list can be
// checked where the file system keeps none of its own. Wine keeps none: a
// file reads back Wine's default list, whatever list it was created with.

#include <windows.h>

#include <vector>

namespace platform::win {

// The SID of the user this process runs as. Throws
// std::filesystem::filesystem_error.
std::vector<unsigned char> current_user_sid();

// The security descriptor (self-relative) that an owner-only file is
// created with: a protected access list (nothing inherited from the folder)
// with one entry, full access for `owner`.
std::vector<unsigned char> owner_only_descriptor(const std::vector<unsigned char>& owner);

// Whether a descriptor lets nobody but `owner` in: its access list is there,
// protected, and every entry that allows names `owner`.
bool allows_only(PSECURITY_DESCRIPTOR descriptor, const std::vector<unsigned char>& owner);

}  // namespace platform::win

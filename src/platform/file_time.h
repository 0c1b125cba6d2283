#pragma once
// File times as system_clock times. C++20's portable spelling is
// std::chrono::clock_cast; libstdc++ before 13 lacks it and offers
// file_clock::to_sys, which MSVC's library does not have.

#include <chrono>
#include <filesystem>

namespace platform {

inline std::chrono::system_clock::time_point to_system_time(std::filesystem::file_time_type t) {
#if defined(__cpp_lib_chrono) && __cpp_lib_chrono >= 201907L
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::clock_cast<std::chrono::system_clock>(t));
#else
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
#endif
}

}  // namespace platform

// The release channel's client side, run by bench/run_release_channel.sh
// against reference tools on the same data:
//   release_channel_bench download URL DEST   (compare: curl -o DEST URL)
//   release_channel_bench sha256 FILE         (compare: openssl dgst -sha256 FILE)

#include <exception>
#include <iostream>
#include <string>

#include "update_protocol/digest.h"
#include "update_protocol/http.h"

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 4) {
      update_protocol::download_file(argv[2], argv[3]);
      return 0;
    }
    if (mode == "sha256" && argc == 3) {
      std::cout << update_protocol::to_hex(update_protocol::sha256_file(argv[2])) << "\n";
      return 0;
    }
    std::cerr << "usage: release_channel_bench download URL DEST | sha256 FILE\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

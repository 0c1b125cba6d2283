#include <winsock2.h>

#include <stdexcept>

#include "support/builds_server.h"

namespace testing_support {

std::uint16_t refused_port() {
  // Bound but never listening: connections to it are refused for as long as
  // this process keeps the socket, which it does until it ends.
  static SOCKET s = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (sock == INVALID_SOCKET || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot bind a loopback socket");
    }
    return sock;
  }();
  sockaddr_in addr{};
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace testing_support

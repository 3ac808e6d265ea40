#pragma once
// Entries that hold no data: what a project or a download folder may hold
// besides files, folders and links.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace quorvane::testing {

// Leaves a socket entry at `p`, as a program that served on it does; false
// when the path is too long for a socket's address.
inline bool make_socket(const std::filesystem::path& p) {
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.native().size() >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, p.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

}  // namespace quorvane::testing

#include "vault/volume_modes.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/files.h"

namespace quorvane::vault {

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Gives the open entry `fd` each of `modes` in turn and answers what the
// first one the volume does not keep came to ("" when every one holds).
std::string first_mode_lost(int fd, const char* kind, std::initializer_list<mode_t> modes) {
  for (const mode_t mode : modes) {
    if (::fchmod(fd, mode) != 0) {
      return std::string("a ") + kind + " there cannot be given mode " + mode_text(mode) + ": " +
             platform::os_error_text(errno);
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::string("a ") + kind + " there cannot be read: " + platform::os_error_text(errno);
    if ((st.st_mode & 07777) != mode) {
      return std::string("a ") + kind + " given mode " + mode_text(mode) + " there shows " + mode_text(st.st_mode);
    }
  }
  return "";
}

}  // namespace

Result<std::string> modes_lost_at(int dir_fd, const std::string& probe_name) {
  const char* name = probe_name.c_str();
  std::string why;
  {
    platform::UniqueFd file(::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (file.get() < 0) return Err{platform::os_error_text(errno)};
    // Given by a change, whatever the umask made of the mode asked for.
    why = first_mode_lost(file.get(), "file", {0600, 0640});
  }
  (void)::unlinkat(dir_fd, name, 0);
  if (!why.empty()) return why;
  // Folders too: a volume may keep a file's bits and still show a private
  // folder open to everyone.
  if (::mkdirat(dir_fd, name, 0700) != 0) return Err{platform::os_error_text(errno)};
  {
    platform::UniqueFd dir(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      why = "a folder made there cannot be opened: " + platform::os_error_text(errno);
    } else {
      why = first_mode_lost(dir.get(), "folder", {0700, 0750});
    }
  }
  (void)::unlinkat(dir_fd, name, AT_REMOVEDIR);
  return why;
}

}  // namespace quorvane::vault

// A file system of 64 KiB of its own (tmpfs) that a test fills up, so that writes to it fail as on
// a full disk: the failure comes from the system itself, at the write or at the close. Mounting
// needs the right to mount (root in most containers); where it is refused, tests skip.
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace testing_support {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
#if defined(_WIN32)
    error_ = ENOSYS;  // Windows has no file system to mount in a folder: the tests skip
#else
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    error_ = mounted_ ? 0 : errno;
#endif
  }
  ~SmallFileSystem() {
#if !defined(_WIN32)
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
#endif
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  // Why it could not be mounted.
  std::string Refusal() const { return "mounting a tmpfs: " + std::string(std::strerror(error_)); }
  const std::filesystem::path& Folder() const { return folder_; }

  // Takes every free byte with a file of its own; true when the system said it is full.
  bool Fill() const {
#if defined(_WIN32)
    return false;
#else
    const int fd = open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    char block[4096] = {};
    while (write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block)) {
    }
    while (write(fd, block, 1) == 1) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
#endif
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace testing_support

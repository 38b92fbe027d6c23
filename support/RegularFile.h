// Opening a file named by the user (a scene file, a cache file) for reading. Only a regular file is
// opened: a FIFO with no writer blocks open() for ever (and every render waiting behind the scene-file
// lock with it), a device node may act on being opened or read without end, and a directory reads as
// nothing. The name is looked at first, so a device node is not even opened; the open itself never
// blocks, so a name swapped for a FIFO after that look still opens at once and is turned away by the
// check of what was opened.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace files {

class RegularFile {
public:
    // path is taken relative to dirFd (AT_FDCWD: the working directory); extraFlags are added to the
    // open flags (O_NOFOLLOW, for one, which also keeps the first look from following a link).
    explicit RegularFile(const char* path, int extraFlags = 0, int dirFd = AT_FDCWD)
    {
        const int lookFlags = (extraFlags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
        if (::fstatat(dirFd, path, &status_, lookFlags) != 0) {
            error_ = errno;
            return;
        }
        if (!S_ISREG(status_.st_mode))
            return;
        const int fd = ::openat(dirFd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extraFlags);
        if (fd < 0) {
            error_ = errno;
            return;
        }
        // Reads block as usual once the file is known to be a regular one.
        int flags = 0;
        if (::fstat(fd, &status_) != 0 || !S_ISREG(status_.st_mode) || (flags = ::fcntl(fd, F_GETFL)) < 0 ||
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error_ = S_ISREG(status_.st_mode) ? errno : 0;
            ::close(fd);
            return;
        }
        fd_ = fd;
    }
    ~RegularFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The status of the open file (valid when ok()).
    const struct stat& status() const { return status_; }
    // Hands the descriptor over to the caller, who closes it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Why the file was not opened: the system's reason, or "not a regular file".
    std::string reason() const { return error_ != 0 ? std::strerror(error_) : "not a regular file"; }

private:
    int fd_ = -1;
    int error_ = 0;  // errno of the failed look, open or fstat; 0 when refused for its kind
    struct stat status_ {};
};

}  // namespace files

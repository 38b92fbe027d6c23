/*
 * Finds, reads and replaces the pipeline cache file on disk. Both ReadPipelineCache and
 * WritePipelineCache first open the directory through openCacheDirectory, then work only relative
 * to that descriptor. A read keeps the bytes only when the size is within the cap, every byte
 * arrives and PipelineCacheHeaderMatches accepts the header. A write goes to a uniquely named file
 * beside the cache and is renamed over it only when complete.
 */
#include "VulkanPipelineCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "RegularFile.h"

namespace {

constexpr const char* kCacheFileName = "pipeline.cache";
// Version-one header: length, version, vendor, device (32-bit little-endian words), then the UUID.
constexpr std::size_t kCacheHeaderBytes = 32;
constexpr uint32_t kCacheHeaderVersionOne = 1;

// A file descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

// Opens the cache directory, creating its last level owner-only when missing; -1 unless it is a real
// directory (not a link) owned by the user and writable by nobody else.
int openCacheDirectory(const std::string& directory)
{
    if (directory.empty())
        return -1;
    // Only the last level is created; EEXIST lets an existing directory on to the checks below,
    // while a missing parent fails here.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // The 022 mask rejects group or other write bits: mode 0700 or 0755 passes, 0775 fails.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint32_t readWord(const unsigned char* p)
{
    // Bytes 01 00 00 00 give 1.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::string PipelineCacheDirectory()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // An empty XDG_CACHE_HOME falls through to HOME, the same as an unset one.
    if (xdg != nullptr && xdg[0] != '\0') {
        // A relative XDG_CACHE_HOME is invalid and ignored, as if unset.
        if (isAbsolute(xdg))
            return std::string(xdg) + "/trelvix";
    }
    const char* home = std::getenv("HOME");
    if (isAbsolute(home))
        return std::string(home) + "/.cache/trelvix";
    return std::string();
}

bool PipelineCacheHeaderMatches(const unsigned char* data, std::size_t size, const PipelineCacheIdentity& identity)
{
    if (data == nullptr || size < kCacheHeaderBytes)
        return false;
    const uint32_t length = readWord(data);
    // The header's own length must cover the 32 header bytes and fit in the data: a 40-byte buffer
    // whose length word says 48 is refused.
    if (length < kCacheHeaderBytes || length > size)
        return false;
    return readWord(data + 4) == kCacheHeaderVersionOne && readWord(data + 8) == identity.vendorID &&
           readWord(data + 12) == identity.deviceID &&
           std::memcmp(data + 16, identity.pipelineCacheUUID, sizeof identity.pipelineCacheUUID) == 0;
}

std::vector<unsigned char> ReadPipelineCache(const std::string& directory, const PipelineCacheIdentity& identity)
{
    std::vector<unsigned char> data;
    const Fd dir(openCacheDirectory(directory));
    if (dir.get() < 0)
        return data;
    // A FIFO, device or link planted here is refused without blocking.
    const files::RegularFile file(kCacheFileName, O_NOFOLLOW, dir.get());
    if (!file.ok())
        return data;
    const struct stat& st = file.status();
    // An empty file is refused here, and the cap is compared as unsigned long long so the signed
    // size cannot wrap.
    if (st.st_uid != ::geteuid() || st.st_size <= 0 ||
        static_cast<unsigned long long>(st.st_size) > kPipelineCacheMaxBytes)
        return data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(file.fd(), data.data() + done, data.size() - done);
        // An interrupted read is retried; an early end of file or an error stops the loop with
        // done short.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // A short read or a foreign header yields an empty vector, so the caller starts with no
    // initial data.
    if (done != data.size() || !PipelineCacheHeaderMatches(data.data(), data.size(), identity))
        data.clear();
    return data;
}

bool WritePipelineCache(const std::string& directory, const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > kPipelineCacheMaxBytes)
        return false;
    const Fd dir(openCacheDirectory(directory));
    if (dir.get() < 0)
        return false;
    // The pid plus a shared counter keep temporary names distinct across processes and across
    // threads of this one.
    static std::atomic<unsigned> s_counter{0};
    const std::string temp = std::string(kCacheFileName) + ".new." + std::to_string(::getpid()) + "." +
                             std::to_string(s_counter.fetch_add(1));
    bool ok = false;
    {
        // O_EXCL fails on any existing entry, a link included, instead of writing through it.
        const Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0)
            return false;
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(file.get(), bytes + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // The inner scope closes the file before the rename.
        ok = done == size;
    }
    // rename replaces whatever the name held (a link included) without following it.
    if (ok && ::renameat(dir.get(), temp.c_str(), dir.get(), kCacheFileName) == 0)
        return true;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return false;
}

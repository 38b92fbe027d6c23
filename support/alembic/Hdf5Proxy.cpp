// The host's side of an HDF5 archive: the archive and its compounds are proxies that ask the reader
// program (Hdf5ReaderMain.cpp) over a socket. One reader runs per archive opened; it is killed and
// reaped when the archive goes. A reader that crashes, stays silent longer than the timeout or
// answers out of form is ended at once, and the archive reads as unreadable from then on.
//
// No signal disposition of the host is touched: the socket is written with MSG_NOSIGNAL, so a
// reader gone does not raise SIGPIPE, and the reader is reaped by its pid alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "AlembicInternal.h"
#include "Hdf5Wire.h"
#include "RegularFile.h"

extern char** environ;

namespace abc::detail {
namespace {

constexpr const char* kReaderName = "trelvix_hdf5_reader";
constexpr int kSocketBufferBytes = 4 << 20;

std::mutex s_programMutex;
// Set by tests, possibly from static initialisers of their own: made on first use.
std::string& programOverride()
{
    static std::string program;
    return program;
}
std::atomic<int> s_timeoutMs{kHdf5ReaderTimeoutMs};

// trelvix_hdf5_reader in the folder of the shared object (the plug-in in its bundle) or the
// program that holds this code.
std::string defaultProgram()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&defaultProgram), &info) == 0 || !info.dli_fname)
        return kReaderName;
    std::string self = info.dli_fname;
    if (char* resolved = ::realpath(self.c_str(), nullptr)) {
        self = resolved;
        std::free(resolved);
    }
    const std::string::size_type slash = self.rfind('/');
    return slash == std::string::npos ? std::string("./") + kReaderName : self.substr(0, slash + 1) + kReaderName;
}

std::string errnoText(int e)
{
    char buf[128];
    return ::strerror_r(e, buf, sizeof buf);
}

// The reader's process and the host's end of its socket.
class ReaderProcess {
public:
    ReaderProcess(const std::string& program, const std::string& file, int timeoutMs) : timeoutMs_(timeoutMs)
    {
        if (::access(program.c_str(), X_OK) != 0)
            throw ReadError("the HDF5 reader program " + program + " is missing: " + errnoText(errno));
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw ReadError("cannot make a socket for the HDF5 reader: " + errnoText(errno));
        fd_ = sv[0];
        int childEnd = sv[1];
        // Arrays of a dense mesh come in a few large writes rather than many small ones.
        const int bufferBytes = kSocketBufferBytes;
        ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
        ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        if (childEnd == wire::kReaderFd) { // dup2 onto itself would keep close-on-exec set
            childEnd = ::fcntl(sv[1], F_DUPFD_CLOEXEC, wire::kReaderFd + 1);
            ::close(sv[1]);
            if (childEnd < 0) {
                stop();
                throw ReadError("cannot make a socket for the HDF5 reader: " + errnoText(errno));
            }
        }
        // The reader gets its socket as descriptor 3, /dev/null as 0 to 2, and nothing else of
        // the host's descriptors, close-on-exec or not.
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_adddup2(&actions, childEnd, wire::kReaderFd);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, wire::kReaderFd + 1);
        // The host thread's blocked signals are not the reader's business.
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        std::string programArg = program, fileArg = file;
        char* argv[] = {programArg.data(), fileArg.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
        ::close(childEnd);
        if (rc != 0) {
            pid_ = -1;
            stop();
            throw ReadError("cannot start the HDF5 reader program " + program + ": " + errnoText(rc));
        }
    }
    ~ReaderProcess() { stop(); }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Sends a request and waits for the frame header of its answer. A failure answer throws its
    // text (the reader goes on); an answer of another tag than `expected` (or `alternative`), or
    // longer than `limit`, ends the reader. Returns the answer's tag and payload length.
    std::pair<uint32_t, uint64_t> request(const std::vector<uint8_t>& frame, uint32_t expected, uint64_t limit,
                                          uint32_t alternative = 0)
    {
        if (fd_ < 0)
            throw ReaderStopped("the HDF5 reader program has stopped");
        if (!frame.empty())
            sendAll(frame.data(), frame.size());
        uint8_t header[wire::kFrameHeaderBytes];
        receive(header, sizeof header);
        uint32_t tag = 0;
        uint64_t length = 0;
        wire::getFrameHeader(header, tag, length);
        if (tag == wire::kFailed && length <= wire::kMaxFailureBytes) {
            const std::vector<uint8_t> text = receiveAll(length);
            wire::Reader r(text.data(), text.size());
            std::string message;
            try {
                message = r.str();
                r.expectEnd();
            } catch (const ReadError& e) {
                fail(e.what());
            }
            throw ReadError(message);
        }
        if ((tag != expected && (alternative == 0 || tag != alternative)) || length > limit)
            fail("the HDF5 reader answered with tag " + std::to_string(tag) + " and " + std::to_string(length) +
                 " bytes");
        return {tag, length};
    }

    std::vector<uint8_t> receiveAll(uint64_t length)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        receive(bytes.data(), bytes.size());
        return bytes;
    }

    // Waits for exactly n bytes; a silence longer than the timeout, or the reader gone, ends it.
    void receive(void* dst, size_t n)
    {
        auto* p = static_cast<uint8_t*>(dst);
        while (n > 0) {
            waitFor(POLLIN);
            const ssize_t got = ::recv(fd_, p, n, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                fail(got == 0 ? "the HDF5 reader program ended" : "cannot read from the HDF5 reader: " + errnoText(errno));
            p += got;
            n -= static_cast<size_t>(got);
        }
    }

    // Ends the reader (the stream is out of step from here on) and throws.
    [[noreturn]] void fail(const std::string& why)
    {
        stop();
        throw ReaderStopped(why);
    }

    void stop()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    void sendAll(const uint8_t* p, size_t n)
    {
        while (n > 0) {
            waitFor(POLLOUT);
            const ssize_t sent = ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (sent <= 0)
                fail("cannot write to the HDF5 reader: " + errnoText(errno));
            p += sent;
            n -= static_cast<size_t>(sent);
        }
    }

    void waitFor(short events)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                fail("the HDF5 reader program gave no answer within " + std::to_string(timeoutMs_) + " ms");
            pollfd pfd{fd_, events, 0};
            const int rc = ::poll(&pfd, 1, static_cast<int>(left));
            if (rc > 0)
                return; // readable, writable, or hung up: the next call tells
            if (rc < 0 && errno != EINTR)
                fail("cannot wait for the HDF5 reader: " + errnoText(errno));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int timeoutMs_;
};

class ProxyArchive;

class ProxyCompound final : public CompoundReader {
public:
    ProxyCompound(std::shared_ptr<ProxyArchive> archive, uint32_t id, std::vector<PropertyHeader> headers)
        : archive_(std::move(archive)), id_(id)
    {
        headers_ = std::move(headers);
    }
    std::shared_ptr<CompoundReader> compound(const PropertyHeader& header) override;
    void readScalar(const PropertyHeader& header, uint32_t sampleIndex, void* dst) override;
    void readArray(const PropertyHeader& header, uint32_t sampleIndex, ArraySink& sink) override;

private:
    uint32_t indexOf(const PropertyHeader& header) const
    {
        if (headers_.empty() || &header < headers_.data() || &header >= headers_.data() + headers_.size())
            throw ReadError("property " + header.name + " is not one of this compound's");
        return static_cast<uint32_t>(&header - headers_.data());
    }
    std::shared_ptr<ProxyArchive> archive_;
    uint32_t id_;
};

class ProxyArchive final : public ArchiveImpl, public std::enable_shared_from_this<ProxyArchive> {
public:
    ProxyArchive(const std::string& program, const std::string& path, int fd, uint64_t fileSize, int timeoutMs)
        : reader(program, path, timeoutMs), fd_(fd), fileSize_(fileSize)
    {
        // The bound the in-process reader puts on a dataset: deflated data expands by about 1032:1.
        const uint64_t blocks = fileSize + 4096;
        arrayLimit = blocks > UINT64_MAX / 1100 ? UINT64_MAX : blocks * 1100;
    }

    bool open()
    {
        const auto [tag, length] = reader.request({}, wire::kOpened, wire::kMaxStructureBytes, wire::kNotAnArchive);
        const std::vector<uint8_t> payload = reader.receiveAll(length);
        if (tag == wire::kNotAnArchive)
            return false;
        try {
            wire::Reader r(payload.data(), payload.size());
            top = std::make_unique<ObjectNode>();
            top->name = "ABC";
            top->metaData = wire::getMetaData(r);
            timeSamplings = wire::getTimeSamplings(r);
            r.expectEnd();
        } catch (const ReadError& e) {
            reader.fail(e.what());
        }
        checkNewChild(*top, 0);
        return true;
    }

    IArchive::Layout layout() const override { return IArchive::Layout::Hdf5; }

    void listChildren(ObjectNode& node) override
    {
        node.children.clear();
        wire::Writer w(wire::kListChildren);
        w.u32(node.readerId);
        const std::vector<uint8_t> payload = structure(w, wire::kChildren);
        try {
            wire::Reader r(payload.data(), payload.size());
            const uint32_t n = r.count(12);
            for (uint32_t i = 0; i < n; ++i) {
                auto c = std::make_unique<ObjectNode>();
                c->readerId = r.u32();
                c->name = r.str();
                c->metaData = wire::getMetaData(r);
                c->parent = &node;
                checkNewChild(node, c->readerId);
                node.children.push_back(std::move(c));
            }
            r.expectEnd();
        } catch (const ReadError& e) {
            node.children.clear();
            reader.fail(e.what());
        }
    }

    std::shared_ptr<CompoundReader> objectProperties(const ObjectNode& node) override
    {
        wire::Writer w(wire::kObjectProperties);
        w.u32(node.readerId);
        return compoundFrom(w);
    }

    // A compound answer turned into its proxy.
    std::shared_ptr<CompoundReader> compoundFrom(wire::Writer& request)
    {
        const std::vector<uint8_t> payload = structure(request, wire::kCompoundHeaders);
        try {
            wire::Reader r(payload.data(), payload.size());
            const uint32_t id = r.u32();
            std::vector<PropertyHeader> headers = wire::getHeaders(r, timeSamplings.size());
            r.expectEnd();
            return std::make_shared<ProxyCompound>(shared_from_this(), id, std::move(headers));
        } catch (const ReadError& e) {
            reader.fail(e.what());
        }
    }

    ~ProxyArchive() override { ::close(fd_); }

    // Reads values the reader located in the file: the range must lie inside the file as it was
    // when opened.
    void readRange(uint64_t offset, uint64_t bytes, void* dst)
    {
        if (offset > fileSize_ || bytes > fileSize_ - offset)
            reader.fail("the HDF5 reader located " + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
                        " in a file of " + std::to_string(fileSize_));
        auto* p = static_cast<uint8_t*>(dst);
        while (bytes > 0) {
            const ssize_t got = ::pread(fd_, p, static_cast<size_t>(bytes), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw ReadError("cannot read " + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
                                " of the archive");
            p += got;
            offset += static_cast<uint64_t>(got);
            bytes -= static_cast<uint64_t>(got);
        }
    }

    ReaderProcess reader;
    uint64_t arrayLimit = 0;

private:
    int fd_;
    uint64_t fileSize_;

    std::vector<uint8_t> structure(wire::Writer& request, uint32_t expected)
    {
        const uint64_t length = reader.request(request.finish(), expected, wire::kMaxStructureBytes).second;
        return reader.receiveAll(length);
    }
};

std::shared_ptr<CompoundReader> ProxyCompound::compound(const PropertyHeader& h)
{
    if (h.kind != PropertyKind::Compound)
        throw ReadError("property " + h.name + " is not a compound");
    wire::Writer w(wire::kCompound);
    w.u32(id_);
    w.u32(indexOf(h));
    return archive_->compoundFrom(w);
}

void ProxyCompound::readScalar(const PropertyHeader& h, uint32_t sampleIndex, void* dst)
{
    wire::Writer w(wire::kReadScalar);
    w.u32(id_);
    w.u32(indexOf(h));
    w.u32(sampleIndex);
    const uint64_t bytes = uint64_t(podBytes(h.pod)) * h.extent;
    const uint64_t length = archive_->reader.request(w.finish(), wire::kScalar, bytes).second;
    if (length != bytes)
        archive_->reader.fail("the HDF5 reader sent " + std::to_string(length) + " bytes for a scalar of " +
                              std::to_string(bytes));
    archive_->reader.receive(dst, static_cast<size_t>(bytes));
}

void ProxyCompound::readArray(const PropertyHeader& h, uint32_t sampleIndex, ArraySink& sink)
{
    wire::Writer w(wire::kReadArray);
    w.u32(id_);
    w.u32(indexOf(h));
    w.u32(sampleIndex);
    ReaderProcess& reader = archive_->reader;
    const uint64_t limit = archive_->arrayLimit > UINT64_MAX - 8 ? UINT64_MAX : archive_->arrayLimit + 8;
    const auto [tag, length] = reader.request(w.finish(), wire::kArray, limit, wire::kArrayInFile);
    uint64_t count = 0;
    if (length < 8 || (tag == wire::kArrayInFile && length != 16))
        reader.fail("the HDF5 reader sent an array answer of " + std::to_string(length) + " bytes");
    reader.receive(&count, 8);
    const uint64_t elementBytes = uint64_t(podBytes(h.pod)) * h.extent;
    if (tag == wire::kArrayInFile) {
        uint64_t offset = 0;
        reader.receive(&offset, 8);
        if (elementBytes == 0 || count > archive_->arrayLimit / elementBytes)
            reader.fail("the HDF5 reader located " + std::to_string(count) + " elements");
        archive_->readRange(offset, count * elementBytes, sink.allocate(static_cast<size_t>(count)));
        return;
    }
    if (elementBytes == 0 || count > (length - 8) / elementBytes || count * elementBytes != length - 8)
        reader.fail("the HDF5 reader sent " + std::to_string(count) + " elements in " + std::to_string(length - 8) +
                    " bytes");
    void* dst = sink.allocate(static_cast<size_t>(count));
    reader.receive(dst, static_cast<size_t>(length - 8));
}

} // namespace

void setHdf5ReaderProgram(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(s_programMutex);
    programOverride() = path;
}

std::string hdf5ReaderProgram()
{
    static const std::string fallback = defaultProgram();
    const std::lock_guard<std::mutex> lock(s_programMutex);
    return programOverride().empty() ? fallback : programOverride();
}

void setHdf5ReaderTimeout(int milliseconds)
{
    s_timeoutMs = milliseconds > 0 ? milliseconds : kHdf5ReaderTimeoutMs;
}

// The HDF5 signature at offset 0, 512, 1024, 2048, ... of an open file.
static bool hasHdf5Signature(int fd)
{
    static const unsigned char sig[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char buf[8];
    for (off_t at = 0; at <= (off_t(1) << 40); at = at == 0 ? 512 : at * 2) {
        if (::pread(fd, buf, 8, at) != 8)
            return false;
        if (std::memcmp(buf, sig, 8) == 0)
            return true;
    }
    return false;
}

// The same for a named file: checked before a reader is started or libhdf5 is asked, so that files of
// no layout are turned away cheaply (and anything but a regular file at once).
bool hasHdf5Signature(const std::string& path)
{
    const files::RegularFile file(path.c_str());
    return file.ok() && hasHdf5Signature(file.fd());
}

std::shared_ptr<ArchiveImpl> openHdf5ThroughReader(const std::string& path)
{
    // Held for the archive's life: contiguous samples are read from it here (ProxyArchive::readRange).
    files::RegularFile file(path.c_str());
    if (!file.ok() || !hasHdf5Signature(file.fd()))
        return nullptr;
    const uint64_t size = static_cast<uint64_t>(file.status().st_size);
    const int fd = file.release();
    std::shared_ptr<ProxyArchive> archive;
    try {
        archive = std::make_shared<ProxyArchive>(hdf5ReaderProgram(), path, fd, size, s_timeoutMs.load());
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (!archive->open())
        return nullptr;
    return archive;
}

} // namespace abc::detail

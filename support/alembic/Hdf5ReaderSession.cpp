// The reader program's side of an HDF5 archive: libhdf5 runs here, never in the host.
#include "Hdf5ReaderSession.h"

#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "Hdf5Wire.h"

namespace abc::detail {
namespace {

// Retries only on EINTR. MSG_NOSIGNAL keeps a host that has gone from raising SIGPIPE here. A
// false return ends the serve loop.
bool sendAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Returns false when the host closes its end (recv gives 0) or on an error. serveOne takes that as
// the end of the session.
bool recvAll(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// An array sample read straight into its answer frame, behind the frame header and the count.
class FrameSink final : public CompoundReader::ArraySink {
public:
    explicit FrameSink(size_t elementBytes) : elementBytes_(elementBytes) {}
    // Lays out one frame: header, then an 8-byte count, then the elements. The returned pointer is
    // where the elements go. The check keeps kPrefix plus count times element size within size_t.
    // For example, 1000 elements of 12 bytes give a header length of 8 + 12000, which is the count
    // times element size plus 8 that the host requires.
    void* allocate(size_t elementCount) override
    {
        if (elementBytes_ != 0 && elementCount > (SIZE_MAX - kPrefix) / elementBytes_)
            throw ReadError("array sample of " + std::to_string(elementCount) + " elements is too large");
        size_ = kPrefix + elementCount * elementBytes_;
        frame_.reset(new uint8_t[size_]); // filled by the read: no need to clear it first
        wire::putFrameHeader(frame_.get(), wire::kArray, size_ - wire::kFrameHeaderBytes);
        const uint64_t count = elementCount;
        std::memcpy(frame_.get() + wire::kFrameHeaderBytes, &count, 8);
        return frame_.get() + kPrefix;
    }
    // The host reads contiguous samples from the file itself: no copy of them passes the socket.
    bool takeFileRange(size_t elementCount, uint64_t offset) override
    {
        // A 16-byte payload of count and file offset, the only length the host accepts for
        // kArrayInFile.
        size_ = wire::kFrameHeaderBytes + 16;
        frame_.reset(new uint8_t[size_]);
        wire::putFrameHeader(frame_.get(), wire::kArrayInFile, 16);
        const uint64_t count = elementCount;
        std::memcpy(frame_.get() + wire::kFrameHeaderBytes, &count, 8);
        std::memcpy(frame_.get() + wire::kFrameHeaderBytes + 8, &offset, 8);
        return true;
    }
    // Null until allocate or takeFileRange has run; serveOne checks for that.
    const uint8_t* frame() const { return frame_.get(); }
    size_t size() const { return size_; }

private:
    static constexpr size_t kPrefix = wire::kFrameHeaderBytes + 8;
    size_t elementBytes_;
    std::unique_ptr<uint8_t[]> frame_;
    size_t size_ = 0;
};

std::vector<uint8_t> failure(const char* what)
{
    std::string text = what;
    // The host reads a failure only when its payload is within kMaxFailureBytes and ends the
    // reader on a longer one. So the text is cut to 4 bytes under that bound.
    if (text.size() > wire::kMaxFailureBytes - 4)
        text.resize(wire::kMaxFailureBytes - 4);
    wire::Writer w(wire::kFailed);
    w.str(text);
    return w.finish();
}

} // namespace

bool Hdf5ReaderSession::send(const std::vector<uint8_t>& frame) const
{
    return sendAll(fd_, frame.data(), frame.size());
}

// Sends exactly one answer: kNotAnArchive, kOpened, or a failure. The top object takes id 0. After
// an exception, archive_ stays empty, so every later request gets a failure answer.
bool Hdf5ReaderSession::open(const std::string& path)
{
    try {
        archive_ = openHdf5InProcess(path);
        if (!archive_)
            return send(wire::Writer(wire::kNotAnArchive).finish());
        objects_.push_back(archive_->top.get());
        listed_.push_back(false);
        wire::Writer w(wire::kOpened);
        putMetaData(w, archive_->top->metaData);
        putTimeSamplings(w, archive_->timeSamplings);
        return send(w.finish());
    } catch (const std::exception& e) {
        archive_.reset();
        return send(failure(e.what()));
    }
}

ObjectNode& Hdf5ReaderSession::object(uint32_t id) const
{
    // Ids are indexes handed out in order. An unknown id becomes a failure answer, and the session
    // goes on.
    if (id >= objects_.size())
        throw ReadError("no object " + std::to_string(id));
    return *objects_[id];
}

CompoundReader& Hdf5ReaderSession::compound(uint32_t id) const
{
    if (id >= compounds_.size())
        throw ReadError("no compound " + std::to_string(id));
    return *compounds_[id];
}

std::vector<uint8_t> Hdf5ReaderSession::compoundAnswer(std::shared_ptr<CompoundReader> c)
{
    wire::Writer w(wire::kCompoundHeaders);
    // The new compound's id is its index before the push, so the first compound is 0. compounds_
    // keeps each one alive for the session.
    w.u32(static_cast<uint32_t>(compounds_.size()));
    putHeaders(w, c->headers());
    compounds_.push_back(std::move(c));
    return w.finish();
}

bool Hdf5ReaderSession::serveOne()
{
    uint8_t header[wire::kFrameHeaderBytes];
    if (!recvAll(fd_, header, sizeof header))
        return false;
    uint32_t tag = 0;
    uint64_t length = 0;
    wire::getFrameHeader(header, tag, length);
    // This check runs before the fixed stack buffer below is filled. An oversized request ends the
    // session.
    if (length > wire::kMaxRequestBytes)
        return false;
    uint8_t payload[wire::kMaxRequestBytes];
    if (!recvAll(fd_, payload, static_cast<size_t>(length)))
        return false;
    // The payload is read in full before this answer, so the stream stays in step.
    if (!archive_)
        return send(failure("the archive is not open"));
    try {
        wire::Reader r(payload, static_cast<size_t>(length));
        switch (tag) {
        case wire::kListChildren: {
            const uint32_t id = r.u32();
            ObjectNode& node = object(id);
            // Each object is listed once. A second listing would push its children again under new
            // ids.
            if (listed_[id])
                throw ReadError("children of object " + node.name + " are listed already");
            archive_->listChildren(node);
            listed_[id] = true;
            wire::Writer w(wire::kChildren);
            w.u32(static_cast<uint32_t>(node.children.size()));
            for (const std::unique_ptr<ObjectNode>& child : node.children) {
                // Children take the next indexes of objects_. For example, a top object 0 with
                // three children gives them 1, 2 and 3. listed_ grows alongside objects_.
                w.u32(static_cast<uint32_t>(objects_.size()));
                w.str(child->name);
                putMetaData(w, child->metaData);
                objects_.push_back(child.get());
                listed_.push_back(false);
            }
            return send(w.finish());
        }
        case wire::kObjectProperties:
            return send(compoundAnswer(archive_->objectProperties(object(r.u32()))));
        case wire::kCompound: {
            CompoundReader& c = compound(r.u32());
            const uint32_t index = r.u32();
            if (index >= c.headers().size())
                throw ReadError("no property " + std::to_string(index));
            return send(compoundAnswer(c.compound(c.headers()[index])));
        }
        case wire::kReadScalar:
        case wire::kReadArray: {
            CompoundReader& c = compound(r.u32());
            const uint32_t index = r.u32();
            const uint32_t sample = r.u32();
            if (index >= c.headers().size())
                throw ReadError("no property " + std::to_string(index));
            const PropertyHeader& h = c.headers()[index];
            // For example, a pod of 4 bytes with extent 3 gives 12 bytes per element.
            const size_t elementBytes = podBytes(h.pod) * h.extent;
            if (tag == wire::kReadArray) {
                FrameSink sink(elementBytes);
                c.readArray(h, sample, sink);
                // This happens when readArray called neither allocate nor takeFileRange.
                if (!sink.frame())
                    throw ReadError("array sample was not read");
                // The sink already holds a whole frame, header included.
                return sendAll(fd_, sink.frame(), sink.size());
            }
            wire::Writer w(wire::kScalar);
            // The scalar payload is exactly elementBytes long, the length the host insists on.
            std::vector<uint8_t> values(elementBytes);
            c.readScalar(h, sample, values.data());
            w.raw(values.data(), values.size());
            return send(w.finish());
        }
        default:
            // An unknown tag ends the session.
            return false;
        }
    } catch (const std::exception& e) {
        // Any std::exception becomes a failure answer. The host throws its text and keeps the
        // reader.
        return send(failure(e.what()));
    }
}

} // namespace abc::detail

// A stand-in for trelvix_hdf5_reader that misbehaves on cue, for the tests of the host's side.
//
// The cue is the start of the file's name, "<mode>-after-<n>": the stand-in answers the open and the
// first n requests as the real reader does (n = 0: not even the open), then, instead of the next
// answer:
//   abort   aborts;                    segv   dies of SIGSEGV;
//   hang    never answers;             exit   hangs up and ends;
//   huge    announces an answer of 2^62 bytes;
//   badtag  answers with a tag of no answer;
//   short   announces 100 bytes, sends 10 and ends;
//   lie     answers in the right form, but with a count its payload cannot hold;
//   range   locates the values far past the end of the file;
//   fds     answers with a failure naming the descriptors it holds.
// Any other name is served as the real reader serves it.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Hdf5ReaderSession.h"
#include "Hdf5Wire.h"

namespace wire = abc::detail::wire;

namespace {

void sendBytes(const std::vector<uint8_t>& frame)
{
    (void)::send(wire::kReaderFd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

// The request the stand-in does not answer properly; its tag, or 0 for the open.
uint32_t takeRequest(bool isOpen)
{
    if (isOpen)
        return 0;
    uint8_t header[wire::kFrameHeaderBytes];
    if (::recv(wire::kReaderFd, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header))
        ::_exit(0);
    uint32_t tag = 0;
    uint64_t length = 0;
    wire::getFrameHeader(header, tag, length);
    uint8_t payload[wire::kMaxRequestBytes];
    if (length > sizeof payload || ::recv(wire::kReaderFd, payload, length, MSG_WAITALL) != static_cast<ssize_t>(length))
        ::_exit(0);
    return tag;
}

uint32_t answerTagOf(uint32_t requestTag)
{
    switch (requestTag) {
    case 0: return wire::kOpened;
    case wire::kListChildren: return wire::kChildren;
    case wire::kObjectProperties:
    case wire::kCompound: return wire::kCompoundHeaders;
    case wire::kReadScalar: return wire::kScalar;
    default: return wire::kArray;
    }
}

[[noreturn]] void misbehave(const std::string& mode, uint32_t requestTag)
{
    if (mode == "abort")
        std::abort();
    if (mode == "segv")
        std::raise(SIGSEGV);
    if (mode == "hang")
        for (;;)
            ::pause();
    if (mode == "huge") {
        uint8_t header[wire::kFrameHeaderBytes];
        wire::putFrameHeader(header, answerTagOf(requestTag), uint64_t(1) << 62);
        sendBytes(std::vector<uint8_t>(header, header + sizeof header));
        for (;;)
            ::pause();
    }
    if (mode == "badtag")
        sendBytes(wire::Writer(999).finish());
    if (mode == "short") {
        std::vector<uint8_t> frame(wire::kFrameHeaderBytes + 10, 0);
        wire::putFrameHeader(frame.data(), answerTagOf(requestTag), 100);
        sendBytes(frame);
    }
    if (mode == "lie") {
        const uint32_t tag = answerTagOf(requestTag);
        wire::Writer w(tag);
        if (tag == wire::kArray || tag == wire::kScalar)
            w.u64(uint64_t(1) << 40); // elements (or scalar bytes) the answer does not hold
        else if (tag == wire::kCompoundHeaders)
            w.u32(0);
        if (tag != wire::kArray && tag != wire::kScalar)
            w.u32(0xFFFFFFFFu); // children, headers or time samplings
        sendBytes(w.finish());
        for (;;)
            ::pause();
    }
    if (mode == "range") {
        wire::Writer w(wire::kArrayInFile);
        w.u64(4);
        w.u64(uint64_t(1) << 62);
        sendBytes(w.finish());
        for (;;)
            ::pause();
    }
    if (mode == "fds") {
        std::string held;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d))
                    held += std::string(held.empty() ? "" : " ") + e->d_name;
            ::closedir(d);
        }
        wire::Writer w(wire::kFailed);
        w.str("descriptors " + held);
        sendBytes(w.finish());
        for (;;)
            ::pause();
    }
    ::_exit(0); // "exit", and the end of the others
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string path = argv[1];
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string::size_type after = name.find("-after-");
    abc::detail::Hdf5ReaderSession session(wire::kReaderFd);
    if (after == std::string::npos) {
        if (session.open(path))
            while (session.serveOne()) {
            }
        ::_exit(0);
    }
    const std::string mode = name.substr(0, after);
    const int n = std::atoi(name.c_str() + after + 7);
    if (n == 0)
        misbehave(mode, takeRequest(true));
    if (!session.open(path))
        ::_exit(0);
    for (int served = 1; served < n; ++served)
        if (!session.serveOne())
            ::_exit(0);
    misbehave(mode, takeRequest(false));
}

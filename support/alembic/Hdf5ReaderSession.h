// The reader program's side of an HDF5 archive (Hdf5Wire.h): opens the archive with libhdf5 in its
// own process and answers the host's requests, one at a time, until the host hangs up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AlembicInternal.h"

namespace abc::detail {

class Hdf5ReaderSession {
public:
    explicit Hdf5ReaderSession(int fd) : fd_(fd) {}
    // Opens the archive and sends the open answer; false when the host is gone.
    bool open(const std::string& path);
    // Reads one request and sends its answer; false when the host has hung up or sent no request
    // of the protocol.
    bool serveOne();

private:
    std::vector<uint8_t> answer(uint32_t tag, const uint8_t* payload, size_t size);
    ObjectNode& object(uint32_t id) const;
    CompoundReader& compound(uint32_t id) const;
    std::vector<uint8_t> compoundAnswer(std::shared_ptr<CompoundReader> c);
    bool send(const std::vector<uint8_t>& frame) const;

    int fd_;
    std::shared_ptr<ArchiveImpl> archive_;
    std::vector<ObjectNode*> objects_;
    std::vector<bool> listed_;
    std::vector<std::shared_ptr<CompoundReader>> compounds_;
};

} // namespace abc::detail

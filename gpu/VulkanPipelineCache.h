// The Vulkan pipeline cache kept on disk between runs of the host: where it lives and how it is read
// and written. The file is an opaque driver blob; it is taken only from a private directory of the
// user's own, only as a regular file of theirs of bounded size, and only when its header names this
// very device. It is replaced by writing a new file beside it and renaming that into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest cache file read back (the three pipelines' blob is a few hundred kilobytes at most).
constexpr std::size_t kPipelineCacheMaxBytes = 32u << 20;

// The device a cache blob must name in its header to be used.
struct PipelineCacheIdentity {
    uint32_t vendorID = 0;
    uint32_t deviceID = 0;
    uint8_t pipelineCacheUUID[16] = {};
};

// The cache directory: $XDG_CACHE_HOME/trelvix when that is set to an absolute path, else
// $HOME/.cache/trelvix when HOME is an absolute path; empty (no cache on disk) otherwise.
std::string PipelineCacheDirectory();

// The cache's initial data for this device, or nothing: the directory is created owner-only when it
// is missing (its parent is not created), and nothing is read unless the directory and the file
// belong to the user, the directory is writable by nobody else, neither is a link, the file is a
// regular one of at most kPipelineCacheMaxBytes and its header matches the identity. Never blocks
// on a FIFO or device node.
std::vector<unsigned char> ReadPipelineCache(const std::string& directory, const PipelineCacheIdentity& identity);

// Replaces the cache file with the given bytes (new file beside it, then rename); false when the
// directory fails the checks above or any step fails. Never follows a link.
bool WritePipelineCache(const std::string& directory, const void* data, std::size_t size);

// True when data begins with a version-one pipeline-cache header for this identity.
bool PipelineCacheHeaderMatches(const unsigned char* data, std::size_t size, const PipelineCacheIdentity& identity);

// libFuzzer target for the FBX document layer: any bytes must give a document or a clean error.
// Every value and every node's array is read back so that bad pointers or sizes show up under ASan.
#include "FbxDocument.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void touch(const fbx::Node& node, std::vector<double>& scratch, volatile double& sink) {
    for (const fbx::Value& v : node.values()) {
        sink = sink + v.asDouble();
        const std::string_view s = v.asString();
        if (!s.empty()) sink = sink + static_cast<unsigned char>(s[s.size() - 1]);
        if (v.isArray() && fbx::getArray(v, scratch) && !scratch.empty()) sink = sink + scratch.back();
    }
    if (fbx::getArray(node, scratch) && !scratch.empty()) sink = sink + scratch.front();
    for (const fbx::Node& child : node.children()) touch(child, scratch, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fbx::Document doc;
    if (!doc.loadMemory(data, size)) return 0;
    std::vector<double> scratch;
    volatile double sink = 0;
    touch(doc.root(), scratch, sink);
    return 0;
}

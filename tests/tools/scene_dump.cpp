// scene_dump camera FILE TIME | scene_dump mesh FILE TIME GEOMETRYINDEX   (TIME in seconds)
// Prints the loaded record in its canonical text form.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SceneDump.h"

namespace {

// Exit status 2 marks a usage error, apart from the 0 of a successful dump.
int usage()
{
    std::fputs("usage: scene_dump camera FILE TIME\n       scene_dump mesh FILE TIME GEOMETRYINDEX\n", stderr);
    return 2;
}

bool parseDouble(const char* s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s, &end);
    return end != s && *end == '\0';
}

// Rejects empty input, trailing characters, and any long that changes when narrowed to int, so an
// out-of-range index is refused and never wraps.
bool parseInt(const char* s, int& v)
{
    char* end = nullptr;
    const long l = std::strtol(s, &end, 10);
    v = static_cast<int>(l);
    return end != s && *end == '\0' && l == v;
}

} // namespace

int main(int argc, char** argv)
{
    // With fewer than four arguments, argv[3] would not exist, so this check must come before the
    // time is parsed.
    if (argc < 4)
        return usage();
    const std::string what = argv[1];
    double time = 0.0;
    if (!parseDouble(argv[3], time))
        return usage();
    std::string text;
    if (what == "camera" && argc == 4) {
        text = scenedump::dumpCamera(argv[2], time);
    } else if (what == "mesh" && argc == 5) {
        int geometryIndex = 0;
        if (!parseInt(argv[4], geometryIndex))
            return usage();
        text = scenedump::dumpMesh(argv[2], time, geometryIndex);
    } else {
        return usage();
    }
    // The text is written unchanged with fwrite, so the output matches the canonical form byte for
    // byte, with no extra newline.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

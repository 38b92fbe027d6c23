// Every expected loader output of the shared Alembic fixtures, both layouts: the canonical dump of
// the loaded record must equal the expected file (reals within 1e-5 * max(1, |expected|)).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SceneDump.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AlembicExpected, EveryExpectedFileMatches)
{
    const fs::path dir = fs::path(TRELVIX_FIXTURES) / "abc";
    if (!fs::is_directory(dir / "expected"))
        GTEST_SKIP() << "shared Alembic fixtures not found at " << dir;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir / "expected"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());

    size_t checked = 0;
    bool sawOgawa = false, sawHdf5 = false;
    for (const fs::path& file : files) {
        const auto name = scenedump::parseExpectedName(file.filename().string());
        if (!name)
            continue;
        const std::string scene = (dir / (name->sceneStem + ".abc")).string();
        const std::string actual = name->isCamera ? scenedump::dumpCamera(scene, name->sceneTime)
                                                  : scenedump::dumpMesh(scene, name->sceneTime, name->geometryIndex);
        const std::string diff = scenedump::compareDumps(readText(file), actual, scenedump::Tolerance{});
        EXPECT_TRUE(diff.empty()) << file.filename().string() << " (scene " << name->sceneStem << ".abc, "
                                  << (name->isCamera ? "camera" : "mesh") << ", time " << name->sceneTime
                                  << " s, geometryIndex " << name->geometryIndex << ")\n"
                                  << diff;
        sawOgawa = sawOgawa || name->sceneStem.find(".ogawa") != std::string::npos;
        sawHdf5 = sawHdf5 || name->sceneStem.find(".hdf5") != std::string::npos;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
    EXPECT_TRUE(sawOgawa && sawHdf5);
}

} // namespace

// Every expected loader output of the shared Alembic fixtures, both layouts: the canonical dump of
// the loaded record must equal the expected file (reals within 1e-5 * max(1, |expected|)).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "SceneDump.h"

namespace fs = std::filesystem;

namespace {

// Checks every expected file whose scene stem passes `wanted`; returns how many were checked.
size_t checkExpectedFiles(const std::function<bool(const std::string&)>& wanted)
{
    const fs::path dir = fs::path(TRELVIX_FIXTURES) / "abc";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir / "expected"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());

    size_t checked = 0;
    for (const fs::path& file : files) {
        const auto name = scenedump::parseExpectedName(file.filename().string());
        if (!name || !wanted(name->sceneStem))
            continue;
        const std::string scene = (dir / (name->sceneStem + ".abc")).string();
        const std::string actual = name->isCamera ? scenedump::dumpCamera(scene, name->sceneTime)
                                                  : scenedump::dumpMesh(scene, name->sceneTime, name->geometryIndex);
        const std::string diff = scenedump::compareDumps(scenedump::readText(file.string()), actual, scenedump::Tolerance{});
        EXPECT_TRUE(diff.empty()) << file.filename().string() << " (scene " << name->sceneStem << ".abc, "
                                  << (name->isCamera ? "camera" : "mesh") << ", time " << name->sceneTime
                                  << " s, geometryIndex " << name->geometryIndex << ")\n"
                                  << diff;
        ++checked;
    }
    return checked;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// One table over the expected folder, run as three slices so that they can run side by side.
class AlembicExpected : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory(fs::path(TRELVIX_FIXTURES) / "abc" / "expected"))
            << "Alembic fixtures not found at " << TRELVIX_FIXTURES;
    }
};

TEST_F(AlembicExpected, OgawaArchives)
{
    EXPECT_GT(checkExpectedFiles([](const std::string& stem) { return contains(stem, ".ogawa"); }), 400u);
}

TEST_F(AlembicExpected, Hdf5Archives)
{
    EXPECT_GT(checkExpectedFiles([](const std::string& stem) { return contains(stem, ".hdf5"); }), 400u);
}

TEST_F(AlembicExpected, FilesThatAreNotArchives)
{
    EXPECT_GT(checkExpectedFiles([](const std::string& stem) {
                  return !contains(stem, ".ogawa") && !contains(stem, ".hdf5");
              }),
              0u);
}

} // namespace

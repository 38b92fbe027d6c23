// Every expected loader output of the shared FBX fixtures (own files and, when present, the files
// of other exporters): the canonical dump of the loaded record must equal the expected file,
// positions and matrices within 1e-5 relative, angles within 1e-4 degrees. The stand-ins for
// dumps too large to store (".summary.txt": counts, sums and every 1009th vertex) are compared in
// the same summary form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SceneDump.h"
#include "SceneLoaders.h"

namespace fs = std::filesystem;

namespace {

// "NAME.mesh.f0.g1.summary.txt" -> NAME, time tag and geometry index.
bool parseSummaryName(const std::string& file, std::string& stem, double& time, int& geometryIndex)
{
    const std::string suffix = ".summary.txt";
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const auto name = scenedump::parseExpectedName(file.substr(0, file.size() - suffix.size()) + ".txt");
    if (!name || name->isCamera)
        return false;
    stem = name->sceneStem;
    time = name->sceneTime;
    geometryIndex = name->geometryIndex;
    return true;
}

// Which expected files a run covers: the own fixtures (without the benchmark file), the benchmark
// file alone (the slowest to load), or the files of other exporters.
enum class Slice { Own, Dense, External };

bool inSlice(Slice slice, const std::string& fileName)
{
    const bool dense = fileName.rfind("bench_dense.", 0) == 0;
    return slice == Slice::Dense ? dense : !dense;
}

void checkFolder(const fs::path& dir, Slice slice, size_t& checked)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir / "expected"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string fileName = file.filename().string();
        if (!inSlice(slice, fileName))
            continue;
        std::string stem;
        double time = 0.0;
        int geometryIndex = 0;
        if (parseSummaryName(fileName, stem, time, geometryIndex)) {
            SceneMesh mesh;
            loadFbxMesh((dir / (stem + ".fbx")).string(), mesh, time, geometryIndex);
            const std::string diff = scenedump::compareDumps(scenedump::readText(file.string()), scenedump::formatMeshSummary(mesh),
                                                             scenedump::Tolerance{1e-5, 1e-4});
            EXPECT_TRUE(diff.empty()) << fileName << " (scene " << stem << ".fbx, mesh summary, time " << time
                                      << " s, geometryIndex " << geometryIndex << ")\n"
                                      << diff;
            ++checked;
            continue;
        }
        const auto name = scenedump::parseExpectedName(fileName);
        if (!name)
            continue;
        const std::string scene = (dir / (name->sceneStem + ".fbx")).string();
        const std::string actual = name->isCamera ? scenedump::dumpCamera(scene, name->sceneTime)
                                                  : scenedump::dumpMesh(scene, name->sceneTime, name->geometryIndex);
        const std::string diff = scenedump::compareDumps(scenedump::readText(file.string()), actual, scenedump::Tolerance{1e-5, 1e-4});
        EXPECT_TRUE(diff.empty()) << fileName << " (scene " << name->sceneStem << ".fbx, "
                                  << (name->isCamera ? "camera" : "mesh") << ", time " << name->sceneTime
                                  << " s, geometryIndex " << name->geometryIndex << ")\n"
                                  << diff;
        ++checked;
    }
}

class FbxExpected : public ::testing::TestWithParam<Slice> {};

TEST_P(FbxExpected, EveryExpectedFileMatches)
{
    const Slice slice = GetParam();
    const fs::path dir = fs::path(TRELVIX_FIXTURES) / (slice == Slice::External ? "fbx-external" : "fbx");
    ASSERT_TRUE(fs::is_directory(dir / "expected")) << "FBX fixtures not found at " << dir;
    size_t checked = 0;
    checkFolder(dir, slice, checked);
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Slices, FbxExpected, ::testing::Values(Slice::Own, Slice::Dense, Slice::External),
                         [](const ::testing::TestParamInfo<Slice>& info) {
                             return info.param == Slice::Own ? "Own" : info.param == Slice::Dense ? "Dense" : "External";
                         });

}  // namespace

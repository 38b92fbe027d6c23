// Different archives read from several threads at once give what one thread alone gives: the
// reader keeps no state shared between archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "SceneDump.h"

namespace fs = std::filesystem;

TEST(AlembicThreads, DifferentArchivesInParallel)
{
    const fs::path dir = fs::path(TRELVIX_TEST_DATA) / "abc";
    // Both layouts of several fixtures, so Ogawa and HDF5 reads run side by side.
    const std::vector<std::string> files = {
        (dir / "scene_full.ogawa.abc").string(),   (dir / "scene_full.hdf5.abc").string(),
        (dir / "mesh_three.ogawa.abc").string(),   (dir / "mesh_uv_edge.hdf5.abc").string(),
        (dir / "cam_animated.ogawa.abc").string(), (dir / "mesh_uv_edge.ogawa.abc").string(),
    };
    auto dumpAll = [](const std::string& path) {
        std::string all;
        for (double t : {0.0, 0.1, 0.3})
            all += scenedump::dumpCamera(path, t) + scenedump::dumpMesh(path, t, 0);
        return all;
    };
    // Reference dumps are made on one thread before any worker starts.
    std::vector<std::string> expected;
    for (const std::string& f : files)
        expected.push_back(dumpAll(f));

    // Each thread writes only its own slot, so no lock is needed; slots are read after join.
    std::vector<std::string> mismatch(files.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i)
        threads.emplace_back([&, i] {
            // Ten rounds per thread widen the window in which reads overlap.
            for (int round = 0; round < 10; ++round)
                if (dumpAll(files[i]) != expected[i])
                    mismatch[i] = "round " + std::to_string(round);
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(mismatch[i], "") << files[i];
}

// Scene paths that name no regular file: a FIFO that no one writes, a directory, a device node, under
// either extension. Every loader gives its unreadable-file result at once (no camera, no mesh); none may
// block in open(), which would hold the scene-file lock, and every render behind it, for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SceneDump.h"
#include "SceneLoaders.h"

namespace {

// Far above what turning a path away takes, even under a sanitizer on a busy machine.
constexpr std::chrono::seconds kPromptly{10};

// A scratch folder with a FIFO, a directory and links to device nodes, under both extensions.
class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/trelvix-kinds-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
    }
    ~ScratchDir()
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (::unlink(it->c_str()) != 0)
                ::rmdir(it->c_str());
        ::rmdir(dir_.c_str());
    }
    std::string fifo(const std::string& name) { return made(name, ::mkfifo(path(name).c_str(), 0600)); }
    std::string directory(const std::string& name) { return made(name, ::mkdir(path(name).c_str(), 0700)); }
    std::string link(const std::string& name, const std::string& target)
    {
        return made(name, ::symlink(target.c_str(), path(name).c_str()));
    }

private:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string made(const std::string& name, int result)
    {
        if (result != 0)
            throw std::runtime_error("cannot make " + path(name));
        made_.push_back(path(name));
        return path(name);
    }
    std::string dir_;
    std::vector<std::string> made_;
};

// Runs load on a thread of its own; true when it ended within kPromptly. A load stuck opening the FIFO
// is let go by opening the FIFO's other end, as often as it blocks again (it then reads an empty file);
// a load stuck anywhere else ends the process, so that a regression fails the suite rather than hangs it.
bool endsPromptly(const std::function<void()>& load, const std::string& fifo)
{
    std::packaged_task<void()> task(load);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    bool prompt = done.wait_for(kPromptly) == std::future_status::ready;
    for (int round = 0; !prompt && !fifo.empty() && round < 600; ++round) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        if (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready)
            break;
    }
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::fprintf(stderr, "a scene load still blocks after %lld s; ending the test\n",
                     static_cast<long long>(kPromptly.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
    return prompt;
}

SceneCamera sentinelCamera()
{
    SceneCamera c;
    c.position = {-7, -8, -9};
    c.focalLength = -1;
    c.fovDegrees = -6;
    c.isQuillonCamera = true;
    return c;
}

struct Loader {
    const char* name;
    // Returns whether a camera was found; mesh and camera as the loader leaves them.
    std::function<bool(const std::string&, SceneMesh&, SceneCamera&)> run;
};

const Loader kLoaders[] = {
    {"loadAlembicMesh",
     [](const std::string& p, SceneMesh& m, SceneCamera&) {
         loadAlembicMesh(p, m, 0.0, 0);
         return false;
     }},
    {"loadAlembicCamera", [](const std::string& p, SceneMesh&, SceneCamera& c) { return loadAlembicCamera(p, c, 0.0); }},
    {"loadFbxMesh",
     [](const std::string& p, SceneMesh& m, SceneCamera&) {
         loadFbxMesh(p, m, 0.0, 0);
         return false;
     }},
    {"loadFbxCamera", [](const std::string& p, SceneMesh&, SceneCamera& c) { return loadFbxCamera(p, c, 0.0); }},
    {"loadFbxMeshAndCamera",
     [](const std::string& p, SceneMesh& m, SceneCamera& c) { return loadFbxMeshAndCamera(p, m, c, 0.0, 0); }},
};

TEST(SceneFileKinds, PathsThatNameNoRegularFileAreTurnedAwayAtOnce)
{
    ScratchDir scratch;
    struct Case {
        const char* what;
        std::string path;
        bool isFifo;
    };
    const Case cases[] = {
        {"FIFO without a writer, .abc", scratch.fifo("scene.abc"), true},
        {"FIFO without a writer, .fbx", scratch.fifo("scene.fbx"), true},
        {"directory, .abc", scratch.directory("folder.abc"), false},
        {"directory, .fbx", scratch.directory("folder.fbx"), false},
        {"/dev/null", "/dev/null", false},
        {"/dev/zero", "/dev/zero", false},
        {"link to /dev/null, .abc", scratch.link("null.abc", "/dev/null"), false},
        {"link to /dev/zero, .fbx", scratch.link("zero.fbx", "/dev/zero"), false},
        {"link to the FIFO, .fbx", scratch.link("fifo.fbx", scratch.fifo("plain-fifo")), true},
    };
    for (const Case& c : cases) {
        for (const Loader& loader : kLoaders) {
            SCOPED_TRACE(std::string(loader.name) + " on " + c.what + ": " + c.path);
            SceneMesh mesh;  // as the render set-up hands it over: empty, not loaded
            SceneCamera camera = sentinelCamera();
            bool found = true;
            EXPECT_TRUE(endsPromptly([&] { found = loader.run(c.path, mesh, camera); }, c.isFifo ? c.path : ""))
                << "the load blocked";
            EXPECT_FALSE(found);
            EXPECT_EQ(scenedump::formatCamera(true, camera), scenedump::formatCamera(true, sentinelCamera()))
                << "a camera loader wrote into the record";
            EXPECT_FALSE(mesh.loaded);
            EXPECT_TRUE(mesh.vertices.empty());
            EXPECT_TRUE(mesh.triangles.empty());
        }
    }
}

}  // namespace

// The pipeline-cache file: where it lives, and that nobody else's file, link, FIFO, oversized or
// foreign blob is read or overwritten, while the renderer still starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <dirent.h>
#include <future>
#include <string>
#include <vector>

#include "VulkanPipelineCache.h"
#include "VulkanTestSupport.h"

namespace {

using vkt::ScopedEnv;

// A private scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory with mode 0700,
        // so the name must be a writable array rather than a string literal.
        char name[] = "/tmp/trelvix-cache-test-XXXXXX";
        const char* made = mkdtemp(name);
        // When mkdtemp fails, path_ stays empty; SetUp asserts on that, and the destructor then
        // removes nothing.
        path_ = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        // An empty path means no directory was made, so no removal command is run.
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readAll(const std::string& path)
{
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The identity of the device the tests run on, read through a Vulkan instance of the test's own.
PipelineCacheIdentity deviceIdentity()
{
    // Returned as constructed when no instance or no device is available.
    PipelineCacheIdentity id;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS)
        return id;
    uint32_t n = 0;
    // The standard two-call enumeration: first the count, then the handles.
    vkEnumeratePhysicalDevices(instance, &n, nullptr);
    std::vector<VkPhysicalDevice> devices(n);
    if (n > 0 && vkEnumeratePhysicalDevices(instance, &n, devices.data()) == VK_SUCCESS) {
        VkPhysicalDeviceProperties p;
        // Only the first enumerated device supplies the vendor, device and cache UUID.
        vkGetPhysicalDeviceProperties(devices[0], &p);
        id.vendorID = p.vendorID;
        id.deviceID = p.deviceID;
        std::memcpy(id.pipelineCacheUUID, p.pipelineCacheUUID, VK_UUID_SIZE);
    }
    vkDestroyInstance(instance, nullptr);
    return id;
}

// A version-one header for the identity followed by some payload.
std::string blobFor(const PipelineCacheIdentity& id, std::size_t payload = 64)
{
    // 32 header bytes in the Vulkan version-one pipeline cache layout (length, version, vendor ID,
    // device ID, 16-byte UUID), followed by payload bytes that all hold one fill value.
    std::string b(32 + payload, '\x5a');
    // Stores v little-endian: v = 32 puts 0x20 at `at` and zeros in the next three bytes.
    auto word = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // The header length of 32 goes at offset 0, and header version 1 at offset 4.
    word(0, 32);
    word(4, 1);
    word(8, id.vendorID);
    word(12, id.deviceID);
    // The UUID fills offsets 16 to 31, where VK_UUID_SIZE is 16.
    std::memcpy(&b[16], id.pipelineCacheUUID, 16);
    return b;
}

// Runs a fresh initialisation (shut down first) with XDG_CACHE_HOME at the given directory.
bool freshStart(const std::string& xdg)
{
    ScopedEnv env("XDG_CACHE_HOME", xdg.c_str());
    // Shutting down both before and after makes each call a complete start from nothing. Every
    // cache read and write of that start then happens while the scoped XDG_CACHE_HOME is in force.
    ShutdownVulkan();
    const bool ok = InitializeVulkan();
    ShutdownVulkan();
    return ok;
}

class VulkanPipelineCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fails the test when a validation run asks for the Khronos validation layer and it is not
        // installed.
        vkt::expectValidationLayerWhenAsked();
        ASSERT_FALSE(dir.path().empty());
        // The cache lives in a trelvix subdirectory of the XDG root, in the form the path table
        // below expects.
        cacheDir = dir.path() + "/trelvix";
        cacheFile = cacheDir + "/pipeline.cache";
        // Blobs built from this identity are the ones the reader accepts on this machine.
        id = deviceIdentity();
    }
    TempDir dir;
    std::string cacheDir, cacheFile;
    PipelineCacheIdentity id;
};

TEST(VulkanPipelineCachePath, FromTheEnvironment)
{
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/cache", "/home/u", "/x/cache/trelvix"},
        {"", "/home/u", "/home/u/.cache/trelvix"},          // empty counts as unset
        {"relative/cache", "/home/u", "/home/u/.cache/trelvix"},  // a relative one is invalid
        {nullptr, "/home/u", "/home/u/.cache/trelvix"},
        {nullptr, nullptr, ""},                               // no shared /tmp fallback: no cache
        {"", "", ""},
        {nullptr, "relative-home", ""},
    };
    // A nullptr value unsets the variable, and both ScopedEnvs restore the old values at the end
    // of each iteration.
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(PipelineCacheDirectory(), c.expected)
            << "XDG_CACHE_HOME " << (c.xdg ? c.xdg : "(unset)") << ", HOME " << (c.home ? c.home : "(unset)");
    }
}

TEST_F(VulkanPipelineCache, WrittenOwnerOnlyAndReadBack)
{
    ASSERT_TRUE(freshStart(dir.path()));
    struct stat d, f;
    // lstat rather than stat, so a link is reported as a link and not as its target.
    ASSERT_EQ(lstat(cacheDir.c_str(), &d), 0);
    ASSERT_EQ(lstat(cacheFile.c_str(), &f), 0);
    EXPECT_TRUE(S_ISDIR(d.st_mode));
    // Only the permission bits are compared: 0700 for the directory, 0600 for the file.
    EXPECT_EQ(d.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISREG(f.st_mode));
    EXPECT_EQ(f.st_mode & 0777, 0600u);
    const std::vector<unsigned char> blob = ReadPipelineCache(cacheDir, id);
    ASSERT_FALSE(blob.empty()) << "the driver's blob names this device";
    // The read-back size equals the file size, so the reader returns the whole blob.
    EXPECT_EQ(blob.size(), static_cast<std::size_t>(f.st_size));
    // A second start reads it and writes it again; no temporary files stay behind.
    ASSERT_TRUE(freshStart(dir.path()));
    int entries = 0;
    if (DIR* dp = opendir(cacheDir.c_str())) {
        while (dirent* e = readdir(dp))
            entries += e->d_name[0] != '.';
        closedir(dp);
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(VulkanPipelineCache, EmptyXdgUsesHome)
{
    const std::string home = dir.path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // HOME/.cache must already exist, because only the trelvix level is created.
    ASSERT_EQ(mkdir((home + "/.cache").c_str(), 0700), 0);
    ScopedEnv h("HOME", home.c_str());
    // An empty XDG_CACHE_HOME is treated as unset, so the cache falls back to HOME.
    ASSERT_TRUE(freshStart(""));
    struct stat st;
    EXPECT_EQ(lstat((home + "/.cache/trelvix/pipeline.cache").c_str(), &st), 0);
}

TEST_F(VulkanPipelineCache, NoCacheLocationStillStartsAndWritesNothingShared)
{
    const std::string shared = "/tmp/trelvix_vulkan_pipeline.cache";
    struct stat before;
    // Records whether the shared file existed before, so the check also holds where it already
    // does.
    const bool existed = lstat(shared.c_str(), &before) == 0;
    {
        ScopedEnv h("HOME", nullptr);
        // XDG_CACHE_HOME empty and HOME unset: the path table gives no cache directory for this
        // pair.
        ASSERT_TRUE(freshStart(""));
    }
    struct stat after;
    if (existed) {
        ASSERT_EQ(lstat(shared.c_str(), &after), 0);
        // An unchanged mtime shows the start did not rewrite the file.
        EXPECT_EQ(after.st_mtime, before.st_mtime);
    } else {
        EXPECT_NE(lstat(shared.c_str(), &after), 0);
    }
    // HOME without a .cache directory: only the last level would be made, so no cache, still a start.
    ScopedEnv h("HOME", dir.path().c_str());
    ASSERT_TRUE(freshStart(""));
    // HOME/.cache was not created on the way.
    EXPECT_NE(lstat((dir.path() + "/.cache").c_str(), &after), 0);
}

TEST_F(VulkanPipelineCache, PlantedLinkIsNeitherReadNorFollowed)
{
    ASSERT_EQ(mkdir(cacheDir.c_str(), 0700), 0);
    const std::string victim = dir.path() + "/victim";
    // The victim holds a blob this device accepts, so any read through the link would come back
    // non-empty.
    writeAll(victim, blobFor(id));
    ASSERT_EQ(symlink(victim.c_str(), cacheFile.c_str()), 0);
    EXPECT_TRUE(ReadPipelineCache(cacheDir, id).empty());
    ASSERT_TRUE(freshStart(dir.path()));
    // The victim's bytes are unchanged after a full start, so the write did not go through the
    // link.
    EXPECT_EQ(readAll(victim), blobFor(id)) << "the link's target is untouched";
    struct stat st;
    ASSERT_EQ(lstat(cacheFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by a file of our own";

    // The directory itself as a link: nothing is read or written through it.
    const TempDir other;
    const std::string elsewhere = other.path() + "/target";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    writeAll(elsewhere + "/pipeline.cache", blobFor(id));
    const std::string linkedRoot = other.path() + "/root";
    ASSERT_EQ(mkdir(linkedRoot.c_str(), 0700), 0);
    // The trelvix directory itself is now a link to a directory that holds a valid blob.
    ASSERT_EQ(symlink(elsewhere.c_str(), (linkedRoot + "/trelvix").c_str()), 0);
    EXPECT_TRUE(ReadPipelineCache(linkedRoot + "/trelvix", id).empty());
    ASSERT_TRUE(freshStart(linkedRoot));
    EXPECT_EQ(readAll(elsewhere + "/pipeline.cache"), blobFor(id));
}

TEST_F(VulkanPipelineCache, FifoDoesNotBlock)
{
    ASSERT_EQ(mkdir(cacheDir.c_str(), 0700), 0);
    // A FIFO at the cache path; a plain blocking open for reading would wait for a writer.
    ASSERT_EQ(mkfifo(cacheFile.c_str(), 0600), 0);
    const std::string d = cacheDir;
    const PipelineCacheIdentity i = id;
    // Runs on its own thread with copies of the directory and the identity, so the wait below can
    // time out instead of hanging the test.
    auto read = std::async(std::launch::async, [d, i] { return ReadPipelineCache(d, i).size(); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked on a FIFO";
    EXPECT_EQ(read.get(), 0u);
    // The start replaces the FIFO with a regular file.
    ASSERT_TRUE(freshStart(dir.path()));
    struct stat st;
    ASSERT_EQ(lstat(cacheFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(VulkanPipelineCache, RefusedFiles)
{
    ASSERT_EQ(mkdir(cacheDir.c_str(), 0700), 0);
    PipelineCacheIdentity otherDevice = id;
    // Flipping one bit in UUID byte 3 gives a different device's identity.
    otherDevice.pipelineCacheUUID[3] ^= 0x40;
    PipelineCacheIdentity otherVendor = id;
    otherVendor.vendorID += 1;
    std::string badVersion = blobFor(id);
    // Header version 2 at offset 4 is not version one.
    badVersion[4] = 2;
    std::string badLength = blobFor(id);
    // A header length of 16 is shorter than the 32-byte header.
    badLength[0] = 16;
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"this device's blob", blobFor(id), true},
        {"another device's cache", blobFor(otherDevice), false},
        {"another vendor's cache", blobFor(otherVendor), false},
        {"an unknown header version", badVersion, false},
        {"a header length below the header", badLength, false},
        {"a short file", blobFor(id).substr(0, 20), false},
        {"an empty file", "", false},
    };
    // Each case overwrites the same file; "accepted" means the read returns a non-empty blob.
    for (const Case& c : cases) {
        writeAll(cacheFile, c.bytes);
        EXPECT_EQ(!ReadPipelineCache(cacheDir, id).empty(), c.accepted) << c.what;
    }
    // Bigger than any cache of three pipelines (sparse, so it costs no disk).
    {
        const int fd = open(cacheFile.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        writeAll(cacheFile, blobFor(id));
        // Extends the file sparsely to one byte over the limit while its header stays valid, so
        // only the size can cause the refusal.
        ASSERT_EQ(truncate(cacheFile.c_str(), static_cast<off_t>(kPipelineCacheMaxBytes) + 1), 0);
        close(fd);
        EXPECT_TRUE(ReadPipelineCache(cacheDir, id).empty()) << "oversized file";
        // 1 << 30 is 1 073 741 824 bytes.
        ASSERT_EQ(truncate(cacheFile.c_str(), off_t(1) << 30), 0);
        EXPECT_TRUE(ReadPipelineCache(cacheDir, id).empty()) << "1 GiB file";
        ASSERT_TRUE(freshStart(dir.path()));
        struct stat st;
        ASSERT_EQ(lstat(cacheFile.c_str(), &st), 0);
        // A size below the limit after a start shows the oversized file was replaced.
        EXPECT_LT(st.st_size, static_cast<off_t>(kPipelineCacheMaxBytes)) << "replaced by the driver's blob";
    }
    // A directory others may write to is not trusted.
    writeAll(cacheFile, blobFor(id));
    // 0770 makes the directory group-writable; both reading and writing must then refuse it.
    ASSERT_EQ(chmod(cacheDir.c_str(), 0770), 0);
    EXPECT_TRUE(ReadPipelineCache(cacheDir, id).empty()) << "group-writable directory";
    EXPECT_FALSE(WritePipelineCache(cacheDir, "x", 1));
    ASSERT_EQ(chmod(cacheDir.c_str(), 0700), 0);
    // Restoring 0700 makes the same file readable again, so the refusal came from the mode alone.
    EXPECT_FALSE(ReadPipelineCache(cacheDir, id).empty());
}

TEST_F(VulkanPipelineCache, FileOfAnotherUserIsNotRead)
{
    // Only root can hand a file to another user ID.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    ASSERT_EQ(mkdir(cacheDir.c_str(), 0700), 0);
    writeAll(cacheFile, blobFor(id));
    // Shows the blob is acceptable before ownership changes, so the later refusal comes from
    // ownership alone.
    ASSERT_FALSE(ReadPipelineCache(cacheDir, id).empty());
    ASSERT_EQ(chown(cacheFile.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(ReadPipelineCache(cacheDir, id).empty());
    // A directory of another user is not used at all.
    ASSERT_EQ(chown(cacheFile.c_str(), 0, 0), 0);
    ASSERT_EQ(chown(cacheDir.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(ReadPipelineCache(cacheDir, id).empty());
    // Writing into the foreign directory is refused as well.
    EXPECT_FALSE(WritePipelineCache(cacheDir, "x", 1));
}

}  // namespace

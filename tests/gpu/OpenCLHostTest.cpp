// The OpenCL host on the machine's OpenCL platform (PoCL here): the program cache per context and
// device, failed builds, refused queues and buffers, and two contexts used from threads at once.
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OpenCLKernel.h"

namespace {

// A context over every device of the first platform, with a queue on the first device.
struct Context {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_device_id device = nullptr;
    cl_uint devices = 0;

    explicit Context(cl_command_queue_properties props = 0)
    {
        cl_platform_id platform = nullptr;
        cl_uint n = 0;
        if (clGetPlatformIDs(1, &platform, &n) != CL_SUCCESS || n == 0)
            return;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) != CL_SUCCESS || devices == 0)
            return;
        std::vector<cl_device_id> ids(devices);
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, devices, ids.data(), nullptr);
        device = ids[0];
        cl_int err = CL_SUCCESS;
        context = clCreateContext(nullptr, devices, ids.data(), nullptr, nullptr, &err);
        if (err != CL_SUCCESS)
            return;
        queue = clCreateCommandQueue(context, device, props, &err);
        if (err != CL_SUCCESS)
            queue = nullptr;
    }
    ~Context()
    {
        if (queue)
            clReleaseCommandQueue(queue);
        if (context)
            clReleaseContext(context);
    }
    bool ok() const { return queue != nullptr; }

    cl_mem buffer(const std::vector<float>& data) const
    {
        cl_int err = CL_SUCCESS;
        return clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, data.size() * sizeof(float),
                              const_cast<float*>(data.data()), &err);
    }
    std::vector<float> read(cl_mem m, std::size_t floats) const
    {
        std::vector<float> out(floats);
        clFinish(queue);
        clEnqueueReadBuffer(queue, m, CL_TRUE, 0, floats * sizeof(float), out.data(), 0, nullptr, nullptr);
        return out;
    }
};

struct Buffers {
    cl_mem src = nullptr, dst = nullptr;
    ~Buffers()
    {
        if (src)
            clReleaseMemObject(src);
        if (dst)
            clReleaseMemObject(dst);
    }
};

std::vector<float> ramp(int floats)
{
    std::vector<float> v(floats);
    for (int i = 0; i < floats; ++i)
        v[i] = 0.001f * i;
    return v;
}

class OpenCLHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = std::make_unique<Context>();
        if (!ctx->ok())
            GTEST_SKIP() << "no OpenCL device";
    }
    // A pass-through of W x H on a context; true when accepted and the copy arrived.
    static bool passThrough(const Context& c, int W, int H)
    {
        const std::vector<float> in = ramp(4 * W * H);
        Buffers b;
        b.src = c.buffer(in);
        b.dst = c.buffer(std::vector<float>(in.size(), -1.0f));
        if (!RunOpenCLPassthrough(c.queue, W, H, b.src, b.dst))
            return false;
        return c.read(b.dst, in.size()) == in;
    }
    std::unique_ptr<Context> ctx;
};

TEST_F(OpenCLHost, TheProgramIsBuiltOncePerContextAndRebuiltOnASwitch)
{
    Context other;
    ASSERT_TRUE(other.ok());
    const int start = OpenCLProgramBuildCount();
    ASSERT_TRUE(passThrough(*ctx, 17, 9)) << OpenCLLastFailure();
    const int afterFirst = OpenCLProgramBuildCount();
    EXPECT_LE(afterFirst - start, 1);  // 0 when this context's program is already cached
    ASSERT_TRUE(passThrough(*ctx, 17, 9));
    EXPECT_EQ(OpenCLProgramBuildCount(), afterFirst);
    ASSERT_TRUE(passThrough(other, 5, 3));
    EXPECT_EQ(OpenCLProgramBuildCount(), afterFirst + 1);
    ASSERT_TRUE(passThrough(*ctx, 17, 9));
    EXPECT_EQ(OpenCLProgramBuildCount(), afterFirst + 2);
}

TEST_F(OpenCLHost, AFailedBuildReturnsFalseEnqueuesNothingAndIsTriedAgain)
{
    SetOpenCLProgramTextForTesting("__kernel void PassthroughKernel(int w) { this does not compile }");
    const int start = OpenCLProgramBuildCount();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::vector<float> before(4 * 4 * 4, 0.5f);
        Buffers b;
        b.src = ctx->buffer(ramp(64));
        b.dst = ctx->buffer(before);
        EXPECT_FALSE(RunOpenCLPassthrough(ctx->queue, 4, 4, b.src, b.dst)) << attempt;
        EXPECT_STREQ(OpenCLLastFailure(), "clBuildProgram");
        EXPECT_EQ(ctx->read(b.dst, before.size()), before) << "nothing was enqueued";
    }
    EXPECT_EQ(OpenCLProgramBuildCount(), start + 2);
    SetOpenCLProgramTextForTesting(nullptr);
    EXPECT_TRUE(passThrough(*ctx, 4, 4)) << OpenCLLastFailure();
}

TEST_F(OpenCLHost, RefusedQueuesAndBuffersEnqueueNothing)
{
    Context outOfOrder(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
    const std::vector<float> before(4 * 8 * 8, 0.5f);
    struct Case {
        const char* name;
        const Context* ctx;
        int W, H;
        std::size_t srcFloats;
        const char* failure;
    } cases[] = {
        {"an out-of-order queue", &outOfOrder, 8, 8, before.size(), "out-of-order command queue"},
        {"a source smaller than its image", ctx.get(), 8, 8, before.size() - 4, "image buffer smaller than its image"},
        {"an empty frame", ctx.get(), 0, 8, before.size(), "empty frame"},
    };
    for (const Case& c : cases) {
        if (!c.ctx->ok()) {
            ADD_FAILURE() << c.name << ": no queue of that kind";
            continue;
        }
        Buffers b;
        b.src = c.ctx->buffer(std::vector<float>(c.srcFloats, 1.0f));
        b.dst = c.ctx->buffer(before);
        EXPECT_FALSE(RunOpenCLPassthrough(c.ctx->queue, c.W, c.H, b.src, b.dst)) << c.name;
        EXPECT_STREQ(OpenCLLastFailure(), c.failure) << c.name;
        EXPECT_EQ(c.ctx->read(b.dst, before.size()), before) << c.name;
    }
}

TEST_F(OpenCLHost, AMeshWithoutTrianglesLeavesTheClearOrTheCopy)
{
    constexpr int W = 8, H = 4;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const OpenCLVertex vertex{0, 0, -1, 0, 0.5f, 0.5f, 0, 0};
    const std::vector<float> src = ramp(4 * W * H);
    Buffers b;
    b.src = ctx->buffer(src);
    b.dst = ctx->buffer(std::vector<float>(src.size(), 7.0f));
    ASSERT_TRUE(RunOpenCLUVRewrap(ctx->queue, W, H, W, H, identity, identity, 1, 1, 1, 0, 0, 0, &vertex, 1, nullptr, 0,
                                  b.src, b.dst, 0, false))
        << OpenCLLastFailure();
    EXPECT_EQ(ctx->read(b.dst, src.size()), std::vector<float>(src.size(), 0.0f));
    ASSERT_TRUE(RunOpenCLWireframe(ctx->queue, W, H, identity, identity, 1, 1, 1, 0, 0, 0, &vertex, 1, nullptr, 0,
                                   b.src, b.dst, 0))
        << OpenCLLastFailure();
    EXPECT_EQ(ctx->read(b.dst, src.size()), src);
    // A triangle naming a vertex that does not exist is refused before anything is enqueued.
    const int bad[3] = {0, 0, 1};
    EXPECT_FALSE(RunOpenCLWireframe(ctx->queue, W, H, identity, identity, 1, 1, 1, 0, 0, 0, &vertex, 1, bad, 1, b.src,
                                    b.dst, 0));
}

// Correctly rounded division and square root are asked for exactly where the device offers them: the
// kernels' weights are quotients, and a device may refuse a build that asks for what it does not offer.
TEST(OpenCLBuildOptions, CorrectlyRoundedDivisionWhereTheDeviceOffersIt)
{
    const std::string flag = "-cl-fp32-correctly-rounded-divide-sqrt";
    const cl_device_fp_config others = CL_FP_DENORM | CL_FP_INF_NAN | CL_FP_ROUND_TO_NEAREST | CL_FP_ROUND_TO_ZERO |
                                       CL_FP_ROUND_TO_INF | CL_FP_FMA | CL_FP_SOFT_FLOAT;
    struct Case {
        const char* name;
        cl_device_fp_config config;
        bool flagged;
    } cases[] = {
        {"a device that does not answer", 0, false},
        {"the bit alone", CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT, true},
        {"every bit", others | CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT, true},
        {"every other bit", others, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenCLBuildOptions(c.config).find(flag) != std::string::npos, c.flagged)
            << c.name << ": \"" << OpenCLBuildOptions(c.config) << "\"";
}

// The program is built with the options for the queue's device, and PoCL, which offers correctly rounded
// division, builds the kernels with it.
TEST_F(OpenCLHost, TheBuildTakesTheOptionsForTheQueuesDevice)
{
    cl_device_fp_config fp = 0;
    ASSERT_EQ(clGetDeviceInfo(ctx->device, CL_DEVICE_SINGLE_FP_CONFIG, sizeof fp, &fp, nullptr), CL_SUCCESS);
    SetOpenCLProgramTextForTesting(nullptr);  // empties the cache: the next render builds
    const int start = OpenCLProgramBuildCount();
    ASSERT_TRUE(passThrough(*ctx, 9, 5)) << OpenCLLastFailure();
    EXPECT_EQ(OpenCLProgramBuildCount(), start + 1);
    EXPECT_EQ(OpenCLLastBuildOptions(), OpenCLBuildOptions(fp));
    EXPECT_EQ(OpenCLLastBuildOptions().find("-cl-fp32-correctly-rounded-divide-sqrt") != std::string::npos,
              (fp & CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT) != 0);
}

// Two contexts used in turn from two threads at once: each render finds its own context's program
// (the cache switches back and forth under its mutex) and every copy arrives.
TEST_F(OpenCLHost, ThreadsTwoContextsInTurn)
{
    Context second;
    ASSERT_TRUE(second.ok());
    bool ok[2] = {true, true};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 3; ++i)
                ok[t] = passThrough((i + t) % 2 == 0 ? *ctx : second, 9 + t, 7) && ok[t];
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
}

// Run with the platform listing its device twice (POCL_DEVICES): the program is built for the queue's
// own device.
TEST_F(OpenCLHost, TwoDevicesInOneContext)
{
    if (ctx->devices < 2)
        GTEST_SKIP() << "the platform lists one device";
    EXPECT_TRUE(passThrough(*ctx, 33, 17)) << OpenCLLastFailure();
}

}  // namespace

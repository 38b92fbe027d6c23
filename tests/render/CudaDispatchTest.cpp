// The processor's CUDA path on a machine without a CUDA driver: the refusals with their texts and the GPU
// status, the silent returns, and a render that reaches the CUDA back-end failing as a GPU failure. The
// images' pixel addresses are reserved memory with no access, as device pointers are to the CPU: the
// dispatch must never read or write them itself.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/mman.h>

#include <memory>
#include <string>

#include "GpuBackend.h"
#include "GpuDispatch.h"
#include "RenderTestSupport.h"
#include "ofxGPURender.h"

namespace {

constexpr int W = 40, H = 24;

// Address space with no access, standing for a device allocation.
class DeviceStandIn {
public:
    DeviceStandIn() : p_(mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~DeviceStandIn() { munmap(p_, kBytes); }
    void* get() const { return p_; }

private:
    static constexpr std::size_t kBytes = 1 << 20;
    void* p_;
};

bool cudaDriverPresent()
{
    if (void* driver = dlopen("libcuda.so.1", RTLD_LAZY)) {
        dlclose(driver);
        return true;
    }
    return false;
}

struct Outcome {
    bool threw = false;
    OfxStatus status = kOfxStatOK;
    std::string text;
};

// One CUDA render of a processor variant; `dstDepth`/`comps` describe the destination and source.
template <class P>
Outcome renderCuda(bool gpuEnable, bool withDestination, bool withSource, void* stream, OFX::BitDepthEnum depth,
                   OFX::PixelComponentEnum comps, bool callDirectly = false)
{
    OFX::ImageEffect effect(nullptr);
    P p(effect);
    DeviceStandIn srcMem, dstMem;
    const OfxRectI bounds{0, 0, W, H};
    const int bytes = depth == OFX::eBitDepthFloat ? 4 : (depth == OFX::eBitDepthUShort ? 2 : 1);
    const int n = comps == OFX::ePixelComponentRGBA ? 4 : 1;
    OFX::Image src(srcMem.get(), bounds, W * n * bytes, depth, comps);
    OFX::Image dst(dstMem.get(), bounds, W * n * bytes, depth, comps);
    if (withDestination)
        p.setDstImg(&dst);
    if (withSource)
        p.srcImage = &src;
    p.setRenderWindow(bounds);
    p.gpuEnable = gpuEnable;
    OFX::RenderArguments args;
    args.isEnabledCudaRender = true;
    args.pCudaStream = stream;
    p.setGPURenderArgs(args);
    Outcome o;
    try {
        if (callDirectly)
            p.processImagesCUDA();
        else
            p.process();
    } catch (const OFX::Exception::Suite& e) {
        o.threw = true;
        o.status = e.status();
        o.text = e.what();
    }
    return o;
}

TEST(CudaDispatch, RefusalsCarryTheirTextsAndTheGpuStatus)
{
    DeviceStandIn stream;
    using F4 = CameraProjectionProcessor<float, 4, 1>;
    struct Case {
        const char* name;
        Outcome got;
        const char* text;
    } cases[] = {
        {"gpuEnable off", renderCuda<F4>(false, true, true, stream.get(), OFX::eBitDepthFloat, OFX::ePixelComponentRGBA),
         "GPU rendering disabled"},
        {"gpuEnable off, no destination",
         renderCuda<F4>(false, false, true, stream.get(), OFX::eBitDepthFloat, OFX::ePixelComponentRGBA, true),
         "GPU rendering disabled"},
        {"8-bit RGBA",
         renderCuda<CameraProjectionProcessor<unsigned char, 4, 255>>(true, true, true, stream.get(),
                                                                      OFX::eBitDepthUByte, OFX::ePixelComponentRGBA),
         "GPU rendering requires float bit depth"},
        {"16-bit one channel",
         renderCuda<CameraProjectionProcessor<unsigned short, 1, 65535>>(
             true, true, true, stream.get(), OFX::eBitDepthUShort, OFX::ePixelComponentAlpha),
         "GPU rendering requires float bit depth"},
        {"float one channel",
         renderCuda<CameraProjectionProcessor<float, 1, 1>>(true, true, true, stream.get(), OFX::eBitDepthFloat,
                                                            OFX::ePixelComponentAlpha),
         kGpuNeedsRGBAText},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.got.threw) << c.name;
        EXPECT_EQ(c.got.status, kOfxStatGPURenderFailed) << c.name;
        EXPECT_EQ(c.got.text, c.text) << c.name;
    }
}

TEST(CudaDispatch, NoSourceOrNoDestinationReturnsWithoutRendering)
{
    DeviceStandIn stream;
    using F4 = CameraProjectionProcessor<float, 4, 1>;
    const Outcome noSource =
        renderCuda<F4>(true, true, false, stream.get(), OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
    EXPECT_FALSE(noSource.threw) << noSource.text;
    const Outcome noDestination =
        renderCuda<F4>(true, false, true, stream.get(), OFX::eBitDepthFloat, OFX::ePixelComponentRGBA, true);
    EXPECT_FALSE(noDestination.threw) << noDestination.text;
}

// A null stream renders nothing: the frame goes back to the host, like every other GPU refusal.
TEST(CudaDispatch, NullStreamIsHandedBack)
{
    const Outcome o = renderCuda<CameraProjectionProcessor<float, 4, 1>>(true, true, true, nullptr,
                                                                         OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(o.status, kOfxStatGPURenderFailed);
    EXPECT_EQ(o.text, kGpuNoQueueText);
}

// Without a driver the CUDA runtime refuses the first call: the render fails as a GPU failure. A build
// without CUDA has no back-end and refuses the same way.
TEST(CudaDispatch, RenderReachingTheBackEndFailsAsAGpuFailure)
{
    if (cudaDriverPresent())
        GTEST_SKIP() << "this machine has a CUDA driver: the stand-in addresses would reach it";
    DeviceStandIn stream;
    const Outcome o = renderCuda<CameraProjectionProcessor<float, 4, 1>>(true, true, true, stream.get(),
                                                                         OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(o.status, kOfxStatGPURenderFailed);
    EXPECT_EQ(o.text, cudaGpuBackend() != nullptr ? kGpuFailedText : kGpuUnavailableText);
}

}  // namespace

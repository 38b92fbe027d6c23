// Shared set-up of the Vulkan hand-off tests through the test host.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "EffectTestSupport.h"

namespace efx {

inline constexpr int W = 160, H = 90;
inline const unsigned kThreadCounts[] = {1, 3, 8};

// A source with a different value in every pixel, so that every mode's picture depends on it.
inline std::shared_ptr<ImageBuffer> patternImage(const OfxRectI& b, const std::string& depth = kOfxBitDepthFloat,
                                          const std::string& comps = kOfxImageComponentRGBA, int pad = 0) {
    auto img = std::make_shared<ImageBuffer>(b, depth, comps, pad);
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int k = 0; k < img->componentCount(); ++k)
                img->set(x, y, k, k == 3 ? 1.0f : ((x * 7 + y * 13 + k * 29) % 101) / 100.0f);
    return img;
}

// What one render is asked to do.
struct Frame {
    int uvMode = 0;
    bool gpuEnable = true;
    int faceCulling = 0;
    bool matte = false;
    bool uvTexture = true;  // a UV texture connected (mode 2 reads it)
    std::string depth = kOfxBitDepthFloat;
    std::string comps = kOfxImageComponentRGBA;
    OfxRectI bounds{0, 0, W, H};
    OfxRectI window{0, 0, 0, 0};  // empty: the whole output
    int outputPad = 0;            // bytes after each output row
    std::string scene = "scene_full.ogawa.abc";  // in the effect's test data
    double time = 3;
};

inline std::string describe(const Frame& f, unsigned threads) {
    return f.scene + " mode " + std::to_string(f.uvMode) + (f.gpuEnable ? " gpu" : " cpu") + " culling " +
           std::to_string(f.faceCulling) + (f.matte ? " matte" : "") + (f.uvTexture ? "" : " no-texture") + " " +
           f.depth + " " + f.comps + " window y1 " + std::to_string(f.window.y1) + " pad " +
           std::to_string(f.outputPad) + ", " + std::to_string(threads) + " host threads";
}

// Renders frames on fresh hosts; the plug-in reads the environment as the render finds it.
class HandOffTest : public EffectTest {
protected:
    // An instance set up for the frame on the current host.
    std::unique_ptr<Effect> frameInstance(const Frame& f) {
        auto inst = instance();
        inst->param("alembicFile").setString(dataDir() + "/" + f.scene);
        inst->param("uvMode").setValue(f.uvMode);
        inst->param("gpuEnable").setValue(f.gpuEnable ? 1 : 0);
        inst->param("faceCulling").setValue(f.faceCulling);
        inst->setImage("Source", patternImage(f.bounds, f.depth, f.comps));
        inst->setImage("Output", makeImage(f.bounds, f.depth, f.comps, {0.25f, 0.25f, 0.25f, 0.25f}, f.outputPad));
        if (f.uvTexture) inst->setImage("UVTexture", patternImage({0, 0, 64, 64}, f.depth, f.comps));
        if (f.matte) inst->setImage("Matte", patternImage(f.bounds, f.depth, f.comps));
        return inst;
    }

    static OfxStatus renderOnce(Effect& inst, const Frame& f) {
        RenderRequest req;
        req.time = f.time;
        req.window = f.window;
        return inst.render(req);
    }

    // Renders the frame on a fresh host with the given number of threads; returns the output.
    std::shared_ptr<ImageBuffer> render(const Frame& f, unsigned threads) {
        HostOptions o;
        o.threads = threads;
        load(o);
        auto inst = frameInstance(f);
        EXPECT_EQ(renderOnce(*inst, f), kOfxStatOK) << describe(f, threads);
        EXPECT_EQ(inst->imagesOutstanding(), 0) << describe(f, threads);
        return inst->clip("Output").image();
    }

    // Two instances, one for each frame, render at once on a fresh host, round after round, into two
    // buffers that change hands every round: each instance renders into the one the other filled the
    // round before. check(instance, round, output) looks at every output.
    template <class Check>
    void renderPairOnSwappedBuffers(const Frame (&frames)[2], unsigned threads, int rounds, Check&& check) {
        HostOptions o;
        o.threads = threads;
        load(o);
        std::unique_ptr<Effect> inst[2] = {frameInstance(frames[0]), frameInstance(frames[1])};
        std::shared_ptr<ImageBuffer> buffers[2];
        for (auto& b : buffers) b = makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA, {0, 0, 0, 0});
        for (int round = 0; round < rounds; ++round) {
            std::shared_ptr<ImageBuffer> out[2];
            for (int i = 0; i < 2; ++i) {
                out[i] = buffers[(i + round) % 2];
                out[i]->fill({0, 0, 0, 0});
                inst[i]->setImage("Output", out[i]);
            }
            OfxStatus st[2] = {-1, -1};
            std::thread other([&] { st[1] = renderOnce(*inst[1], frames[1]); });
            st[0] = renderOnce(*inst[0], frames[0]);
            other.join();
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(st[i], kOfxStatOK) << "round " << round << " instance " << i;
                check(i, round, *out[i]);
            }
        }
    }

    // The picture of the same frame with GPU use off: the CPU pass alone.
    std::shared_ptr<ImageBuffer> cpuPicture(Frame f, unsigned threads) {
        ScopedEnv mode("VULKAN_TEST_MODE", std::nullopt);
        f.gpuEnable = false;
        return render(f, threads);
    }
};

inline bool allPixels(const ImageBuffer& img, const float (&left)[4], const float (&right)[4], int greenColumns) {
    const OfxRectI& b = img.bounds();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            const float* want = x - b.x1 < greenColumns ? left : right;
            for (int k = 0; k < 4; ++k)
                if (img.get(x, y, k) != want[k]) return false;
        }
    return true;
}

inline const float kGreen[4] = {0, 1, 0, 1};
inline const float kRed[4] = {1, 0, 0, 1};

}  // namespace efx

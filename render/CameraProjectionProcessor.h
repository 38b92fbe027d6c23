// The projection processor: the whole state of one render (CameraProjectionBase) and its six pixel
// variants (CameraProjectionProcessor<T, N, maxValue>), which render the CPU passes band by band.
#pragma once

#include <memory>

#include "CameraMath.h"
#include "SceneTypes.h"
#include "uv/UVFrameSlot.h"
#include "VulkanFrameOnce.h"
#include "wireframe/WireframeFrame.h"
#include "ofxsImageEffect.h"
#include "ofxsProcessing.h"

struct UVUnwrapJob;
struct UVRewrapJob;

// Every field is written by the render set-up before process() and only read while rendering.
class CameraProjectionBase : public OFX::ImageProcessor {
public:
    explicit CameraProjectionBase(OFX::ImageEffect& effect);
    ~CameraProjectionBase() override;

    OFX::Image* srcImage = nullptr;        // not owned
    OFX::Image* matteImage = nullptr;      // not owned
    OFX::Image* uvTextureImage = nullptr;  // not owned
    bool matteConnected = false;
    bool enableProjection = true;
    float fovDegrees = 45.0f;
    bool fovIsHorizontal = false;
    Vec3 cameraPosition{0.0f, 0.0f, 100.0f};
    Matrix4 cameraTransform;  // camera to world
    bool hasCameraTransform = false;
    bool isQuillon = false;
    bool cameraMissing = false;
    float filmWidth = 36.0f;
    float filmHeight = 24.0f;
    float filmOffsetX = 0.0f;
    float filmOffsetY = 0.0f;
    float focalLength = 35.0f;
    float filmOffsetH = 0.0f;
    float filmOffsetV = 0.0f;
    Vec3 modelScale{1.0f, 1.0f, 1.0f};
    Vec3 modelOffset{0.0f, 0.0f, 0.0f};
    int uvMode = 0;
    int geometryIndex = 0;  // always written by the render set-up before use
    int faceCulling = 0;
    bool gpuEnable = true;
    SceneMesh mesh;
    // What the bands of one UV render share; made before the bands (preProcess) or by the first band,
    // let go when process() ends.
    UVFrameSlot uvFrame;
    // This render's part in the Vulkan hand-off of the float RGBA pass; a fresh one for every process().
    VulkanFrameToken vulkanFrame;

    // What the base holds for the render set-up, readable by the passes, the GPU dispatch and tests.
    OFX::Image* dstImage() const { return _dstImg; }
    const OfxRectI& renderWindow() const { return _renderWindow; }
    OFX::ImageEffect& effect() const { return _effect; }

    // Takes a loaded scene camera: its field of view (a negative one is a negated horizontal one),
    // position, camera-to-world transform, film back, film offsets, focal length and Quillon flag.
    void useSceneCamera(const SceneCamera& camera);

    // The frame's wireframe geometry lives for one process() call.
    void process() override;
    // On the CPU path, before the bands run: for a wireframe the vertex stage and the triangle filing,
    // once for the frame on the host's threads; for a UV pass its frame, begun for the bands to set
    // up together (beginUVFrame).
    void preProcess() override;

protected:
    // Begins the UV pass's frame for the bands of this render, which then set it up together on the
    // host's threads (the pixel variants do; nothing here).
    virtual void beginUVFrame(const Matrix4& view, const Matrix4& projection, int width, int height) {}

    // Lets the frame's shared state go: the wireframe geometry back to its spare list, the UV slot.
    void releaseFrameState();

    // Taken from the process-wide spare list (SpareList.h) for the render and given back when it
    // ends, so the next frame finds its lists grown; null outside a CPU wireframe render.
    std::unique_ptr<WireframeFrame> _wireframeFrame;
    // Set before the bands of a CPU UV render: they share one frame, begun before them, or by the
    // first of them when the frame was likely to go to the Vulkan device and did not; _uvBands is
    // how many bands the host may run at once.
    bool _uvBandsShareFrame = false;
    int _uvBands = 1;
};

// Frame size W x H of one render: the destination's bounds when the render window starts at row 0,
// else the render window's size.
void renderFrameSize(const CameraProjectionBase& p, int& width, int& height);

// The camera matrices of one render, the same for every renderer: view from the camera transform or
// the fallback eye, horizontal field of view converted with the frame's aspect, perspective with the
// fixed near and far planes, film offsets when the focal length is above 0.
void buildRenderCamera(const CameraProjectionBase& p, int width, int height, Matrix4& view, Matrix4& projection);

template <class T, int N, int maxValue>
class CameraProjectionProcessor : public CameraProjectionBase {
    static_assert(N == 1 || N == 4, "RGBA or one channel");

public:
    explicit CameraProjectionProcessor(OFX::ImageEffect& effect) : CameraProjectionBase(effect) {}

    // The unwrap's or the rewrap's frame for this render, begun for the bands.
    void beginUVFrame(const Matrix4& view, const Matrix4& projection, int width, int height) override;
    // One row band of the CPU pass: source copy, camera, then the mode's drawing.
    void multiThreadProcessImages(OfxRectI bandWindow) override;
    // The whole frame on the host's OpenCL queue or CUDA stream (GpuDispatch.h).
    void processImagesOpenCL() override;
    void processImagesCUDA() override;

    // Mode 0: the mesh's triangle edges over the copied source (render/wireframe/Wireframe.inl); it copies the
    // source itself, into the rows it draws.
    void renderWireframe(const OfxRectI& bandWindow, const Matrix4& view, const Matrix4& projection, int width,
                         int height);
    void drawWireframe(const OfxRectI& rows, const WireframeFrame& frame);
    // Mode 1: the source re-projected into the UV layout (render/uv/UVUnwrap.inl).
    void renderUVUnwrap(const OfxRectI& bandWindow, const Matrix4& view, const Matrix4& projection, int width,
                        int height, int srcWidth, int srcHeight);
    // Mode 2: a UV texture put back onto the geometry (render/uv/UVRewrap.inl).
    struct TriangleDepth;
    void renderUVRewrap(const OfxRectI& bandWindow, const Matrix4& view, const Matrix4& projection, int srcWidth,
                        int srcHeight, int width, int height);

private:
    // The jobs of the UV passes for this render.
    UVUnwrapJob unwrapJob(const Matrix4& view, const Matrix4& projection, int width, int height, int srcWidth,
                          int srcHeight) const;
    UVRewrapJob rewrapJob(const Matrix4& view, const Matrix4& projection, int width, int height, int srcWidth,
                          int srcHeight) const;
    // Copies the source into the band (zeros where the source has no pixel), asking the host before
    // each row whether to abort and stopping at the first yes; returns the row it stopped at. With
    // `copy` false it only asks, for a pass that copies the rows later (copySourceRows).
    int copySourceBand(const OfxRectI& bandWindow, bool copy = true);
    // Copies the source into rows [rowFrom, rowTo) of the band, without asking about an abort.
    void copySourceRows(const OfxRectI& bandWindow, int rowFrom, int rowTo);
};

// The six variants are built once, in CameraProjectionProcessor.cpp.
extern template class CameraProjectionProcessor<unsigned char, 4, 255>;
extern template class CameraProjectionProcessor<unsigned char, 1, 255>;
extern template class CameraProjectionProcessor<unsigned short, 4, 65535>;
extern template class CameraProjectionProcessor<unsigned short, 1, 65535>;
extern template class CameraProjectionProcessor<float, 4, 1>;
extern template class CameraProjectionProcessor<float, 1, 1>;

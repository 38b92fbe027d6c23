/*
 * Holds the per-render plumbing of the projection processor. It takes a scene camera into the
 * render state and wraps each process() call in a release of the shared wireframe and UV state,
 * both before and after. preProcess decides whether the CPU bands need a shared frame set up
 * before they run. The free helpers derive the frame size, camera matrices and model offsets that
 * the CPU passes and the GPU dispatch both read, so every renderer builds the same camera.
 */
#include "CameraProjectionProcessor.h"
#include "SpareList.h"
#include "VertexStage.h"
#include "VulkanHandOff.h"

CameraProjectionBase::CameraProjectionBase(OFX::ImageEffect& effect) : OFX::ImageProcessor(effect) {}

CameraProjectionBase::~CameraProjectionBase() = default;

void CameraProjectionBase::useSceneCamera(const SceneCamera& camera)
{
    // The stored angle is the magnitude; buildRenderCamera converts a horizontal one to vertical
    // with the frame's aspect.
    fovIsHorizontal = camera.fovDegrees < 0.0f;
    fovDegrees = fovIsHorizontal ? -camera.fovDegrees : camera.fovDegrees;
    cameraPosition = camera.position;
    cameraTransform = camera.worldMatrix;
    filmWidth = camera.filmWidth;
    filmHeight = camera.filmHeight;
    filmOffsetX = camera.filmOffsetX;
    filmOffsetY = camera.filmOffsetY;
    focalLength = camera.focalLength;
    // Taking a scene camera always switches the view to the transform path and clears
    // cameraMissing.
    hasCameraTransform = true;
    isQuillon = camera.isQuillonCamera;
    cameraMissing = false;
}

void CameraProjectionBase::process()
{
    // Forget's destructor releases the frame state however process() leaves, an exception from the
    // host's processing included, so a failed render keeps neither frame.
    struct Forget {
        CameraProjectionBase& p;
        ~Forget() { p.releaseFrameState(); }
    } forget{*this};
    // The render starts with no wireframe frame and an empty UV slot; renew gives it a fresh
    // Vulkan token.
    releaseFrameState();
    vulkanFrame.renew();
    OFX::ImageProcessor::process();
}

void CameraProjectionBase::releaseFrameState()
{
    // The frame is ended before it goes back, so the next render takes it with its lists grown.
    if (_wireframeFrame) {
        _wireframeFrame->end();
        SpareList<WireframeFrame>::instance().give(std::move(_wireframeFrame));
    }
    uvFrame.release();
    _uvBandsShareFrame = false;
}

void CameraProjectionBase::preProcess()
{
    // Any frame still open is ended, whatever path this render then takes.
    if (_wireframeFrame)
        _wireframeFrame->end();
    _uvBandsShareFrame = false;
    // With OpenCL, CUDA or Metal rendering enabled, nothing is set up for the bands.
    if (_isEnabledOpenCLRender || _isEnabledCudaRender || _isEnabledMetalRender)
        return;
    // Only when the bands will draw a wireframe or a UV pass on the CPU. A frame that the Vulkan
    // device will likely render whole needs none of it; should that render fail, the first band of
    // a UV pass begins the frame for all of them, and the wireframe's bands set up their own.
    if (srcImage == nullptr || !enableProjection || uvMode < 0 || uvMode > 2 || !mesh.loaded ||
        mesh.vertices.empty() || (uvMode == 0 && mesh.triangles.empty()))
        return;
    int width = 0, height = 0;
    renderFrameSize(*this, width, height);
    // Set before the Vulkan check, so that the bands still know they share a UV frame, and how
    // many may run, if the Vulkan render fails.
    _uvBandsShareFrame = uvMode != 0;
    _uvBands = static_cast<int>(OFX::bandCountForWindow(_renderWindow, OFX::MultiThread::getNumCPUs()));
    if (vulkanLikelyToRender(*this, width, height))
        return;
    Matrix4 view, projection;
    buildRenderCamera(*this, width, height, view, projection);
    if (uvMode != 0) {
        beginUVFrame(view, projection, width, height);
        return;
    }
    // Taken from the spare list when none is held, then begun for the render window's rows y1 to
    // y2.
    if (!_wireframeFrame)
        _wireframeFrame = SpareList<WireframeFrame>::instance().take();
    _wireframeFrame->begin(*this, view, projection, width, height, _renderWindow.y1, _renderWindow.y2);
}

void renderFrameSize(const CameraProjectionBase& p, int& width, int& height)
{
    const OfxRectI& window = p.renderWindow();
    // Example: a window of rows 0 to 540 on a 1920 x 1080 destination gives 1920 x 1080; a window
    // starting at row 540 gives the window's own size.
    if (window.y1 == 0 && p.dstImage() != nullptr) {
        const OfxRectI& b = p.dstImage()->getBounds();
        width = b.x2 - b.x1;
        height = b.y2 - b.y1;
    } else {
        width = window.x2 - window.x1;
        height = window.y2 - window.y1;
    }
}

void buildRenderCamera(const CameraProjectionBase& p, int width, int height, Matrix4& view, Matrix4& projection)
{
    view = p.hasCameraTransform ? createViewMatrixFromTransform(p.cameraTransform) : createViewMatrix(p.cameraPosition);
    // The height must not be 0, or the aspect comes out infinite or NaN.
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float fov = p.fovIsHorizontal ? verticalFovFromHorizontal(p.fovDegrees, aspect) : p.fovDegrees;
    projection = createPerspectiveMatrix(fov, aspect, kNearPlane, kFarPlane);
    // The host's H and V offsets are added to the camera's own before the shift.
    if (p.focalLength > 0.0f)
        applyFilmOffsets(projection, p.filmOffsetX + p.filmOffsetH, p.filmOffsetY + p.filmOffsetV, p.focalLength,
                         p.filmWidth, p.filmHeight);
}

Vec3 wireframeModelOffset(const CameraProjectionBase& p)
{
    // Only a transform camera that is not a Quillon one turns the offset into camera axes.
    if (p.hasCameraTransform && !p.isQuillon)
        return intoCameraAxes(p.modelOffset, p.cameraTransform);
    return p.modelOffset;
}

Vec3 unwrapModelOffset(const CameraProjectionBase& p)
{
    if (p.isQuillon)
        return p.modelOffset;
    // A tenth of the stored offset, e.g. (10, 0, 0) becomes (1, 0, 0), then turned into camera
    // axes when a transform is held.
    const Vec3 o{0.1f * p.modelOffset.x, 0.1f * p.modelOffset.y, 0.1f * p.modelOffset.z};
    return p.hasCameraTransform ? intoCameraAxes(o, p.cameraTransform) : o;
}

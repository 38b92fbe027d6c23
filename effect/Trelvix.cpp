#include "Trelvix.h"

#include <memory>
#include <utility>

#include "CameraProjectionProcessor.h"
#include "NoCameraMessage.h"
#include "SceneLoaders.h"
#include "SpareList.h"
#include "TrelvixDescription.h"
#include "TrelvixOverlay.h"
#include "uv/UVScratchPool.h"
#include "VulkanFrameOnce.h"
#include "VulkanKernel.h"

using namespace trelvix;

std::mutex g_sceneFileMutex;

namespace {

// The mesh lists kept between renders (SpareList.h): two sets, used in turn. The render reads the scene
// into the set the previous render left alone, so that the host's threads are not still holding in
// their caches the lists being written (as they are just after the previous render's pass read them).
struct MeshListPair {
    SceneMesh sets[2];
    unsigned next = 0;

    SceneMesh& takeTurn()
    {
        next ^= 1u;
        return sets[next];
    }
};

std::size_t spareBytes(const MeshListPair& pair)
{
    std::size_t bytes = 0;
    for (const SceneMesh& mesh : pair.sets)
        bytes += capacityBytes(mesh.vertices) + capacityBytes(mesh.triangles);
    return bytes;
}

// Lets go of everything kept warm between renders.
void releaseRenderScratch()
{
    purgeSpareLists();
    UVScratchPool::instance().purge();
}

}  // namespace

double frameRateForChoice(int index)
{
    constexpr int n = static_cast<int>(sizeof(kFrameRateTable) / sizeof(kFrameRateTable[0]));
    return (index >= 0 && index < n) ? kFrameRateTable[index] : 24.0;
}

double sceneTimeSeconds(double time, double frameOffset, double rate)
{
    const double r = rate <= 0.0 ? 24.0 : rate;
    return (time + frameOffset) / r;
}

// ---------------------------------------------------------------- factory

void BasicExamplePluginFactory::load() {}

void BasicExamplePluginFactory::unload()
{
    // Waits for a background start still running and for renders in flight.
    ShutdownVulkan();
    releaseRenderScratch();
}

void BasicExamplePluginFactory::describe(OFX::ImageEffectDescriptor& desc)
{
    // The Vulkan device is opened in the background so the first render finds it ready; only the
    // first describe (or the first after a failed start or a shut-down) starts anything.
    StartVulkanInBackground();
    desc.setLabels(kPluginLabel, kPluginLabel, kPluginLabel);
    desc.setPluginGrouping(kPluginGrouping);

    desc.addSupportedContext(OFX::eContextFilter);
    desc.addSupportedContext(OFX::eContextGeneral);
    desc.addSupportedContext(OFX::eContextPaint);

    desc.addSupportedBitDepth(OFX::eBitDepthUByte);
    desc.addSupportedBitDepth(OFX::eBitDepthUShort);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);

    desc.setSingleInstance(false);
    desc.setHostFrameThreading(false);
    desc.setSupportsMultiResolution(true);
    // Whole frames only: the frame size, the unwrap's UV layout and the rewrap's texture lookups all take the
    // output, source and UV texture as whole images, which a tile of the frame is not.
    desc.setSupportsTiles(false);
    desc.setTemporalClipAccess(false);
    desc.setRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    desc.setSupportsOpenCLRender(true);
    desc.setSupportsCudaRender(true);
    desc.setSupportsCudaStream(true);

    desc.setOverlayInteractDescriptor(new BasicExampleOverlayDescriptor);
}

namespace {

template <size_t N>
void appendOptions(OFX::ChoiceParamDescriptor& param, const ChoiceOption (&options)[N])
{
    for (const ChoiceOption& o : options)
        param.appendOption(o.option, o.label);
}

void defineClips(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context)
{
    OFX::ClipDescriptor* source = desc.defineClip(kClipSource);
    source->addSupportedComponent(OFX::ePixelComponentRGBA);
    source->addSupportedComponent(OFX::ePixelComponentAlpha);
    source->setTemporalClipAccess(false);
    source->setSupportsTiles(true);
    source->setIsMask(false);
    source->setOptional(false);

    OFX::ClipDescriptor* uvTexture = desc.defineClip(kClipUVTexture);
    uvTexture->addSupportedComponent(OFX::ePixelComponentRGBA);
    uvTexture->addSupportedComponent(OFX::ePixelComponentRGB);
    uvTexture->setTemporalClipAccess(false);
    uvTexture->setSupportsTiles(true);
    uvTexture->setIsMask(false);
    uvTexture->setOptional(true);
    uvTexture->setLabels(kClipUVTextureLabel, kClipUVTextureLabel, kClipUVTextureLabel);

    OFX::ClipDescriptor* matte = desc.defineClip(context == OFX::eContextPaint ? kClipBrush : kClipMatte);
    matte->addSupportedComponent(OFX::ePixelComponentAlpha);
    matte->addSupportedComponent(OFX::ePixelComponentRGBA);
    matte->setTemporalClipAccess(false);
    matte->setSupportsTiles(true);
    matte->setIsMask(true);
    matte->setOptional(true);
    matte->setLabels(kClipMatteLabel, kClipMatteLabel, kClipMatteLongLabel);

    OFX::ClipDescriptor* output = desc.defineClip(kClipOutput);
    output->addSupportedComponent(OFX::ePixelComponentRGBA);
    output->addSupportedComponent(OFX::ePixelComponentAlpha);
    output->setSupportsTiles(true);
}

struct DoubleSpec {
    const char* name;
    const char* label;
    const char* shortLabel;
    const char* longLabel;
    const char* hint;
    double defaultValue, min, max, displayMin, displayMax, increment;
    bool setType;  // false: the OFX default (plain) stays
    OFX::DoubleTypeEnum type;
    bool secret;
};

void defineDouble(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page, const DoubleSpec& s)
{
    OFX::DoubleParamDescriptor* p = desc.defineDoubleParam(s.name);
    p->setLabels(s.label, s.shortLabel, s.longLabel);
    p->setScriptName(s.name);
    p->setHint(s.hint);
    p->setDefault(s.defaultValue);
    p->setRange(s.min, s.max);
    p->setDisplayRange(s.displayMin, s.displayMax);
    p->setIncrement(s.increment);
    if (s.setType)
        p->setDoubleType(s.type);
    if (s.secret)
        p->setIsSecret(true);
    page.addChild(*p);
}

} // namespace

void BasicExamplePluginFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context)
{
    defineClips(desc, context);

    OFX::PageParamDescriptor* page = desc.definePageParam(kPageControls);

    OFX::BooleanParamDescriptor* enableProjection = desc.defineBooleanParam(kParamEnableProjection);
    enableProjection->setLabels(kParamEnableProjectionLabel, kParamEnableProjectionLabel, kParamEnableProjectionLabel);
    enableProjection->setHint(kParamEnableProjectionHint);
    enableProjection->setDefault(true);
    page->addChild(*enableProjection);

    defineDouble(desc, *page,
                 {kParamFov, kParamFovLabel, kParamFovShortLabel, kParamFovLabel, kParamFovHint, 45, 10, 120, 10, 120, 1,
                  true, OFX::eDoubleTypeAngle, true});
    defineDouble(desc, *page,
                 {kParamPosX, kParamPosXLabel, kParamPosXShortLabel, kParamPosXLabel, kParamPosXHint, 0, -1000, 1000,
                  -1000, 1000, 1, true, OFX::eDoubleTypePlain, true});
    defineDouble(desc, *page,
                 {kParamPosY, kParamPosYLabel, kParamPosYShortLabel, kParamPosYLabel, kParamPosYHint, 0, -1000, 1000,
                  -1000, 1000, 1, true, OFX::eDoubleTypePlain, true});
    defineDouble(desc, *page,
                 {kParamPosZ, kParamPosZLabel, kParamPosZShortLabel, kParamPosZLabel, kParamPosZHint, 100, -1000, 1000,
                  -1000, 1000, 1, true, OFX::eDoubleTypePlain, true});

    OFX::StringParamDescriptor* file = desc.defineStringParam(kParamAlembicFile);
    file->setLabels(kParamAlembicFileLabel, kParamAlembicFileShortLabel, kParamAlembicFileLongLabel);
    file->setScriptName(kParamAlembicFile);
    file->setHint(kParamAlembicFileHint);
    file->setDefault("");
    file->setStringType(OFX::eStringTypeFilePath);
    file->setFilePathExists(true);
    page->addChild(*file);

    OFX::ChoiceParamDescriptor* uvMode = desc.defineChoiceParam(kParamUVMode);
    uvMode->setLabels(kParamUVModeLabel, kParamUVModeLabel, kParamUVModeLabel);
    uvMode->setScriptName(kParamUVMode);
    uvMode->setHint(kParamUVModeHint);
    appendOptions(*uvMode, kUVModeOptions);
    uvMode->setDefault(0);
    page->addChild(*uvMode);

    OFX::IntParamDescriptor* geometryIndex = desc.defineIntParam(kParamGeometryIndex);
    geometryIndex->setLabels(kParamGeometryIndexLabel, kParamGeometryIndexShortLabel, kParamGeometryIndexShortLabel);
    geometryIndex->setScriptName(kParamGeometryIndex);
    geometryIndex->setHint(kParamGeometryIndexHint);
    geometryIndex->setDefault(0);
    geometryIndex->setRange(0, 100);
    geometryIndex->setDisplayRange(0, 100);
    page->addChild(*geometryIndex);

    OFX::ChoiceParamDescriptor* faceCulling = desc.defineChoiceParam(kParamFaceCulling);
    faceCulling->setLabels(kParamFaceCullingLabel, kParamFaceCullingLabel, kParamFaceCullingLabel);
    faceCulling->setScriptName(kParamFaceCulling);
    faceCulling->setHint(kParamFaceCullingHint);
    appendOptions(*faceCulling, kFaceCullingOptions);
    faceCulling->setDefault(0);
    page->addChild(*faceCulling);

    defineDouble(desc, *page,
                 {kParamFilmOffsetH, kParamFilmOffsetHLabel, kParamFilmOffsetHLabel, kParamFilmOffsetHLabel,
                  kParamFilmOffsetHHint, 0, -1000, 1000, -100, 100, 0.1, false, OFX::eDoubleTypePlain, false});
    defineDouble(desc, *page,
                 {kParamFilmOffsetV, kParamFilmOffsetVLabel, kParamFilmOffsetVLabel, kParamFilmOffsetVLabel,
                  kParamFilmOffsetVHint, 0, -1000, 1000, -100, 100, 0.1, false, OFX::eDoubleTypePlain, false});
    defineDouble(desc, *page,
                 {kParamFrameOffset, kParamFrameOffsetLabel, kParamFrameOffsetLabel, kParamFrameOffsetLabel,
                  kParamFrameOffsetHint, 1, -1001, 1001, -1001, 1001, 1, true, OFX::eDoubleTypeScale, false});

    OFX::BooleanParamDescriptor* rateOverride = desc.defineBooleanParam(kParamFrameRateOverride);
    rateOverride->setLabels(kParamFrameRateOverrideLabel, kParamFrameRateOverrideShortLabel,
                            kParamFrameRateOverrideLabel);
    rateOverride->setScriptName(kParamFrameRateOverride);
    rateOverride->setHint(kParamFrameRateOverrideHint);
    rateOverride->setDefault(false);
    page->addChild(*rateOverride);

    OFX::ChoiceParamDescriptor* frameRate = desc.defineChoiceParam(kParamFrameRate);
    frameRate->setLabels(kParamFrameRateLabel, kParamFrameRateLabel, kParamFrameRateLabel);
    frameRate->setScriptName(kParamFrameRate);
    frameRate->setHint(kParamFrameRateHint);
    appendOptions(*frameRate, kFrameRateOptions);
    frameRate->setDefault(1);
    page->addChild(*frameRate);

    OFX::BooleanParamDescriptor* gpuEnable = desc.defineBooleanParam(kParamGpuEnable);
    gpuEnable->setLabels(kParamGpuEnableLabel, kParamGpuEnableLabel, kParamGpuEnableLabel);
    gpuEnable->setScriptName(kParamGpuEnable);
    gpuEnable->setHint(kParamGpuEnableHint);
    gpuEnable->setDefault(true);
    page->addChild(*gpuEnable);

    OFX::GroupParamDescriptor* aboutGroup = desc.defineGroupParam(kParamAboutGroup);
    aboutGroup->setLabels(kParamAboutGroupLabel, kParamAboutGroupLabel, kParamAboutGroupLabel);
    aboutGroup->setOpen(false);
    page->addChild(*aboutGroup);

    OFX::StringParamDescriptor* aboutText = desc.defineStringParam(kParamAboutText);
    aboutText->setLabels("", "", "");
    aboutText->setDefault(kAboutText);
    aboutText->setStringType(OFX::eStringTypeMultiLine);
    aboutText->setEnabled(false);
    aboutText->setParent(*aboutGroup);
    page->addChild(*aboutText);
}

OFX::ImageEffect* BasicExamplePluginFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum)
{
    return new BasicPlugin(handle);
}

namespace OFX {
namespace Plugin {
void getPluginIDs(PluginFactoryArray& ids)
{
    static BasicExamplePluginFactory factory(kPluginIdentifier, kPluginVersionMajor, kPluginVersionMinor);
    ids.push_back(&factory);
}
} // namespace Plugin
} // namespace OFX

// ---------------------------------------------------------------- instance

BasicPlugin::BasicPlugin(OfxImageEffectHandle handle) : OFX::ImageEffect(handle)
{
    outputClip = fetchClip(kClipOutput);
    sourceClip = fetchClip(kClipSource);
    matteClip = fetchClip(getContext() == OFX::eContextPaint ? kClipBrush : kClipMatte);
    uvTextureClip = fetchClip(kClipUVTexture);

    enableProjectionParam = fetchBooleanParam(kParamEnableProjection);
    fovParam = fetchDoubleParam(kParamFov);
    posXParam = fetchDoubleParam(kParamPosX);
    posYParam = fetchDoubleParam(kParamPosY);
    posZParam = fetchDoubleParam(kParamPosZ);
    alembicFileParam = fetchStringParam(kParamAlembicFile);
    geometryIndexParam = fetchIntParam(kParamGeometryIndex);
    frameOffsetParam = fetchDoubleParam(kParamFrameOffset);
    filmOffsetHParam = fetchDoubleParam(kParamFilmOffsetH);
    filmOffsetVParam = fetchDoubleParam(kParamFilmOffsetV);
    frameRateOverrideParam = fetchBooleanParam(kParamFrameRateOverride);
    frameRateParam = fetchChoiceParam(kParamFrameRate);
    uvModeParam = fetchChoiceParam(kParamUVMode);
    faceCullingParam = fetchChoiceParam(kParamFaceCulling);
    try {
        gpuEnableParam = fetchBooleanParam(kParamGpuEnable);
    } catch (...) {
        gpuEnableParam = nullptr;  // GPU use stays on
    }
}

BasicPlugin::~BasicPlugin()
{
    // The renderer is process-wide: this shuts it down for every instance; the next Vulkan render of
    // any instance starts it again.
    ShutdownVulkan();
}

void BasicPlugin::purgeCaches()
{
    ResetVulkanRenderOnce();
    releaseRenderScratch();
}

bool BasicPlugin::isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime)
{
    bool enabled = true;
    enableProjectionParam->getValueAtTime(args.time, enabled);
    if (enabled)
        return false;
    identityClip = sourceClip;
    identityTime = args.time;
    return true;
}

bool BasicPlugin::getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args, OfxRectD& rod)
{
    rod = sourceClip->getRegionOfDefinition(args.time);
    return true;
}

void BasicPlugin::getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois)
{
    int uvMode = 0;
    uvModeParam->getValueAtTime(args.time, uvMode);
    // The unwrap samples the source, and the rewrap bakes it, anywhere in the source image; the rewrap
    // reads the UV texture and the matte at any UV position. The wireframe reads the source under the
    // region rendered.
    const bool wholeSource = uvMode == 1 || uvMode == 2;
    rois.setRegionOfInterest(*sourceClip,
                             wholeSource ? sourceClip->getRegionOfDefinition(args.time) : args.regionOfInterest);
    if (uvMode == 2 && uvTextureClip && uvTextureClip->isConnected())
        rois.setRegionOfInterest(*uvTextureClip, uvTextureClip->getRegionOfDefinition(args.time));
    // The rewrap reads the matte in UV space over its whole bounds, like the UV texture.
    if (matteClip && matteClip->isConnected())
        rois.setRegionOfInterest(*matteClip,
                                 uvMode == 2 ? matteClip->getRegionOfDefinition(args.time) : args.regionOfInterest);
}

void BasicPlugin::changedClip(const OFX::InstanceChangedArgs&, const std::string&) {}

void BasicPlugin::getClipPreferences(OFX::ClipPreferencesSetter& prefs)
{
    // The render takes the source in the output's components. The output gets what a host gives it by
    // default, RGBA unless the picture's inputs are all one-channel, and the source is asked for in the
    // same, so that a one-channel source beside an RGB or RGBA UV texture reaches the render converted.
    // The matte only ever gives alpha and has no say.
    bool oneChannel = sourceClip->isConnected();
    for (const OFX::Clip* clip : {sourceClip, uvTextureClip})
        if (clip->isConnected() && clip->getUnmappedPixelComponents() != OFX::ePixelComponentAlpha)
            oneChannel = false;
    const OFX::PixelComponentEnum comps = oneChannel ? OFX::ePixelComponentAlpha : OFX::ePixelComponentRGBA;
    prefs.setClipComponents(*outputClip, comps);
    prefs.setClipComponents(*sourceClip, comps);
}

// ---------------------------------------------------------------- render

void BasicPlugin::render(const OFX::RenderArguments& args)
{
    ResetVulkanRenderOnce();
    const OFX::BitDepthEnum depth = outputClip->getPixelDepth();
    const bool rgba = outputClip->getPixelComponents() == OFX::ePixelComponentRGBA;
    switch (depth) {
    case OFX::eBitDepthUByte:
        if (rgba) {
            CameraProjectionProcessor<unsigned char, 4, 255> p(*this);
            setupAndProcess(p, args);
        } else {
            CameraProjectionProcessor<unsigned char, 1, 255> p(*this);
            setupAndProcess(p, args);
        }
        break;
    case OFX::eBitDepthUShort:
        if (rgba) {
            CameraProjectionProcessor<unsigned short, 4, 65535> p(*this);
            setupAndProcess(p, args);
        } else {
            CameraProjectionProcessor<unsigned short, 1, 65535> p(*this);
            setupAndProcess(p, args);
        }
        break;
    case OFX::eBitDepthFloat:
        if (rgba) {
            CameraProjectionProcessor<float, 4, 1> p(*this);
            setupAndProcess(p, args);
        } else {
            CameraProjectionProcessor<float, 1, 1> p(*this);
            setupAndProcess(p, args);
        }
        break;
    default:
        throw OFX::Exception::Suite(kOfxStatErrUnsupported, "unsupported output pixel depth");
    }
}

void BasicPlugin::setupAndProcess(CameraProjectionBase& processor, const OFX::RenderArguments& args)
{
    const double t = args.time;

    // Owning handles: every image goes back to the host on every way out, in reverse order of fetching.
    std::unique_ptr<OFX::Image> output(outputClip->fetchImage(t));
    std::unique_ptr<OFX::Image> source(sourceClip->fetchImage(t));
    if (!output)
        throw OFX::Exception::Suite(kOfxStatFailed, "the host gave no output image");
    // The processor's pixel type comes from the output clip; an image of another type would be written
    // past its end or with the wrong layout.
    if (output->getPixelDepth() != outputClip->getPixelDepth() ||
        output->getPixelComponents() != outputClip->getPixelComponents()) {
        sendMessage(OFX::eMessageError, kMessageOutputFormat, kMessageOutputFormatText);
        throw OFX::Exception::Suite(kOfxStatFailed, kMessageOutputFormatText);
    }
    // The clip preferences ask for the source in the output's components, and the host gives every clip
    // one depth; a host that hands over something else gets told so rather than a bare failure.
    if (source && (source->getPixelDepth() != output->getPixelDepth() ||
                   source->getPixelComponents() != output->getPixelComponents())) {
        sendMessage(OFX::eMessageError, kMessageSourceFormat, kMessageSourceFormatText);
        throw OFX::Exception::Suite(kOfxStatFailed, kMessageSourceFormatText);
    }

    // The mesh is read into lists that earlier renders have grown (SpareList.h), emptied first, and
    // they go back when the render ends, so a dense mesh is not faulted in afresh on every frame.
    const SpareLease<MeshListPair> meshLists;
    SceneMesh& lent = meshLists->takeTurn();
    struct ListsBack {
        SceneMesh& processorMesh;
        SceneMesh& lent;
        ~ListsBack() { std::swap(processorMesh, lent); }
    };
    std::swap(processor.mesh, lent);
    const ListsBack listsBack{processor.mesh, lent};
    processor.mesh.vertices.clear();
    processor.mesh.triangles.clear();
    processor.mesh.loaded = false;

    std::unique_ptr<OFX::Image> matte;
    if (matteClip && matteClip->isConnected()) {
        matte.reset(matteClip->fetchImage(t));
        if (matte) {
            processor.matteImage = matte.get();
            processor.matteConnected = true;
        }
    }

    bool enableProjection = true;
    double fov = 45.0, posX = 0.0, posY = 0.0;
    std::string scenePath;
    int uvMode = 0, geometryIndex = 0, faceCulling = 0;
    enableProjectionParam->getValueAtTime(t, enableProjection);
    fovParam->getValueAtTime(t, fov);
    posXParam->getValueAtTime(t, posX);
    posYParam->getValueAtTime(t, posY);
    alembicFileParam->getValueAtTime(t, scenePath);
    uvModeParam->getValueAtTime(t, uvMode);
    geometryIndexParam->getValueAtTime(t, geometryIndex);
    faceCullingParam->getValueAtTime(t, faceCulling);

    std::unique_ptr<OFX::Image> uvTexture;
    if (uvMode == 2 && uvTextureClip && uvTextureClip->isConnected()) {
        uvTexture.reset(uvTextureClip->fetchImage(t));
        processor.uvTextureImage = uvTexture.get();
    }

    processor.setDstImg(output.get());
    processor.srcImage = source.get();
    processor.setGPURenderArgs(args);
    processor.setRenderWindow(args.renderWindow);
    processor.enableProjection = enableProjection;
    processor.modelScale = modelScale;
    processor.modelOffset = modelOffset;
    processor.fovDegrees = static_cast<float>(fov);
    processor.faceCulling = faceCulling;
    processor.uvMode = uvMode;
    processor.geometryIndex = geometryIndex;
    // The fallback eye sits at the instance's fixed depth; posZ takes no part in the render.
    processor.cameraPosition = Vec3{static_cast<float>(posX), static_cast<float>(posY), fallbackCameraZ};

    processor.gpuEnable = gpuEnableParam ? gpuEnableParam->getValueAtTime(t) : true;

    double filmOffsetH = 0.0, filmOffsetV = 0.0, frameOffset = 0.0;
    filmOffsetHParam->getValueAtTime(t, filmOffsetH);
    filmOffsetVParam->getValueAtTime(t, filmOffsetV);
    frameOffsetParam->getValueAtTime(t, frameOffset);
    processor.filmOffsetH = static_cast<float>(filmOffsetH);
    processor.filmOffsetV = static_cast<float>(filmOffsetV);
    double rate = getFrameRate();
    bool rateOverride = false;
    frameRateOverrideParam->getValueAtTime(t, rateOverride);
    if (rateOverride) {
        int index = 1;
        frameRateParam->getValueAtTime(t, index);
        rate = frameRateForChoice(index);
    }

    if (scenePath.empty()) {
        processor.mesh.loaded = false;
    } else {
        const double sceneTime = sceneTimeSeconds(t, frameOffset, rate);
        SceneCamera camera;  // the default camera: what a loader that finds none leaves
        bool cameraFound = false;
        {
            std::lock_guard<std::mutex> lock(g_sceneFileMutex);
            if (isFbxScenePath(scenePath)) {
                // The file is read once for both: the mesh, then the camera.
                cameraFound = loadFbxMeshAndCamera(scenePath, processor.mesh, camera, sceneTime, geometryIndex);
            } else {
                cameraFound = loadAlembicMeshAndCamera(scenePath, processor.mesh, camera, sceneTime, geometryIndex);
            }
        }
        if (cameraFound) {
            processor.useSceneCamera(camera);
        } else {
            processor.cameraMissing = true;
            processor.hasCameraTransform = false;
            processor.isQuillon = false;
        }
    }

    processor.process();

    if (!args.isEnabledOpenCLRender && !args.isEnabledCudaRender && !args.isEnabledMetalRender &&
        processor.cameraMissing)
        drawNoCameraMessage(*output, args.renderWindow);
}

// The effect: its plug-in factory, its instance and the render set-up.
#pragma once

#include <mutex>
#include <string>

#include "SceneTypes.h"
#include "ofxsImageEffect.h"

class CameraProjectionBase;

// Serialises every scene-file read of the process: the file libraries are not used from two
// renders at once.
extern std::mutex g_sceneFileMutex;

// The rate of a frameRate choice index; 24 outside the table.
double frameRateForChoice(int index);
// Scene time in seconds of host time t: (t + frameOffset) / rate, where a rate of 0 or below means 24.
double sceneTimeSeconds(double time, double frameOffset, double rate);

class BasicExamplePluginFactory : public OFX::PluginFactoryHelper<BasicExamplePluginFactory> {
public:
    BasicExamplePluginFactory(const std::string& id, unsigned int major, unsigned int minor)
        : OFX::PluginFactoryHelper<BasicExamplePluginFactory>(id, major, minor)
    {
    }
    void load() override;
    void unload() override;
    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;
};

class BasicPlugin : public OFX::ImageEffect {
public:
    explicit BasicPlugin(OfxImageEffectHandle handle);
    ~BasicPlugin() override;

    void purgeCaches() override;
    void render(const OFX::RenderArguments& args) override;
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) override;
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args, OfxRectD& rod) override;
    void getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois) override;
    void changedClip(const OFX::InstanceChangedArgs& args, const std::string& clipName) override;
    void getClipPreferences(OFX::ClipPreferencesSetter& prefs) override;

    // Fetches the images, reads the parameters at the render time, loads the scene and runs the processor.
    void setupAndProcess(CameraProjectionBase& processor, const OFX::RenderArguments& args);

private:
    // Borrowed from the base, which owns them.
    OFX::Clip* outputClip = nullptr;
    OFX::Clip* sourceClip = nullptr;
    OFX::Clip* matteClip = nullptr;
    OFX::Clip* uvTextureClip = nullptr;
    OFX::BooleanParam* enableProjectionParam = nullptr;
    OFX::DoubleParam* fovParam = nullptr;
    OFX::DoubleParam* posXParam = nullptr;
    OFX::DoubleParam* posYParam = nullptr;
    OFX::DoubleParam* posZParam = nullptr;
    OFX::StringParam* alembicFileParam = nullptr;
    OFX::IntParam* geometryIndexParam = nullptr;
    OFX::ChoiceParam* uvModeParam = nullptr;
    OFX::ChoiceParam* faceCullingParam = nullptr;
    OFX::DoubleParam* frameOffsetParam = nullptr;
    OFX::DoubleParam* filmOffsetHParam = nullptr;
    OFX::DoubleParam* filmOffsetVParam = nullptr;
    OFX::BooleanParam* frameRateOverrideParam = nullptr;
    OFX::ChoiceParam* frameRateParam = nullptr;
    OFX::BooleanParam* gpuEnableParam = nullptr;  // null when the host does not hand it out: GPU use on
    Vec3 modelScale{1.0f, 1.0f, 1.0f};
    Vec3 modelOffset{0.0f, 0.0f, 0.0f};
    float fallbackCameraZ = -1000.0f;
};

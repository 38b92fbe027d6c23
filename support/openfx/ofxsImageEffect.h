// The image-effect side of our C++ layer: images, clips, descriptors, the effect instance base,
// the action arguments and the plug-in factory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxsCore.h"
#include "ofxsParam.h"

namespace OFX {

class ImageEffect;
class OverlayInteract;
class EffectOverlayDescriptor;

// ---------------------------------------------------------------- images

// A block of pixels: from the host (released when the object is destroyed) or over memory the
// caller owns. Rows go upward with y; row bytes may be negative or padded.
class Image {
public:
    // Wraps an image the host handed out by clipGetImage; the destructor releases it.
    explicit Image(OfxPropertySetHandle imageProps);
    // Wraps caller-owned memory: data points at pixel (bounds.x1, bounds.y1). Nothing is released.
    Image(void* data, const OfxRectI& bounds, int rowBytes, BitDepthEnum depth, PixelComponentEnum components);
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Address of pixel (x, y), or null when the pixel lies outside the bounds.
    void* getPixelAddress(int x, int y) const
    {
        if (x < _bounds.x1 || x >= _bounds.x2 || y < _bounds.y1 || y >= _bounds.y2 || !_data)
            return nullptr;
        return static_cast<char*>(_data) + static_cast<std::ptrdiff_t>(y - _bounds.y1) * _rowBytes +
               static_cast<std::ptrdiff_t>(x - _bounds.x1) * _pixelBytes;
    }
    void* getPixelData() const { return _data; }
    const OfxRectI& getBounds() const { return _bounds; }
    const OfxRectI& getRegionOfDefinition() const { return _rod; }
    int getRowBytes() const { return _rowBytes; }
    BitDepthEnum getPixelDepth() const { return _depth; }
    PixelComponentEnum getPixelComponents() const { return _components; }
    int getPixelComponentCount() const { return _nComponents; }
    int getPixelBytes() const { return _pixelBytes; }
    PreMultiplicationEnum getPreMultiplication() const { return _premult; }
    OfxPointD getRenderScale() const { return _renderScale; }
    double getPixelAspectRatio() const { return _par; }
    FieldEnum getField() const { return _field; }
    const std::string& getUniqueIdentifier() const { return _uniqueId; }
    OfxPropertySetHandle getPropertySetHandle() const { return _props.propSetHandle(); }

private:
    void computeLayout();
    PropertySet _props;  // null for caller-owned memory
    void* _data = nullptr;
    OfxRectI _bounds{0, 0, 0, 0};
    OfxRectI _rod{0, 0, 0, 0};
    int _rowBytes = 0;
    BitDepthEnum _depth = eBitDepthNone;
    PixelComponentEnum _components = ePixelComponentNone;
    int _nComponents = 0;
    int _pixelBytes = 0;
    PreMultiplicationEnum _premult = eImageOpaque;
    OfxPointD _renderScale{1.0, 1.0};
    double _par = 1.0;
    FieldEnum _field = eFieldNone;
    std::string _uniqueId;
};

// ---------------------------------------------------------------- clips

class ClipDescriptor {
public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props);
    const std::string& getName() const { return _name; }
    PropertySet& getPropertySet() { return _props; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void addSupportedComponent(PixelComponentEnum comp);
    void setTemporalClipAccess(bool v);
    void setSupportsTiles(bool v);
    void setIsMask(bool v);
    void setOptional(bool v);

private:
    std::string _name;
    PropertySet _props;
    int _nComponents = 0;
};

class Clip {
public:
    Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props);
    const std::string& name() const { return _name; }
    OfxImageClipHandle getHandle() const { return _handle; }
    PropertySet& getPropertySet() { return _props; }

    bool isConnected() const;
    BitDepthEnum getPixelDepth() const;
    PixelComponentEnum getPixelComponents() const;
    // The components of what is connected, before the host maps them to the clip's preferences.
    PixelComponentEnum getUnmappedPixelComponents() const;
    double getFrameRate() const;
    OfxRectD getRegionOfDefinition(double t) const;
    // The clip's image at time t, owned by the caller (deleting it releases it to the host);
    // null when the host has none (kOfxStatFailed). Other failures throw Exception::Suite.
    Image* fetchImage(double t) const;
    Image* fetchImage(double t, const OfxRectD& bounds) const;

private:
    ImageEffect* _effect;
    std::string _name;
    OfxImageClipHandle _handle;
    PropertySet _props;
};

// ---------------------------------------------------------------- action arguments

struct RenderArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
    FieldEnum fieldToRender = eFieldNone;
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool renderQualityDraft = false;
    bool isEnabledOpenGLRender = false;
    bool isEnabledOpenCLRender = false;
    bool isEnabledCudaRender = false;
    bool isEnabledMetalRender = false;
    void* pOpenCLCmdQ = nullptr;
    void* pCudaStream = nullptr;
    void* pMetalCmdQ = nullptr;
};

struct IsIdentityArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
    FieldEnum fieldToRender = eFieldNone;
};

struct RegionOfDefinitionArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

struct RegionsOfInterestArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectD regionOfInterest{0, 0, 0, 0};
};

class RegionOfInterestSetter {
public:
    virtual ~RegionOfInterestSetter() = default;
    virtual void setRegionOfInterest(const Clip& clip, const OfxRectD& roi) = 0;
};

// The clip-preferences action's out arguments: how the effect wants its clips' images.
class ClipPreferencesSetter {
public:
    explicit ClipPreferencesSetter(PropertySet& out) : _out(out) {}
    // The components the host is to hand the clip's images in (converting an input's own), or, for the
    // output clip, the components of the images the effect renders. One the clip supports.
    void setClipComponents(const Clip& clip, PixelComponentEnum comps);
    bool anySet() const { return _anySet; }

private:
    PropertySet& _out;
    bool _anySet = false;
};

struct InstanceChangedArgs {
    std::string reason;  // kOfxChangeUserEdited / kOfxChangePluginEdited / kOfxChangeTime
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

struct BeginSequenceRenderArguments {
    OfxRangeD frameRange{0, 0};
    double frameStep = 1.0;
    bool isInteractive = false;
    OfxPointD renderScale{1.0, 1.0};
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool isEnabledOpenCLRender = false;
    bool isEnabledCudaRender = false;
    bool isEnabledMetalRender = false;
    void* pOpenCLCmdQ = nullptr;
    void* pCudaStream = nullptr;
    void* pMetalCmdQ = nullptr;
};

using EndSequenceRenderArguments = BeginSequenceRenderArguments;

// ---------------------------------------------------------------- descriptors

class ImageEffectDescriptor : public ParamSetDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    ~ImageEffectDescriptor() override;

    OfxImageEffectHandle getHandle() const { return _handle; }
    PropertySet& getPropertySet() { return _props; }

    void setLabel(const std::string& label);
    void setShortLabel(const std::string& label);
    void setLongLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setPluginDescription(const std::string& description);
    void setPluginGrouping(const std::string& grouping);
    void addSupportedContext(ContextEnum context);
    void addSupportedBitDepth(BitDepthEnum depth);
    void setSingleInstance(bool v);
    void setHostFrameThreading(bool v);
    void setSupportsMultiResolution(bool v);
    void setSupportsTiles(bool v);
    void setTemporalClipAccess(bool v);
    void setRenderTwiceAlways(bool v);
    void setSupportsMultipleClipPARs(bool v);
    void setSupportsMultipleClipDepths(bool v);
    void setRenderThreadSafety(RenderSafetyEnum v);
    // GPU capabilities are OFX 1.5 properties: a 1.4 host does not know them and the failure
    // to set them is ignored.
    void setSupportsOpenCLRender(bool v);
    void setSupportsCudaRender(bool v);
    void setSupportsCudaStream(bool v);
    void setSupportsMetalRender(bool v);
    // Takes ownership. Handed to the host only when it provides the interact suite.
    void setOverlayInteractDescriptor(EffectOverlayDescriptor* desc);

    ClipDescriptor* defineClip(const std::string& name);

private:
    OfxImageEffectHandle _handle;
    PropertySet _props;
    int _nContexts = 0;
    int _nDepths = 0;
    std::map<std::string, std::unique_ptr<ClipDescriptor>> _clips;
    std::unique_ptr<EffectOverlayDescriptor> _overlay;
};

// ---------------------------------------------------------------- effect instance

class ImageEffect : public ParamSet {
public:
    // A null handle gives a detached effect (for running renderers in-process): no clips, no
    // parameters, abort() false, frame rate 0, context eContextNone.
    explicit ImageEffect(OfxImageEffectHandle handle);
    virtual ~ImageEffect();
    ImageEffect(const ImageEffect&) = delete;
    ImageEffect& operator=(const ImageEffect&) = delete;

    OfxImageEffectHandle getHandle() const { return _handle; }
    PropertySet& getPropertySet() { return _props; }
    ContextEnum getContext() const { return _context; }
    // The host's frame rate; 0 when the host does not report one.
    double getFrameRate() const;
    // Owned by the effect; throws Exception::Suite when the host has no such clip.
    Clip* fetchClip(const std::string& name);
    bool abort() const;
    // Asks the host to redraw every overlay of this effect (no-op without the interact suite).
    void redrawOverlays();
    // Shows text to the user through the host's message suite (no-op without it); the text is shown as given.
    void sendMessage(MessageTypeEnum type, const std::string& id, const std::string& text);

    // Actions. The defaults are the host's defaults.
    virtual void purgeCaches() {}
    virtual void syncPrivateData() {}
    virtual void beginSequenceRender(const BeginSequenceRenderArguments&) {}
    virtual void endSequenceRender(const EndSequenceRenderArguments&) {}
    virtual void render(const RenderArguments& args);
    // True: the host passes identityClip at identityTime through instead of rendering.
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip, double& identityTime);
    // True when rod was set.
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod);
    virtual void getRegionsOfInterest(const RegionsOfInterestArguments& args, RegionOfInterestSetter& rois);
    // Sets nothing by default: every clip keeps the host's choice.
    virtual void getClipPreferences(ClipPreferencesSetter& prefs) {}
    virtual void beginEdit() {}
    virtual void endEdit() {}
    virtual void beginChanged(const std::string& reason) {}
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName) {}
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName) {}
    virtual void endChanged(const std::string& reason) {}
    // True when range was set (general context only).
    virtual bool getTimeDomain(OfxRangeD& range) { return false; }

    // Bookkeeping of the overlays that belong to this effect (called by OverlayInteract).
    void addOverlayInteract(OverlayInteract* interact);
    void removeOverlayInteract(OverlayInteract* interact);

private:
    OfxImageEffectHandle _handle;
    PropertySet _props;
    ContextEnum _context = eContextNone;
    std::mutex _clipsMutex;
    std::map<std::string, std::unique_ptr<Clip>> _clips;
    std::mutex _overlaysMutex;
    std::vector<OverlayInteract*> _overlays;
};

// ---------------------------------------------------------------- plug-in factory

class PluginFactory {
public:
    virtual ~PluginFactory() = default;
    virtual void load() {}
    virtual void unload() {}
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    virtual const std::string& getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() const = 0;
};

namespace Private {
// The action dispatcher behind every factory's main entry; never throws.
// Null action or a known action on a null/unknown handle -> kOfxStatErrBadHandle (null action:
// kOfxStatErrValue); unknown action strings -> kOfxStatReplyDefault (not trapped, as OFX asks).
OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs, PluginFactory& factory) noexcept;
// The live instance behind an effect handle, or null (unknown handle, destroyed instance).
ImageEffect* retrieveImageEffect(const void* handle);
} // namespace Private

template <class FACTORY>
class PluginFactoryHelper : public PluginFactory {
public:
    PluginFactoryHelper(const std::string& id, unsigned int major, unsigned int minor)
        : _id(id), _uid(id), _major(major), _minor(minor)
    {
        s_factory = this;
    }
    const std::string& getID() const override { return _id; }
    const std::string& getUID() const override { return _uid; }
    unsigned int getMajorVersion() const override { return _major; }
    unsigned int getMinorVersion() const override { return _minor; }
    OfxPluginEntryPoint* getMainEntry() const override { return &mainEntry; }

private:
    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                               OfxPropertySetHandle outArgs)
    {
        if (!s_factory)
            return kOfxStatErrFatal;
        return Private::mainEntry(action, handle, inArgs, outArgs, *s_factory);
    }
    std::string _id;
    std::string _uid;
    unsigned int _major;
    unsigned int _minor;
    static inline PluginFactory* s_factory = nullptr;
};

typedef std::vector<PluginFactory*> PluginFactoryArray;

namespace Plugin {
// Written by the effect: appends its factories. Called once when the host first asks for them.
void getPluginIDs(PluginFactoryArray& ids);
} // namespace Plugin

} // namespace OFX

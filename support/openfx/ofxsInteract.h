// Overlay interacts: the effect's drawing and pen handling in the host's viewer.
#pragma once

#include <string>

#include "ofxsCore.h"

namespace OFX {

class ImageEffect;

struct DrawArgs {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxPointD pixelScale{1.0, 1.0};       // canonical size of one screen pixel
    OfxRGBColourD backgroundColour{0, 0, 0};
};

struct PenArgs {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxPointD pixelScale{1.0, 1.0};
    OfxRGBColourD backgroundColour{0, 0, 0};
    OfxPointD penPosition{0.0, 0.0};      // canonical
    OfxPointI penViewportPosition{0, 0};  // viewport pixels, 0,0 bottom-left
    double penPressure = 0.0;
};

struct KeyArgs {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    int keySymbol = 0;
    std::string keyString;
};

struct FocusArgs {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxPointD pixelScale{1.0, 1.0};
    OfxRGBColourD backgroundColour{0, 0, 0};
};

// Base of an interact instance: keeps the host handle and its property set.
class Interact {
public:
    explicit Interact(OfxInteractHandle handle);
    virtual ~Interact();
    Interact(const Interact&) = delete;
    Interact& operator=(const Interact&) = delete;

    OfxInteractHandle getHandle() const { return _handle; }
    PropertySet& getPropertySet() { return _props; }
    void requestRedraw() const;
    void swapBuffers() const;

    // Return true when the event was taken.
    virtual bool draw(const DrawArgs& args) { return false; }
    virtual bool penMotion(const PenArgs& args) { return false; }
    virtual bool penDown(const PenArgs& args) { return false; }
    virtual bool penUp(const PenArgs& args) { return false; }
    virtual bool keyDown(const KeyArgs& args) { return false; }
    virtual bool keyUp(const KeyArgs& args) { return false; }
    virtual bool keyRepeat(const KeyArgs& args) { return false; }
    virtual void gainFocus(const FocusArgs& args) {}
    virtual void loseFocus(const FocusArgs& args) {}

protected:
    OfxInteractHandle _handle;
    PropertySet _props;
};

// An interact drawn over the effect's output in the viewer.
class OverlayInteract : public Interact {
public:
    OverlayInteract(OfxInteractHandle handle, ImageEffect* effect);
    ~OverlayInteract() override;
    // Null once the effect has been destroyed before its overlay.
    ImageEffect* getEffect() const { return _effect; }

protected:
    friend class ImageEffect;
    ImageEffect* _effect;
};

// Describes an overlay to the host and creates its instances.
class EffectOverlayDescriptor {
public:
    virtual ~EffectOverlayDescriptor() = default;
    virtual OverlayInteract* createInstance(OfxInteractHandle handle, ImageEffect* effect) = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
    virtual void describe() {}
};

namespace Private {
// The interact action dispatcher; never throws. Unknown actions -> kOfxStatReplyDefault.
OfxStatus interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs, EffectOverlayDescriptor& desc) noexcept;
} // namespace Private

template <class DESC, class INSTANCE>
class DefaultEffectOverlayDescriptor : public EffectOverlayDescriptor {
public:
    OverlayInteract* createInstance(OfxInteractHandle handle, ImageEffect* effect) override
    {
        return new INSTANCE(handle, effect);
    }
    OfxPluginEntryPoint* getMainEntry() override { return &overlayMain; }

private:
    static OfxStatus overlayMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                 OfxPropertySetHandle outArgs)
    {
        static DESC desc;
        return Private::interactMainEntry(action, handle, inArgs, outArgs, desc);
    }
};

} // namespace OFX

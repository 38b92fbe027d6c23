/*
 * Connects the host's overlay interact actions to C++ overlay objects. Interact wraps a host
 * interact handle and its property set, and OverlayInteract also registers itself with its
 * ImageEffect for as long as it lives. interactMainEntry handles every action. Create-instance
 * builds an object through the descriptor and stores its pointer both in the interact's
 * instance-data property and in a registry guarded by a mutex. Later actions read that pointer
 * back and use it only while the registry still holds it, and destroy-instance removes it from
 * both places before deleting it. Draw, pen, key and focus actions unpack their arguments into the
 * argument structs and turn the handler's bool into OK or reply-default.
 */
#include "ofxsInteract.h"

#include <mutex>
#include <set>

#include "ofxsImageEffect.h"

namespace OFX {

Interact::Interact(OfxInteractHandle handle) : _handle(handle)
{
    // The constructor throws instead of building an interact without a property set, so
    // getPropertySet always refers to a host set.
    if (!Private::gInteractSuite)
        throw Exception::HostInadequate("no interact suite");
    OfxPropertySetHandle props = nullptr;
    OfxStatus st = Private::gInteractSuite->interactGetPropertySet(handle, &props);
    // When the host returns OK but a null set, the status reported becomes bad-handle, so the
    // exception never carries kOfxStatOK.
    if (st != kOfxStatOK || !props)
        throw Exception::Suite(st != kOfxStatOK ? st : kOfxStatErrBadHandle, "interact has no properties");
    _props.propSetHandle(props);
}

Interact::~Interact() = default;

void Interact::requestRedraw() const
{
    // Without a suite or a handle, the redraw request quietly does nothing.
    if (Private::gInteractSuite && _handle)
        Private::gInteractSuite->interactRedraw(_handle);
}

void Interact::swapBuffers() const
{
    if (Private::gInteractSuite && _handle)
        Private::gInteractSuite->interactSwapBuffers(_handle);
}

OverlayInteract::OverlayInteract(OfxInteractHandle handle, ImageEffect* effect) : Interact(handle), _effect(effect)
{
    // Registration here pairs with removal in the destructor, and a null effect skips both.
    if (_effect)
        _effect->addOverlayInteract(this);
}

OverlayInteract::~OverlayInteract()
{
    if (_effect)
        _effect->removeOverlayInteract(this);
}

namespace Private {

namespace {

// Holds every instance created by interactMainEntry and not yet destroyed, and is only touched
// under s_interactsMutex.
std::mutex s_interactsMutex;
// The set lets retrieveInteract reject an instance-data pointer that is not a live instance, for
// example after destroy-instance cleared it.
std::set<OverlayInteract*> s_interacts;

PropertySet interactProps(const void* handle)
{
    OfxPropertySetHandle props = nullptr;
    OfxStatus st = gInteractSuite->interactGetPropertySet(static_cast<OfxInteractHandle>(const_cast<void*>(handle)),
                                                          &props);
    if (st != kOfxStatOK || !props)
        throw Exception::Suite(kOfxStatErrBadHandle, "the host has no properties for this interact handle");
    return PropertySet(props);
}

OfxPointD readPoint(const PropertySet& p, const char* name)
{
    return OfxPointD{p.propGetDouble(name, 0), p.propGetDouble(name, 1)};
}

OfxPointD readRenderScale(const PropertySet& in)
{
    if (!in.propExists(kOfxImageEffectPropRenderScale))
        return OfxPointD{1.0, 1.0};
    return readPoint(in, kOfxImageEffectPropRenderScale);
}

// The pixel scale travels in the action's arguments; older hosts keep it on the interact.
OfxPointD readPixelScale(const PropertySet& in, const PropertySet& interact)
{
    // The action's own arguments win, and the interact's property set is read only when they lack
    // the property.
    if (in.propExists(kOfxInteractPropPixelScale))
        return readPoint(in, kOfxInteractPropPixelScale);
    return readPoint(interact, kOfxInteractPropPixelScale);
}

OfxRGBColourD readBackground(const PropertySet& in)
{
    // A missing background property leaves black.
    OfxRGBColourD c{0, 0, 0};
    if (in.propExists(kOfxInteractPropBackgroundColour)) {
        c.r = in.propGetDouble(kOfxInteractPropBackgroundColour, 0, false);
        c.g = in.propGetDouble(kOfxInteractPropBackgroundColour, 1, false);
        c.b = in.propGetDouble(kOfxInteractPropBackgroundColour, 2, false);
    }
    return c;
}

OverlayInteract* retrieveInteract(const void* handle)
{
    if (!handle)
        return nullptr;
    // Only the set lookup below runs under the lock, not the property read.
    void* data = interactProps(handle).propGetPointer(kOfxPropInstanceData, 0, false);
    std::lock_guard<std::mutex> lock(s_interactsMutex);
    auto it = s_interacts.find(static_cast<OverlayInteract*>(data));
    // A pointer that is not registered gives nullptr, which the dispatcher reports as bad-handle.
    return it == s_interacts.end() ? nullptr : *it;
}

} // namespace

OfxStatus interactMainEntry(const char* actionPtr, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs, EffectOverlayDescriptor& desc) noexcept
{
    // Checked before building the std::string, which must not be built from a null pointer.
    if (!actionPtr)
        return kOfxStatErrValue;
    // All three suites are required for every action, describe included.
    if (!gInteractSuite || !gPropSuite || !gEffectSuite)
        return kOfxStatErrMissingHostFeature;
    try {
        const std::string action(actionPtr);
        // The handle is checked even for describe, which does not use it.
        if (!handle)
            return kOfxStatErrBadHandle;
        if (action == kOfxActionDescribe) {
            desc.describe();
            return kOfxStatOK;
        }
        if (action == kOfxActionCreateInstance) {
            PropertySet props = interactProps(handle);
            // createInstance is only ever called with an effect found from the interact's
            // effect-instance property.
            ImageEffect* effect = retrieveImageEffect(props.propGetPointer(kOfxPropEffectInstance));
            if (!effect)
                return kOfxStatErrBadHandle;
            // The unique_ptr owns the instance until it is in the registry, so if propSetPointer
            // throws, the instance is deleted and its destructor unregisters it from the effect.
            std::unique_ptr<OverlayInteract> interact(
                desc.createInstance(static_cast<OfxInteractHandle>(const_cast<void*>(handle)), effect));
            if (!interact)
                return kOfxStatFailed;
            props.propSetPointer(kOfxPropInstanceData, interact.get());
            std::lock_guard<std::mutex> lock(s_interactsMutex);
            s_interacts.insert(interact.release());
            return kOfxStatOK;
        }
        // Describe and create-instance were handled above. Any action not in this list returns
        // reply-default without looking up an instance.
        static const char* const known[] = {
            kOfxActionDestroyInstance, kOfxInteractActionDraw, kOfxInteractActionPenMotion,
            kOfxInteractActionPenDown, kOfxInteractActionPenUp, kOfxInteractActionKeyDown,
            kOfxInteractActionKeyUp, kOfxInteractActionKeyRepeat, kOfxInteractActionGainFocus,
            kOfxInteractActionLoseFocus,
        };
        bool isKnown = false;
        for (const char* k : known)
            isKnown = isKnown || action == k;
        if (!isKnown)
            return kOfxStatReplyDefault;
        OverlayInteract* interact = retrieveInteract(handle);
        if (!interact)
            return kOfxStatErrBadHandle;
        // The instance is taken out of the registry under the lock and its instance data is
        // cleared before the delete, so later lookups on this handle find nothing.
        if (action == kOfxActionDestroyInstance) {
            {
                std::lock_guard<std::mutex> lock(s_interactsMutex);
                s_interacts.erase(interact);
            }
            interactProps(handle).propSetPointer(kOfxPropInstanceData, nullptr, 0, false);
            delete interact;
            return kOfxStatOK;
        }
        // Only the actions after destroy need the input arguments.
        PropertySet in(inArgs);
        if (action == kOfxInteractActionDraw) {
            DrawArgs a;
            a.time = in.propGetDouble(kOfxPropTime);
            a.renderScale = readRenderScale(in);
            // The interact's own property set is the fallback source for the pixel scale.
            a.pixelScale = readPixelScale(in, interact->getPropertySet());
            a.backgroundColour = readBackground(in);
            return interact->draw(a) ? kOfxStatOK : kOfxStatReplyDefault;
        }
        if (action == kOfxInteractActionPenMotion || action == kOfxInteractActionPenDown ||
            action == kOfxInteractActionPenUp) {
            PenArgs a;
            a.time = in.propGetDouble(kOfxPropTime);
            a.renderScale = readRenderScale(in);
            a.pixelScale = readPixelScale(in, interact->getPropertySet());
            a.backgroundColour = readBackground(in);
            a.penPosition = readPoint(in, kOfxInteractPropPenPosition);
            // If the viewport position is absent it stays at 0,0.
            if (in.propExists(kOfxInteractPropPenViewportPosition)) {
                a.penViewportPosition.x = in.propGetInt(kOfxInteractPropPenViewportPosition, 0, false);
                a.penViewportPosition.y = in.propGetInt(kOfxInteractPropPenViewportPosition, 1, false);
            }
            a.penPressure = in.propGetDouble(kOfxInteractPropPenPressure, 0, false);
            bool taken = false;
            if (action == kOfxInteractActionPenMotion)
                taken = interact->penMotion(a);
            else if (action == kOfxInteractActionPenDown)
                taken = interact->penDown(a);
            else
                taken = interact->penUp(a);
            return taken ? kOfxStatOK : kOfxStatReplyDefault;
        }
        if (action == kOfxInteractActionKeyDown || action == kOfxInteractActionKeyUp ||
            action == kOfxInteractActionKeyRepeat) {
            KeyArgs a;
            a.time = in.propGetDouble(kOfxPropTime);
            a.renderScale = readRenderScale(in);
            // Key actions read no pixel scale or background colour, so KeyArgs has neither.
            a.keySymbol = in.propGetInt(kOfxPropKeySym);
            a.keyString = in.propGetString(kOfxPropKeyString, 0, false);
            bool taken = false;
            if (action == kOfxInteractActionKeyDown)
                taken = interact->keyDown(a);
            else if (action == kOfxInteractActionKeyUp)
                taken = interact->keyUp(a);
            else
                taken = interact->keyRepeat(a);
            return taken ? kOfxStatOK : kOfxStatReplyDefault;
        }
        // Focus changes.
        FocusArgs a;
        // Only gain-focus and lose-focus reach here, since the list check and every earlier branch
        // have already returned for the other actions.
        a.time = in.propGetDouble(kOfxPropTime);
        a.renderScale = readRenderScale(in);
        a.pixelScale = readPixelScale(in, interact->getPropertySet());
        a.backgroundColour = readBackground(in);
        if (action == kOfxInteractActionGainFocus)
            interact->gainFocus(a);
        else
            interact->loseFocus(a);
        // Focus handlers return nothing, so focus actions always report OK.
        return kOfxStatOK;
    } catch (...) {
        // Exceptions from lookups, property reads or the handlers become a status here, so none
        // leaves this noexcept entry point.
        return mapCurrentExceptionToStatus();
    }
}

} // namespace Private

} // namespace OFX

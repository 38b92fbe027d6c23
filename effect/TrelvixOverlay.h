// The viewer overlay: a square handle, 40 x 40 screen pixels, that lights up under the pen and can be
// dragged. Its place lives only in the interact; it changes nothing in the render.
#pragma once

#include "ofxsInteract.h"

class BasicInteract : public OFX::OverlayInteract {
public:
    enum State { eInactive = 0, ePoised = 1, ePicked = 2 };

    BasicInteract(OfxInteractHandle handle, OFX::ImageEffect* effect);

    bool draw(const OFX::DrawArgs& args) override;
    bool penMotion(const OFX::PenArgs& args) override;
    bool penDown(const OFX::PenArgs& args) override;
    bool penUp(const OFX::PenArgs& args) override;

    OfxPointD getPosition() const { return position; }
    int getState() const { return state; }

private:
    bool isOver(const OfxPointD& pen, const OfxPointD& pixelScale) const;
    void requestOverlayRedraw();

    OfxPointD position{0.0, 0.0};  // centre, canonical coordinates
    int state = eInactive;
};

class BasicExampleOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<BasicExampleOverlayDescriptor, BasicInteract> {
};

/*
 * Draws the overlay's square handle with OpenGL and moves it through three states. It is inactive
 * away from the pen, poised while the pen is inside the square, and picked while being dragged.
 * Each pen event updates the state or position, asks the effect to redraw its overlays when
 * something changed, and reports whether the interact used the event.
 */
#include "TrelvixOverlay.h"

#include <GL/gl.h>

#include <cmath>

#include "ofxsImageEffect.h"

namespace {
// Half the handle's side in screen pixels.
constexpr double kHandleHalfSizePixels = 20.0;
// Fill grey indexed by state: black when inactive, mid grey when poised, white when picked. The
// outline uses 1 minus this grey.
constexpr float kGreyByState[] = {0.0f, 0.5f, 1.0f};

// Half-sizes in canonical units, kept as the float the drawing uses.
float halfSize(double pixelScale) { return static_cast<float>(kHandleHalfSizePixels * pixelScale); }
} // namespace

BasicInteract::BasicInteract(OfxInteractHandle handle, OFX::ImageEffect* effect) : OFX::OverlayInteract(handle, effect)
{
}

void BasicInteract::requestOverlayRedraw()
{
    if (_effect)
        _effect->redrawOverlays();
}

bool BasicInteract::isOver(const OfxPointD& pen, const OfxPointD& pixelScale) const
{
    const double hx = halfSize(pixelScale.x);
    const double hy = halfSize(pixelScale.y);
    // The test is strict. At a pixel scale of 1 the half-size is 20, so a pen 19.9 units
    // off-centre is over the handle and one 20 units off is not.
    return std::fabs(pen.x - position.x) < hx && std::fabs(pen.y - position.y) < hy;
}

bool BasicInteract::draw(const OFX::DrawArgs& args)
{
    const float g = kGreyByState[state];
    const float hx = halfSize(args.pixelScale.x);
    const float hy = halfSize(args.pixelScale.y);

    // The square about the handle's centre: filled in the state's grey, then outlined in its opposite.
    auto square = [&](GLenum mode, float grey) {
        glPushMatrix();
        glColor3f(grey, grey, grey);
        glTranslated(position.x, position.y, 0);
        glBegin(mode);
        glVertex2f(-hx, -hy);
        glVertex2f(-hx, hy);
        glVertex2f(hx, hy);
        glVertex2f(hx, -hy);
        glEnd();
        glPopMatrix();
    };
    square(GL_POLYGON, g);
    square(GL_LINE_LOOP, 1.0f - g);
    return true;
}

bool BasicInteract::penMotion(const OFX::PenArgs& args)
{
    if (state != ePicked) {
        const int next = isOver(args.penPosition, args.pixelScale) ? ePoised : eInactive;
        if (next != state) {
            state = next;
            requestOverlayRedraw();
        }
    } else {
        // While picked, the handle's centre follows the pen exactly, and every motion triggers a
        // redraw.
        position = args.penPosition;
        requestOverlayRedraw();
    }
    return state != eInactive;
}

bool BasicInteract::penDown(const OFX::PenArgs& args)
{
    // Running penMotion first sets the poised state from the press position itself, so a press
    // with no motion before it can still pick the handle.
    penMotion(args);
    if (state == ePoised) {
        position = args.penPosition;
        state = ePicked;
        requestOverlayRedraw();
    }
    return state == ePicked;
}

bool BasicInteract::penUp(const OFX::PenArgs& args)
{
    if (state != ePicked)
        return false;
    // The state drops to poised before penMotion, so penMotion re-tests hover rather than treating
    // the release as a drag.
    state = ePoised;
    penMotion(args);
    requestOverlayRedraw();
    return true;
}

// The test host as a tiling host: the render window cut into horizontal tiles when the effect allows it,
// every input image cut to exactly the region of interest the effect asks for, and every output image
// exactly the window of its action. Hosts that render this way exist; an effect must give them the same
// picture as a host that renders whole frames on whole images.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "OfxTestHost.h"

namespace ofxtest {

namespace {

bool ok(OfxStatus s) { return s == kOfxStatOK || s == kOfxStatReplyDefault; }

// a ∩ b; an empty result keeps a's corner, so it never turns inside out.
OfxRectI intersect(const OfxRectI& a, const OfxRectI& b) {
    OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
    if (r.x2 <= r.x1 || r.y2 <= r.y1) return {a.x1, a.y1, a.x1, a.y1};
    return r;
}

// Canonical coordinates of a pixel rectangle at a render scale, and back (rounded out to whole pixels).
OfxRectD toCanonical(const OfxRectI& r, OfxPointD s) {
    const double sx = s.x > 0 ? s.x : 1, sy = s.y > 0 ? s.y : 1;
    return {r.x1 / sx, r.y1 / sy, r.x2 / sx, r.y2 / sy};
}
OfxRectI toPixels(const OfxRectD& r, OfxPointD s) {
    const double sx = s.x > 0 ? s.x : 1, sy = s.y > 0 ? s.y : 1;
    return {static_cast<int>(std::floor(r.x1 * sx)), static_cast<int>(std::floor(r.y1 * sy)),
            static_cast<int>(std::ceil(r.x2 * sx)), static_cast<int>(std::ceil(r.y2 * sy))};
}

// Copies the pixels of `from` that lie in r and in both images.
void copyPixels(const ImageBuffer& from, ImageBuffer& to, const OfxRectI& r) {
    const OfxRectI c = intersect(intersect(r, from.bounds()), to.bounds());
    const size_t bytes = static_cast<size_t>(c.x2 - c.x1) * from.bytesPerPixel();
    if (bytes == 0 || from.bytesPerPixel() != to.bytesPerPixel()) return;
    for (int y = c.y1; y < c.y2; ++y) std::memcpy(to.pixel(c.x1, y), from.pixel(c.x1, y), bytes);
}

// An image of the given bounds holding from's pixels where from has them (zeros elsewhere), reporting
// from's region of definition.
std::shared_ptr<ImageBuffer> imageOver(const ImageBuffer& from, const OfxRectI& bounds) {
    auto img = std::make_shared<ImageBuffer>(bounds, from.depth(), from.components());
    img->setRegionOfDefinition(from.regionOfDefinition());
    copyPixels(from, *img, bounds);
    return img;
}

// The window cut into n horizontal tiles of (nearly) equal height, bottom first.
std::vector<OfxRectI> horizontalTiles(const OfxRectI& w, int n) {
    const int h = w.y2 - w.y1;
    n = std::max(1, std::min(n, h));
    std::vector<OfxRectI> tiles;
    for (int i = 0; i < n; ++i)
        tiles.push_back({w.x1, w.y1 + static_cast<int>(static_cast<long>(h) * i / n), w.x2,
                         w.y1 + static_cast<int>(static_cast<long>(h) * (i + 1) / n)});
    return tiles;
}

}  // namespace

std::vector<RenderAction> Effect::tiledRenderActions() const {
    std::lock_guard<std::mutex> lock(tiledMutex_);
    return tiledActions_;
}

OfxStatus Effect::renderTiled(const RenderRequest& req) {
    std::lock_guard<std::mutex> lock(tiledMutex_);
    tiledActions_.clear();
    const bool tilesAllowed =
        props_.has(kOfxImageEffectPropSupportsTiles) && props_.getInt(kOfxImageEffectPropSupportsTiles) != 0;
    Clip* out = findClip(kOfxImageEffectOutputClipName);
    const std::shared_ptr<ImageBuffer> outImage = out ? out->image() : nullptr;
    OfxRectI window = req.window;
    if (window.x1 == 0 && window.y1 == 0 && window.x2 == 0 && window.y2 == 0 && outImage)
        window = outImage->bounds();
    // Each action is a plain render of its tile.
    RenderRequest plain = req;
    plain.tiles = 1;
    plain.cropInputsToRoI = false;
    plain.outputToWindow = false;
    auto place = [](Clip& c, std::shared_ptr<ImageBuffer> img) {
        std::lock_guard<std::mutex> l(c.mutex_);
        c.actionImage_ = std::move(img);
    };

    OfxStatus st = kOfxStatOK;
    for (const OfxRectI& tile : horizontalTiles(window, tilesAllowed ? req.tiles : 1)) {
        RenderAction action;
        action.window = tile;
        std::vector<Clip*> placed;
        if (req.cropInputsToRoI) {
            std::map<std::string, OfxRectD> rois;
            st = regionsOfInterest(req.time, toCanonical(tile, req.renderScale), &rois, nullptr, nullptr,
                                   req.renderScale);
            if (!ok(st)) break;
            for (auto& c : clips_) {
                if (c->name() == kOfxImageEffectOutputClipName || !c->connected()) continue;
                const std::shared_ptr<ImageBuffer> img = c->image();
                if (!img) continue;
                const auto it = rois.find(c->name());
                const OfxRectI region = it == rois.end() ? tile : toPixels(it->second, req.renderScale);
                auto part = imageOver(*img, intersect(region, img->bounds()));
                action.imageBounds[c->name()] = part->bounds();
                place(*c, std::move(part));
                placed.push_back(c.get());
            }
        }
        std::shared_ptr<ImageBuffer> tileOut;
        if (req.outputToWindow && outImage) {
            tileOut = imageOver(*outImage, tile);
            place(*out, tileOut);
            placed.push_back(out);
        }
        if (outImage) action.imageBounds[kOfxImageEffectOutputClipName] = (tileOut ? tileOut : outImage)->bounds();

        plain.window = tile;
        st = render(plain);

        for (Clip* c : placed) place(*c, nullptr);
        if (tileOut) copyPixels(*tileOut, *outImage, tile);
        tiledActions_.push_back(std::move(action));
        if (!ok(st)) break;
    }
    return st;
}

}  // namespace ofxtest

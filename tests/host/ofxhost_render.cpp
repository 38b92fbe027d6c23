// ofxhost_render: renders one frame of an OFX effect from the command line.
//
//   ofxhost_render --bundle PATH --source IN.png --output OUT.png [options] [name=value ...]
//
// Options: --plugin ID (default: the first plug-in), --context filter|general|paint (default filter),
// --time T (default 0), --window x1,y1,x2,y2 (default: the whole image), --depth byte|short|float (default float),
// --threads N (default: the number of CPUs), --fps F (host frame rate, default 24), --tiles K (render as a tiling
// host: K horizontal tiles when the effect supports tiles, inputs cut to the regions of interest it asks for,
// each output image exactly its tile), --opencl (render on an OpenCL queue of the first platform, images handed
// as buffers; needs --depth float for a GPU render), --clip NAME=IN.png (an image for another input clip, e.g.
// UVTexture or Matte; repeatable), --resize WxH (the source is resampled bilinearly to W x H before the render,
// e.g. to see a small picture in an HD frame), --from-pool-job (the render action is called from a job of the
// host's thread pool, as hosts that render on their worker threads do; the effect's multiThread calls are then
// refused with kOfxStatErrExists).
// Each name=value sets a parameter: numbers, true/false for booleans, an index or an option text for choices.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "OfxTestHost.h"
#include "PngIO.h"
#include "ofxParam.h"

using namespace ofxtest;

namespace {

// Prints an optional reason and the synopsis to stderr. The returned 2 becomes the exit status for
// every argument error, while failures after parsing exit with 1.
int usage(const char* why) {
    if (why) std::fprintf(stderr, "ofxhost_render: %s\n", why);
    std::fprintf(stderr,
                 "usage: ofxhost_render --bundle PATH --source IN.png --output OUT.png [--plugin ID]\n"
                 "       [--context filter|general|paint] [--time T] [--window x1,y1,x2,y2]\n"
                 "       [--depth byte|short|float] [--threads N] [--fps F] [--tiles K] [--opencl]\n"
                 "       [--clip NAME=IN.png ...] [--resize WxH] [--from-pool-job] [name=value ...]\n");
    return 2;
}

// Picks the parse by parameter kind: string parameters take the text as is, booleans accept four
// spellings each way, choices take an option label or an index, and other parameters with
// components take comma-separated numbers. Any exception from the setters or from std::stoi or
// std::stod becomes one message naming the value, the parameter and its type.
bool setParam(Param& p, const std::string& value, std::string* error) {
    const std::string& t = p.type();
    try {
        if (p.isString()) {
            p.setString(value);
        } else if (t == kOfxParamTypeBoolean) {
            if (value == "true" || value == "on" || value == "yes" || value == "1") p.setValue(1);
            else if (value == "false" || value == "off" || value == "no" || value == "0") p.setValue(0);
            else throw std::invalid_argument("not a boolean");
        } else if (t == kOfxParamTypeChoice) {
            // An exact label match wins over an index; e.g. with options {"Low","High"}, the value
            // "High" sets 1.
            const auto options = p.props().getStrings(kOfxParamPropChoiceOption);
            for (size_t i = 0; i < options.size(); ++i)
                if (options[i] == value) {
                    p.setValue(static_cast<double>(i));
                    return true;
                }
            // Otherwise the whole text must be an integer: "2" sets index 2, while "2x" parses 2
            // but leaves used at 1 and is rejected.
            size_t used = 0;
            const int idx = std::stoi(value, &used);
            if (used != value.size()) throw std::invalid_argument("not an option");
            p.setValue(idx);
        } else if (p.componentCount() > 0) {
            // Splits at commas, so "0.5,1" gives {0.5, 1}; an empty value, or an empty part as in
            // "1,,2", makes std::stod throw.
            std::vector<double> v;
            size_t pos = 0;
            while (pos <= value.size()) {
                const size_t comma = value.find(',', pos);
                const std::string part = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                size_t used = 0;
                v.push_back(std::stod(part, &used));
                if (used != part.size()) throw std::invalid_argument("not a number");
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
            p.setValue(v);
        } else {
            throw std::invalid_argument("parameter takes no value");
        }
    } catch (const std::exception& e) {
        *error = "bad value '" + value + "' for " + p.name() + " (" + t + "): " + e.what();
        return false;
    }
    return true;
}

// Bilinear resample of every component, pixel centres mapped onto pixel centres.
std::shared_ptr<ImageBuffer> resized(const ImageBuffer& in, int w, int h) {
    // The output starts at 0,0 whatever the input's origin, and keeps the input's depth and
    // components.
    auto out = std::make_shared<ImageBuffer>(OfxRectI{0, 0, w, h}, in.depth(), in.components());
    const int iw = in.width(), ih = in.height();
    for (int y = 0; y < h; ++y) {
        // Maps the output pixel centre y+0.5 into input space and clamps it to the first and last
        // row. E.g. shrinking 4 rows to 2, y=1 gives 1.5*4/2-0.5 = 2.5, so rows 2 and 3 are
        // blended half and half.
        const float fy = std::min(std::max((y + 0.5f) * ih / h - 0.5f, 0.0f), static_cast<float>(ih - 1));
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, ih - 1);
        const float ty = fy - y0;
        for (int x = 0; x < w; ++x) {
            const float fx = std::min(std::max((x + 0.5f) * iw / w - 0.5f, 0.0f), static_cast<float>(iw - 1));
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, iw - 1);
            const float tx = fx - x0;
            for (int c = 0; c < in.componentCount(); ++c) {
                // Coordinates are taken relative to the input's bounds, so an input that does not
                // start at 0,0 is still read from its first pixel.
                auto at = [&](int px, int py) { return in.get(in.bounds().x1 + px, in.bounds().y1 + py, c); };
                const float top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
                const float bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
                out->set(x, y, c, top * (1 - ty) + bottom * ty);
            }
        }
    }
    return out;
}

// Accepts only four comma-separated integers; on a partial match the fields already read are
// written, but false is returned.
bool parseWindow(const std::string& s, OfxRectI* r) {
    return std::sscanf(s.c_str(), "%d,%d,%d,%d", &r->x1, &r->y1, &r->x2, &r->y2) == 4;
}

// Unknown names pass through unchanged, so a full context string can be given directly.
std::string contextName(const std::string& c) {
    if (c == "filter") return kOfxImageEffectContextFilter;
    if (c == "general") return kOfxImageEffectContextGeneral;
    if (c == "paint") return kOfxImageEffectContextPaint;
    return c;
}

// An empty result marks an unknown depth, which main rejects.
std::string depthName(const std::string& d) {
    if (d == "byte") return kOfxBitDepthByte;
    if (d == "short") return kOfxBitDepthShort;
    if (d == "float") return kOfxBitDepthFloat;
    return "";
}

}  // namespace

// Parses every argument first, then loads and describes the plug-in, creates an instance in the
// chosen context, and sets its parameters and images. It then either copies an identity clip or
// renders, and writes the output PNG; every failure prints to stderr and returns 1.
int main(int argc, char** argv) {
    std::string bundle, source, output, pluginId, context = "filter", depth = "float";
    double time = 0, fps = 24;
    int tiles = 0;  // 0: render as a whole-frame host
    bool haveWindow = false, openCL = false, fromPoolJob = false;
    int resizeW = 0, resizeH = 0;
    OfxRectI window{0, 0, 0, 0};
    // hardware_concurrency may report 0, so at least one thread is used.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::pair<std::string, std::string>> clipFiles;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument by advancing i, so the outer loop skips it.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") return usage(nullptr);
        if (a == "--bundle") { if (!next(&bundle)) return usage("--bundle needs a path"); }
        else if (a == "--source") { if (!next(&source)) return usage("--source needs a path"); }
        else if (a == "--output") { if (!next(&output)) return usage("--output needs a path"); }
        else if (a == "--plugin") { if (!next(&pluginId)) return usage("--plugin needs an identifier"); }
        else if (a == "--context") { if (!next(&context)) return usage("--context needs a name"); }
        else if (a == "--depth") { if (!next(&depth)) return usage("--depth needs a value"); }
        else if (a == "--opencl") { openCL = true; }
        else if (a == "--from-pool-job") { fromPoolJob = true; }
        else if (a == "--time") {
            if (!next(&v)) return usage("--time needs a value");
            time = std::atof(v.c_str());
        } else if (a == "--fps") {
            if (!next(&v)) return usage("--fps needs a value");
            fps = std::atof(v.c_str());
        } else if (a == "--threads") {
            if (!next(&v)) return usage("--threads needs a value");
            // Non-numeric or non-positive counts become 1.
            threads = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
        } else if (a == "--tiles") {
            // Zero or unreadable counts are rejected here, not raised to 1 as --threads does.
            if (!next(&v) || std::atoi(v.c_str()) < 1) return usage("--tiles needs a count of 1 or more");
            tiles = std::atoi(v.c_str());
        } else if (a == "--window") {
            if (!next(&v) || !parseWindow(v, &window)) return usage("--window needs x1,y1,x2,y2");
            haveWindow = true;
        } else if (a == "--resize") {
            // Both sizes must be positive, e.g. "1920x1080".
            if (!next(&v) || std::sscanf(v.c_str(), "%dx%d", &resizeW, &resizeH) != 2 || resizeW <= 0 ||
                resizeH <= 0)
                return usage("--resize needs WxH");
        } else if (a == "--clip") {
            if (!next(&v) || v.find('=') == std::string::npos) return usage("--clip needs NAME=IN.png");
            // Splits at the first '=', so the file path may itself contain '='.
            clipFiles.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
        } else if (a.find('=') != std::string::npos && a.rfind("--", 0) != 0) {
            const size_t eq = a.find('=');
            values.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    // Required arguments are checked only after the whole command line is read, so their order
    // does not matter.
    if (bundle.empty() || source.empty() || output.empty()) return usage("--bundle, --source and --output are needed");
    const std::string depthStr = depthName(depth);
    if (depthStr.empty()) return usage("--depth is byte, short or float");

    HostOptions opts;
    opts.threads = threads;
    opts.frameRate = fps;
    opts.openCL = openCL;
    opts.renderFromPoolJob = fromPoolJob;
    Host host(opts);
    // An OpenCL request the host could not meet stops the run here, before any plug-in is loaded.
    if (openCL && !host.openCL()) {
        std::fprintf(stderr, "ofxhost_render: no OpenCL: %s\n", host.openCLError().c_str());
        return 1;
    }
    std::string error;
    if (!host.loadBinary(bundle, &error)) {
        std::fprintf(stderr, "ofxhost_render: %s\n", error.c_str());
        return 1;
    }
    if (host.pluginCount() == 0) {
        std::fprintf(stderr, "ofxhost_render: %s holds no plug-in\n", bundle.c_str());
        return 1;
    }
    // Without --plugin the first plug-in in the bundle is used; findPlugin gives null for an
    // unknown identifier, which the check below reports.
    Plugin* plugin = pluginId.empty() ? &host.plugin(0) : host.findPlugin(pluginId);
    if (!plugin) {
        std::fprintf(stderr, "ofxhost_render: no plug-in %s in %s\n", pluginId.c_str(), bundle.c_str());
        return 1;
    }
    // kOfxStatReplyDefault counts as success for both load and describe, and describe runs only if
    // load succeeded.
    OfxStatus st = plugin->load();
    if (st == kOfxStatOK || st == kOfxStatReplyDefault) st = plugin->describe();
    if (st != kOfxStatOK && st != kOfxStatReplyDefault) {
        std::fprintf(stderr, "ofxhost_render: describe failed with status %d\n", st);
        return 1;
    }
    const std::string ctx = contextName(context);
    st = plugin->describeInContext(ctx);
    if (st != kOfxStatOK && st != kOfxStatReplyDefault) {
        std::fprintf(stderr, "ofxhost_render: describe in context %s failed with status %d\n", ctx.c_str(), st);
        return 1;
    }
    // The source is read at the chosen depth as RGBA, with its bounds starting at 0,0.
    auto src = readPng(source, depthStr, kOfxImageComponentRGBA, {0, 0}, &error);
    if (!src) {
        std::fprintf(stderr, "ofxhost_render: %s\n", error.c_str());
        return 1;
    }
    // Resampling replaces the source before its bounds are used for the output image and the
    // default window.
    if (resizeW > 0) src = resized(*src, resizeW, resizeH);
    auto inst = plugin->createInstance(ctx, &st);
    if (!inst) {
        std::fprintf(stderr, "ofxhost_render: instance creation failed with status %d\n", st);
        return 1;
    }
    inst->setFrameRate(fps);
    for (const auto& [name, value] : values) {
        Param* p = inst->findParam(name);
        if (!p) {
            std::fprintf(stderr, "ofxhost_render: the effect has no parameter %s\n", name.c_str());
            return 1;
        }
        if (!setParam(*p, value, &error)) {
            std::fprintf(stderr, "ofxhost_render: %s\n", error.c_str());
            return 1;
        }
    }
    // The output takes the bounds of the source as it stands after any resize.
    auto out = std::make_shared<ImageBuffer>(src->bounds(), depthStr, kOfxImageComponentRGBA);
    // A context without a Source clip skips setting the source image, but the source still sizes
    // the output and the default window.
    if (inst->findClip(kOfxImageEffectSimpleSourceClipName)) inst->setImage(kOfxImageEffectSimpleSourceClipName, src);
    inst->setImage(kOfxImageEffectOutputClipName, out);
    // Extra clips are read at the same depth and origin but are not resized, so their size may
    // differ from the source.
    for (const auto& [clipName, file] : clipFiles) {
        if (!inst->findClip(clipName)) {
            std::fprintf(stderr, "ofxhost_render: the effect has no clip %s\n", clipName.c_str());
            return 1;
        }
        auto img = readPng(file, depthStr, kOfxImageComponentRGBA, {0, 0}, &error);
        if (!img) {
            std::fprintf(stderr, "ofxhost_render: %s\n", error.c_str());
            return 1;
        }
        inst->setImage(clipName, img);
    }

    RenderRequest req;
    req.time = time;
    // The default render window is the whole source image.
    req.window = haveWindow ? window : src->bounds();
    if (openCL) {
        req.openCLEnabled = true;
        req.openCLQueue = host.openCL()->queue();
    }
    // These three fields together make the render act as the tiling host that --tiles asks for.
    if (tiles > 0) {
        req.tiles = tiles;
        req.cropInputsToRoI = true;
        req.outputToWindow = true;
    }
    std::string identityClip;
    double identityTime = time;
    // The render window is checked for identity first. Only kOfxStatOK counts as identity; any
    // other status, kOfxStatReplyDefault included, goes on to render.
    st = inst->isIdentity(time, req.window, &identityClip, &identityTime);
    if (st == kOfxStatOK) {
        // The effect passes a clip through: copy it as a host would.
        auto from = inst->findClip(identityClip) ? inst->clip(identityClip).image() : nullptr;
        // Copies four components per pixel over the window only, reading the identity clip at the
        // same coordinates. If the named clip is absent or has no image, the output stays as it
        // was created.
        if (from)
            for (int y = req.window.y1; y < req.window.y2; ++y)
                for (int x = req.window.x1; x < req.window.x2; ++x)
                    for (int c = 0; c < 4; ++c) out->set(x, y, c, from->get(x, y, c));
        std::printf("identity: %s at %g\n", identityClip.c_str(), identityTime);
    } else {
        st = inst->render(req);
        if (st != kOfxStatOK) {
            std::fprintf(stderr, "ofxhost_render: render failed with status %d\n", st);
            for (const auto& m : host.messages()) std::fprintf(stderr, "  %s: %s\n", m.type.c_str(), m.text.c_str());
            return 1;
        }
    }
    // Messages the effect posted are printed after a success too, on stderr, so stdout carries
    // only the result lines.
    for (const auto& m : host.messages()) std::fprintf(stderr, "%s: %s\n", m.type.c_str(), m.text.c_str());
    // Images the effect fetched but did not release only produce a warning; the output is still
    // written.
    if (inst->imagesOutstanding() != 0)
        std::fprintf(stderr, "ofxhost_render: warning: %d image(s) not released\n", inst->imagesOutstanding());
    // The PNG is 8-bit for byte images and 16-bit otherwise, as writePng decides.
    if (!writePng(output, *out, &error)) {
        std::fprintf(stderr, "ofxhost_render: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", output.c_str(), out->width(), out->height());
    return 0;
}

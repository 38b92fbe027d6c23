// Shared set-up of the tests that drive the effect through the test host.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OfxTestHost.h"
#include "ofxImageEffect.h"
#include "ofxParam.h"

namespace efx {

using namespace ofxtest;

// The build supplies both paths as macros; an empty bundle path means the bundle was not built,
// and SetUp then skips.
inline const char* bundleBinary() { return TRELVIX_BUNDLE_BINARY; }
inline std::string dataDir() { return TRELVIX_EFFECT_DATA; }

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The three contexts in a fixed order, built once on first call and shared by every caller.
inline const std::vector<std::string>& allContexts() {
    static const std::vector<std::string> c = {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral,
                                               kOfxImageEffectContextPaint};
    return c;
}

// The paint context names its mask clip "Brush"; every other context uses "Matte".
inline std::string matteClipName(const std::string& context) {
    return context == kOfxImageEffectContextPaint ? "Brush" : "Matte";
}

// Sets (or unsets) an environment variable for one scope, and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before setenv or unsetenv runs, because those calls may change
        // the storage getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Restores the value seen at construction: set again if it existed, removed if it did not.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; callers pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A default reply counts as success, as well as plain OK.
inline bool ok(OfxStatus s) { return s == kOfxStatOK || s == kOfxStatReplyDefault; }

// A fixture that loads the built bundle into a fresh host per test; skips when the bundle is not built.
class EffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!*bundleBinary()) GTEST_SKIP() << "the effect bundle is not part of this build";
    }

    // Loads the binary, finds the effect and describes it.
    Plugin& load(HostOptions opts = {}) {
        // The old host is destroyed before the new one is built, so two hosts never hold the
        // binary at once.
        host_.reset();
        host_ = std::make_unique<Host>(std::move(opts));
        std::string err;
        if (!host_->loadBinary(bundleBinary(), &err)) throw std::runtime_error(err);
        Plugin* p = host_->findPlugin("com.trelvix.ofx");
        if (!p) throw std::runtime_error("the bundle does not list com.trelvix.ofx");
        const OfxStatus st = p->describe();
        if (st != kOfxStatOK) throw std::runtime_error("describe failed: " + std::to_string(st));
        // Remembered so that instance() reuses this plugin instead of loading again with default
        // options.
        plugin_ = p;
        return *p;
    }

    // An instance in a context; throws when creation fails.
    std::unique_ptr<Effect> instance(const std::string& context = kOfxImageEffectContextFilter) {
        // Loads with default host options when the test has not called load() itself.
        if (!plugin_) load();
        OfxStatus st = kOfxStatOK;
        auto inst = plugin_->createInstance(context, &st);
        if (!inst) throw std::runtime_error("instance creation failed: " + std::to_string(st));
        return inst;
    }

    void TearDown() override {
        if (host_) {
            const auto escaped = host_->escapedExceptions();
            // The message is streamed only when the expectation fails, so front() is read only
            // from a non-empty list.
            EXPECT_TRUE(escaped.empty()) << escaped.front();
        }
    }

    std::unique_ptr<Host> host_;
    // Owned by host_; it is valid only while that host lives and is replaced by the next load().
    Plugin* plugin_ = nullptr;
};

inline std::shared_ptr<ImageBuffer> makeImage(OfxRectI bounds, const std::string& depth = kOfxBitDepthFloat,
                                              const std::string& comps = kOfxImageComponentRGBA,
                                              std::vector<float> fill = {0.5f, 0.5f, 0.5f, 1.0f}, int pad = 0) {
    auto img = std::make_shared<ImageBuffer>(bounds, depth, comps, pad);
    // An alpha-only image takes one value: the fourth entry when there is one, else the first, so
    // the default fill becomes {1}.
    if (comps == kOfxImageComponentAlpha && fill.size() > 1) fill = {fill[3 < fill.size() ? 3 : 0]};
    img->fill(fill);
    return img;
}

// An RGBA pattern that differs from place to place, so a shifted or rescaled read shows.
inline std::shared_ptr<ImageBuffer> pattern(OfxRectI bounds, const std::string& depth, int seed) {
    auto img = std::make_shared<ImageBuffer>(bounds, depth, kOfxImageComponentRGBA);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            // Red is a checker of 16-pixel cells; seed flips the parity, e.g. x=20, y=5, seed 0
            // gives 1+0+0, odd, so 0.9.
            const float check = ((x / 16 + y / 16 + seed) % 2) ? 0.9f : 0.2f;
            img->set(x, y, 0, check);
            // Green ramps with x and blue with y, from 0 at the first pixel to (n-1)/n at the
            // last; an empty rectangle never enters the loop.
            img->set(x, y, 1, static_cast<float>(x - bounds.x1) / (bounds.x2 - bounds.x1));
            img->set(x, y, 2, static_cast<float>(y - bounds.y1) / (bounds.y2 - bounds.y1));
            img->set(x, y, 3, 1.0f);
        }
    return img;
}

inline std::string rectText(const OfxRectD& r) {
    return "(" + std::to_string(r.x1) + ", " + std::to_string(r.y1) + ", " + std::to_string(r.x2) + ", " +
           std::to_string(r.y2) + ")";
}

}  // namespace efx

// The test factory the support-layer tests register, and what they make it do.
#pragma once

#include <functional>

#include "FakeHost.h"
#include "ofxsImageEffect.h"

struct TestBehaviour {
    std::function<void(OFX::ImageEffectDescriptor&)> describe;
    std::function<void(OFX::ImageEffectDescriptor&, OFX::ContextEnum)> describeInContext;
    std::function<void(OFX::ImageEffect&)> construct;  // runs inside the instance's constructor
    std::function<void(OFX::ImageEffect&, const OFX::RenderArguments&)> render;
    std::function<void(OFX::ImageEffect&, OFX::ClipPreferencesSetter&)> clipPreferences;
};

extern TestBehaviour gBehaviour;

// Runs the action through the factory's main entry (as a host would).
OfxStatus callAction(const char* action, const void* handle, OfxPropertySetHandle in = nullptr,
                     OfxPropertySetHandle out = nullptr);

// A small in-process OFX host for testing the support layer: property sets, an effect with clips and
// parameters, and optional multithread and interact suites. Not the plug-in test host (tests/host):
// this one links the layer directly and drives it through a test factory.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofxImageEffect.h"

namespace fakehost {

struct Prop {
    char type = 0;  // 'p' pointer, 's' string, 'd' double, 'i' int
    std::vector<void*> p;
    std::vector<std::string> s;
    std::vector<double> d;
    std::vector<int> i;
    int size() const;
};

struct PropSet {
    std::map<std::string, Prop> props;
    void setString(const std::string& name, const std::vector<std::string>& v);
    void setInt(const std::string& name, const std::vector<int>& v);
    void setDouble(const std::string& name, const std::vector<double>& v);
    void setPointer(const std::string& name, void* v);
    bool has(const std::string& name) const { return props.count(name) != 0; }
    std::string str(const std::string& name, int idx = 0) const;
    int integer(const std::string& name, int idx = 0) const;
    double dbl(const std::string& name, int idx = 0) const;
    std::vector<std::string> strings(const std::string& name) const;
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
};

struct Param {
    std::string type;
    PropSet props;
    int intValue = 0;
    double doubleValue = 0.0;
    std::string stringValue;
};

struct Image {
    PropSet props;
    std::vector<unsigned char> pixels;
};

struct Clip {
    PropSet props;
    std::unique_ptr<Image> image;  // what clipGetImage hands out; null: kOfxStatFailed
    OfxRectD rod{0, 0, 0, 0};
};

struct Effect {
    PropSet props;
    PropSet paramSetProps;
    std::map<std::string, Param> params;
    std::map<std::string, Clip> clips;
    bool refuseClipHandles = false;
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

// The host. Construct, choose suites, then host() goes to the plug-in's setHost.
struct Host {
    explicit Host(bool withMultiThread = true, bool withInteract = true, unsigned nThreads = 4);
    OfxHost* host() { return &_host; }
    PropSet hostProps;
    bool withMultiThread;
    bool withInteract;
    bool withParamSuite = true;
    unsigned nThreads;
    // A multithread suite that gives up: with a status other than kOfxStatOK, multiThread runs only the
    // indices runsIndex picks (every index when it is empty), each on a thread of its own, and then
    // answers that status.
    OfxStatus multiThreadStatus = kOfxStatOK;
    std::function<bool(unsigned index, unsigned nThreads)> runsIndex;
    std::atomic<int> imagesFetched{0};
    std::atomic<int> imagesReleased{0};
    std::atomic<int> redraws{0};

private:
    OfxHost _host;
};

extern Host* gCurrent;

} // namespace fakehost

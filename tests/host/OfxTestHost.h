// A small OFX image-effect host for tests and the command-line renderer.
//
// It loads a bundle through dlopen and the two exported entry points only, offers the property, image-effect,
// parameter, memory, multithread, message and interact suites (each of which can be withheld), and lets a test
// read every property the plug-in set on its descriptors, drive instance and overlay actions, and count the
// images the plug-in fetches and releases. A plug-in's bad status or escaping exception is reported, never
// turned into a host crash.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ofxCore.h"
#include "ofxImageEffect.h"

#include "ImageBuffer.h"
#include "OpenCLDevice.h"
#include "PropertySet.h"
#include "ThreadPool.h"

namespace ofxtest {

// Returned by the host's action calls when a C++ exception escaped the plug-in's entry point.
constexpr OfxStatus kStatusExceptionEscaped = -1000;

class Host;
class Plugin;
class Effect;

// A parameter, descriptor or instance. Values are kept per time: with no keys the plain value holds at every
// time; with keys, doubles interpolate linearly between keys (held before the first and after the last), all
// other kinds step to the last key at or before the time.
class Param {
public:
    Param(std::string name, std::string type, bool descriptor);
    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    PropertySet& props() { return props_; }
    int componentCount() const;  // numeric components of a value (0 for string or valueless kinds)
    bool isString() const;
    bool isDoubleKind() const;

    void setValue(std::vector<double> v);
    void setValue(double v) { setValue(std::vector<double>{v}); }
    void setString(const std::string& s);
    void setValueAtTime(double t, std::vector<double> v);
    void setValueAtTime(double t, double v) { setValueAtTime(t, std::vector<double>{v}); }
    void setStringAtTime(double t, const std::string& s);
    void clearKeys();
    std::vector<double> valueAt(double t) const;
    std::string stringAt(double t) const;
    // Resets the value to the descriptor default (OfxParamPropDefault).
    void resetToDefault();

    // Suite back end.
    unsigned numKeys() const;
    bool keyTime(unsigned i, double* t) const;
    void deleteKey(double t);

private:
    friend class Effect;
    unsigned magic_;
    std::string name_, type_;
    PropertySet props_;
    mutable std::mutex mutex_;
    std::vector<double> value_;
    std::string string_;
    std::map<double, std::vector<double>> keys_;
    std::map<double, std::string> stringKeys_;

public:
    static Param* fromHandle(OfxParamHandle h);
    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    // The stored text at a time, host-owned (valid until the host changes the value).
    const char* exportString(double t) const;
};

// A clip: a descriptor (clipDefine) or an instance clip with the image the host hands out.
class Clip {
public:
    Clip(Effect* owner, std::string name, bool descriptor);
    const std::string& name() const { return name_; }
    PropertySet& props() { return props_; }
    Effect* owner() const { return owner_; }

    // Instance side: the image every fetch hands out (null: the fetch fails, as for a missing frame).
    void setImage(std::shared_ptr<ImageBuffer> img);
    // The image fetches hand out: the one a tiling render put in place for its current action, else the
    // clip's own.
    std::shared_ptr<ImageBuffer> image() const;
    void setConnected(bool c);
    bool connected() const;
    // Region of definition in canonical coordinates; defaults to the image's, else the project's.
    void setRegionOfDefinition(const OfxRectD& r);
    OfxRectD regionOfDefinition() const;
    // Makes every fetch fail, though the clip is connected and holds an image.
    void setRefuseImages(bool r) { refuseImages_ = r; }
    bool refuseImages() const { return refuseImages_; }

    int fetchAttempts() const { return attempts_.load(); }  // every clipGetImage call
    int fetches() const { return fetches_.load(); }           // images handed out
    int releases() const { return releases_.load(); }
    std::vector<OfxTime> fetchTimes() const;

    static Clip* fromHandle(OfxImageClipHandle h);
    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }

private:
    friend class Effect;
    friend struct SuiteImpl;
    unsigned magic_;
    Effect* owner_;
    std::string name_;
    PropertySet props_;
    mutable std::mutex mutex_;
    std::shared_ptr<ImageBuffer> image_;
    std::shared_ptr<ImageBuffer> actionImage_;  // set only while a tiling render's action runs
    bool hasRod_ = false;
    OfxRectD rod_{0, 0, 0, 0};
    bool refuseImages_ = false;
    std::atomic<int> attempts_{0}, fetches_{0}, releases_{0};
    std::vector<OfxTime> fetchTimes_;
};

// What a render action is asked to do.
struct RenderRequest {
    double time = 0;
    OfxRectI window{0, 0, 0, 0};  // empty: the output image's bounds
    OfxPointD renderScale{1, 1};
    std::string field = kOfxImageFieldNone;
    bool openCLEnabled = false, cudaEnabled = false, metalEnabled = false;
    void* openCLQueue = nullptr;
    void* cudaStream = nullptr;
    void* metalQueue = nullptr;
    bool sequentialRender = false, interactive = false, draft = false;
    // How a tiling host hands the work out (all off: one action on the clips' own images, as before).
    // tiles: the window is cut into this many horizontal tiles, one render action each, bottom tile first,
    // when the effect declares tile support; one action on the whole window when it does not.
    int tiles = 1;
    // Each input clip gets a copy of exactly the region of interest the effect asked for in that action
    // (the regions-of-interest action is called with the action's window), cut to the clip image's bounds.
    bool cropInputsToRoI = false;
    // Each action renders into an image whose bounds are exactly its window; the host copies it into the
    // output clip's image afterwards.
    bool outputToWindow = false;
};

// One render action a tiling render sent: its window and the bounds of the image each clip handed out.
struct RenderAction {
    OfxRectI window{0, 0, 0, 0};
    std::map<std::string, OfxRectI> imageBounds;  // by clip name, the output clip included
};

class Overlay;

// An effect handle: the effect descriptor, a context descriptor or an instance.
class Effect {
public:
    enum class Kind { Descriptor, ContextDescriptor, Instance };
    Effect(Host* host, Plugin* plugin, Kind kind);
    ~Effect();
    Kind kind() const { return kind_; }
    Host& host() { return *host_; }
    Plugin& plugin() { return *plugin_; }
    PropertySet& props() { return props_; }
    PropertySet& paramSetProps() { return paramSetProps_; }
    const std::string& context() const { return context_; }

    // Clips and parameters in the order they were defined.
    const std::vector<std::unique_ptr<Clip>>& clips() const { return clips_; }
    const std::vector<std::unique_ptr<Param>>& params() const { return params_; }
    Clip* findClip(const std::string& name) const;
    Param* findParam(const std::string& name) const;
    Clip& clip(const std::string& name) const;    // throws std::out_of_range
    Param& param(const std::string& name) const;  // throws std::out_of_range

    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    OfxParamSetHandle paramSetHandle() { return reinterpret_cast<OfxParamSetHandle>(&paramSetTag_); }
    static Effect* fromHandle(OfxImageEffectHandle h);
    static Effect* fromParamSetHandle(OfxParamSetHandle h);

    // ---- instance side ----
    // Attaches an image to a clip, connects it and sets the clip's depth and components from it; with
    // HostOptions::clipPreferences the clip preferences are then agreed again (see there).
    void setImage(const std::string& clipName, std::shared_ptr<ImageBuffer> img);
    // What the image data pointer of a fetched image holds: the image's host memory unless a GPU mode maps
    // each image to its address or handle on the device (an empty map restores host memory).
    using ImageDataMap = std::function<void*(ImageBuffer&)>;
    void setImageDataMap(ImageDataMap map) { imageDataMap_ = std::move(map); }
    void* imageData(ImageBuffer& img) const { return imageDataMap_ ? imageDataMap_(img) : img.data(); }
    bool mapsImageData() const { return static_cast<bool>(imageDataMap_); }
    void setConnected(const std::string& clipName, bool connected);
    void setFrameRate(double fps);  // the host's frame rate for this instance
    void setAbort(bool a) { abort_ = a; }
    // The host answers no to the first `questions` abort questions and yes to every later one
    // (a user stopping a render part-way); a negative count answers no throughout.
    void setAbortAfter(int questions) {
        abortAfter_ = questions;
        asked_ = 0;
    }
    bool abortRequested() const { return abort_ || (abortAfter_ >= 0 && asked_++ >= abortAfter_); }

    // Actions. Every call returns the plug-in's status (or kStatusExceptionEscaped).
    // A render with tiles, cropped inputs or window-sized outputs asked for sends one action per tile and stops
    // at the first that fails; such renders of one instance run one at a time.
    OfxStatus render(const RenderRequest& req);
    // The actions of the last render that asked for tiles, cropped inputs or window-sized outputs.
    std::vector<RenderAction> tiledRenderActions() const;
    OfxStatus regionOfDefinition(double time, OfxRectD* rod, OfxPointD scale = {1, 1});
    // RoI: outArgs are pre-filled for every input clip with `prefill` (the requested region unless given);
    // `result` receives every "OfxImageClipPropRoI_<clip>" value after the call and `written` the clips the
    // plug-in set.
    OfxStatus regionsOfInterest(double time, const OfxRectD& roi, std::map<std::string, OfxRectD>* result,
                                std::set<std::string>* written = nullptr, const OfxRectD* prefill = nullptr,
                                OfxPointD scale = {1, 1});
    OfxStatus isIdentity(double time, const OfxRectI& window, std::string* clipName, double* identityTime,
                         OfxPointD scale = {1, 1});
    OfxStatus purgeCaches();
    OfxStatus instanceChanged(const std::string& type, const std::string& name, const std::string& reason,
                              double time);
    OfxStatus beginSequenceRender(double first, double last);
    OfxStatus endSequenceRender(double first, double last);
    // The clip-preferences action, its outArgs filled with the host's defaults (HostOptions::clipPreferences);
    // `out`, when given, receives them as the plug-in left them.
    OfxStatus getClipPreferences(PropertySet* out);
    // Sends the destroy action (once). The destructor does it too.
    OfxStatus destroy();
    bool destroyed() const { return destroyed_; }

    // Image bookkeeping over all clips.
    int imageFetchAttempts() const;
    int imagesFetched() const;
    int imagesReleased() const;
    int imagesOutstanding() const;

    // An overlay interact of this instance; null when the plug-in has none or creation failed (status given).
    std::unique_ptr<Overlay> createOverlay(OfxStatus* status = nullptr);

private:
    friend class Host;
    friend class Plugin;
    friend struct SuiteImpl;
    void addInstanceProps(const std::string& context);
    void addRenderGpuArgs(PropertySet& args, const RenderRequest& req);
    // Asks the plug-in for its clip preferences and sets every clip's depth and components to what was agreed.
    void agreeClipPreferences();
    void fillClipPreferenceDefaults(PropertySet& out) const;
    bool supportsMultipleClipDepths() const;
    // The render of a tiling host (HostTiling.cpp): one plain render per tile.
    OfxStatus renderTiled(const RenderRequest& req);
    // The begin or end sequence-render action over [first, last].
    OfxStatus sequenceRender(const char* action, double first, double last);

    unsigned magic_;
    struct ParamSetTag {
        unsigned magic;
        Effect* owner;
    } paramSetTag_;  // the param set handle points here
    Host* host_;
    Plugin* plugin_;
    Kind kind_;
    std::string context_;
    PropertySet props_;
    PropertySet paramSetProps_;
    std::vector<std::unique_ptr<Clip>> clips_;
    std::vector<std::unique_ptr<Param>> params_;
    std::atomic<bool> abort_{false};
    std::atomic<int> abortAfter_{-1};
    mutable std::atomic<int> asked_{0};
    bool destroyed_ = false;
    bool created_ = false;
    ImageDataMap imageDataMap_;
    mutable std::mutex tiledMutex_;  // one tiling render at a time; guards tiledActions_
    std::vector<RenderAction> tiledActions_;
};

// An overlay interact instance.
class Overlay {
public:
    ~Overlay();
    PropertySet& props() { return props_; }
    OfxStatus draw(OfxPointD pixelScale, double time = 0);
    OfxStatus penMotion(double x, double y, OfxPointD pixelScale, double time = 0);
    OfxStatus penDown(double x, double y, OfxPointD pixelScale, double time = 0);
    OfxStatus penUp(double x, double y, OfxPointD pixelScale, double time = 0);
    OfxStatus keyDown(int keySym, const std::string& keyString, double time = 0);
    OfxStatus gainFocus(OfxPointD pixelScale, double time = 0);
    OfxStatus destroy();
    int redrawRequests() const { return redraws_.load(); }
    int swapRequests() const { return swaps_.load(); }
    OfxInteractHandle handle() { return reinterpret_cast<OfxInteractHandle>(this); }
    static Overlay* fromHandle(OfxInteractHandle h);
    // Raw action with the standard arguments plus the pen ones.
    OfxStatus penAction(const char* action, double x, double y, OfxPointD pixelScale, double time);

private:
    friend class Effect;
    friend class Plugin;
    friend struct SuiteImpl;
    Overlay(Effect* effect, OfxPluginEntryPoint* entry);
    void fillCommonArgs(PropertySet& args, OfxPointD pixelScale, double time);
    unsigned magic_;
    Effect* effect_;
    OfxPluginEntryPoint* entry_;
    PropertySet props_;
    std::atomic<int> redraws_{0}, swaps_{0};
    bool created_ = false, destroyed_ = false;
};

// One plug-in of a loaded binary.
class Plugin {
public:
    Plugin(Host* host, OfxPlugin* raw);
    ~Plugin();
    OfxPlugin* raw() const { return raw_; }
    std::string identifier() const;
    unsigned versionMajor() const;
    unsigned versionMinor() const;
    std::string api() const;
    int apiVersion() const;

    // Any action on this plug-in, exception-safe.
    OfxStatus callAction(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out);
    OfxStatus load();    // the load action (once; repeated calls answer the first status)
    OfxStatus unload();  // the unload action if loaded
    // The describe action on a fresh descriptor (each call starts over, so describing twice can be compared).
    OfxStatus describe();
    Effect* descriptor() { return descriptor_.get(); }
    // Describe in a context (after describe); the context descriptor stays with the plug-in.
    OfxStatus describeInContext(const std::string& context);
    Effect* contextDescriptor(const std::string& context);
    // Creates an instance in a described context; null and the status when creation fails.
    std::unique_ptr<Effect> createInstance(const std::string& context, OfxStatus* status = nullptr);
    // The overlay interact's entry point the plug-in declared, or null.
    OfxPluginEntryPoint* overlayEntry();
    OfxStatus describeOverlay();  // once per plug-in
    Overlay* overlayDescriptor() { return overlayDescriptorObj_.get(); }

private:
    friend class Effect;
    Host* host_;
    OfxPlugin* raw_;
    bool loaded_ = false;
    OfxStatus loadStatus_ = kOfxStatOK;
    std::unique_ptr<Effect> descriptor_;
    std::map<std::string, std::unique_ptr<Effect>> contexts_;
    std::unique_ptr<Overlay> overlayDescriptorObj_;
    bool overlayDescribed_ = false;
    OfxStatus overlayDescribeStatus_ = kOfxStatOK;
};

struct HostOptions {
    unsigned threads = 4;                      // size of the multithread suite's pool
    std::set<std::string> withheldSuites;      // suite names fetchSuite answers null for
    std::set<std::string> refusedParams;       // parameter names an instance's paramGetHandle refuses
    std::set<std::string> refusedClips;        // clip names an instance's clipGetHandle refuses
    bool supportsOverlays = true;
    std::string openCLRenderSupported = "true";  // host descriptor GPU flags
    std::string cudaRenderSupported = "true";
    std::string cudaStreamSupported = "true";
    std::string metalRenderSupported = "false";
    OfxPointD projectSize{1920, 1080};
    // Clip preferences as OFX hosts keep them: agreed whenever a clip's image or connection changes. The
    // host's defaults: each input in its own components (the nearest the clip supports), the output in the
    // most colourful components of the connected inputs (RGBA when any is RGBA) and every clip in the
    // output image's depth (float without one) unless the effect supports several depths. The effect's
    // requests replace them, and each fetch hands over the image converted into what was agreed (an output
    // image is converted back into the attached one on release). Off: every clip keeps its image's own
    // format and images go out as attached (a host that ignores the effect's preferences).
    bool clipPreferences = true;
    double frameRate = 24;
    // OpenCL mode: the host advertises OpenCL render support (buffers, not images) and opens a context
    // with an in-order queue (Host::openCL()); a render with openCLEnabled then hands every image as a
    // cl_mem buffer of that context and reads the output back after clFinish.
    bool openCL = false;
    // The render action is called from a job of the host's own pool, as hosts that render on their worker
    // threads do: the effect's multiThread calls during it are nested and answered kOfxStatErrExists.
    bool renderFromPoolJob = false;
    // A multithread suite that gives up part-way (for tests): with a status other than kOfxStatOK, every
    // multiThread call runs on the pool only the indices multiThreadRuns picks (every index when it is
    // empty; it is called on the pool's threads, several at once) and then answers that status.
    OfxStatus multiThreadFailure = kOfxStatOK;
    std::function<bool(unsigned index, unsigned nThreads)> multiThreadRuns;
};

struct HostMessage {
    std::string type, id, text;
    bool persistent = false;
};

class Host {
public:
    explicit Host(HostOptions opts = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads a binary: a bundle folder (Name.ofx.bundle) or the .ofx file itself. Only OfxGetNumberOfPlugins and
    // OfxGetPlugin are used. False with a reason on failure.
    bool loadBinary(const std::string& path, std::string* error = nullptr);
    static std::string binaryInBundle(const std::string& bundlePath);
    const std::string& bundlePath() const { return bundlePath_; }
    int pluginCount() const { return static_cast<int>(plugins_.size()); }
    Plugin& plugin(int i) { return *plugins_.at(i); }
    Plugin* findPlugin(const std::string& identifier);
    // Raw entry points of the loaded binary, for tests of odd calls.
    int (*rawGetNumberOfPlugins)() = nullptr;
    OfxPlugin* (*rawGetPlugin)(int) = nullptr;

    const HostOptions& options() const { return opts_; }
    PropertySet& hostProps() { return hostProps_; }
    OfxHost* ofxHost() { return &ofxHost_; }
    ThreadPool& pool() { return *pool_; }
    // The OpenCL context and queue of OpenCL mode; null outside it or when the machine has no OpenCL.
    OpenCLDevice* openCL() { return openCL_.get(); }
    const std::string& openCLError() const { return openCLError_; }

    // The suites as the plug-in sees them (null when withheld or unknown).
    const void* fetchSuite(const char* name, int version);
    int suiteFetches(const std::string& name) const;

    std::vector<HostMessage> messages() const;
    void clearMessages();
    void addMessage(HostMessage m);
    // Memory suite bookkeeping.
    std::atomic<long> memoryAllocs{0}, memoryFrees{0};
    std::atomic<long> imageMemoryAllocs{0}, imageMemoryFrees{0};
    // Exceptions that escaped the plug-in's entry points (by action).
    std::vector<std::string> escapedExceptions() const;
    void noteEscapedException(const std::string& what);

private:
    HostOptions opts_;
    PropertySet hostProps_;
    OfxHost ofxHost_;
    std::unique_ptr<ThreadPool> pool_;
    std::unique_ptr<OpenCLDevice> openCL_;
    std::string openCLError_;
    void* dl_ = nullptr;
    std::string bundlePath_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    mutable std::mutex mutex_;
    std::vector<HostMessage> messages_;
    std::map<std::string, int> suiteFetches_;
    std::vector<std::string> escaped_;
};

}  // namespace ofxtest

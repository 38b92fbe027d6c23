// Support layer through its entry points: load, describe, instances, actions, bad host input.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "FakeHost.h"
#include "TestPlugin.h"
#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "ofxsParam.h"

// Hooks shared by the test effect, its factory and every test. Each Loaded resets it to a default
// TestBehaviour, so lambdas set by one test do not carry into the next, and each test assigns its
// own hooks after constructing Loaded.
TestBehaviour gBehaviour;

namespace {

// The instance type the support layer creates. Each override forwards to the matching gBehaviour
// callback when one is set and otherwise does nothing, so a test picks the behaviour by assigning
// a lambda before it fires the action.
class TestEffect : public OFX::ImageEffect {
public:
    // This hook runs inside the create-instance action, so anything it throws, such as a failed
    // fetchClip, comes back as that action's status.
    explicit TestEffect(OfxImageEffectHandle h) : OFX::ImageEffect(h)
    {
        if (gBehaviour.construct)
            gBehaviour.construct(*this);
    }
    void render(const OFX::RenderArguments& args) override
    {
        if (gBehaviour.render)
            gBehaviour.render(*this, args);
    }
    // With no clipPreferences callback nothing is set, and the clip-preferences test then expects
    // kOfxStatReplyDefault with an empty out set.
    void getClipPreferences(OFX::ClipPreferencesSetter& prefs) override
    {
        if (gBehaviour.clipPreferences)
            gBehaviour.clipPreferences(*this, prefs);
    }
};

// The only factory registered with the layer. Its identifier and version 2.3 are what EntryPoints
// reads back from the exported OfxPlugin.
class TestFactory : public OFX::PluginFactoryHelper<TestFactory> {
public:
    TestFactory() : OFX::PluginFactoryHelper<TestFactory>("org.test.layer", 2, 3) {}
    void describe(OFX::ImageEffectDescriptor& d) override
    {
        if (gBehaviour.describe)
            gBehaviour.describe(d);
    }
    void describeInContext(OFX::ImageEffectDescriptor& d, OFX::ContextEnum c) override
    {
        if (gBehaviour.describeInContext)
            gBehaviour.describeInContext(d, c);
    }
    // The context argument is ignored, so every context yields a TestEffect built on the host's
    // instance handle.
    OFX::ImageEffect* createInstance(OfxImageEffectHandle h, OFX::ContextEnum) override { return new TestEffect(h); }
};

} // namespace

namespace OFX {
namespace Plugin {
// The registration hook the layer calls. The factory is a function-local static, so the pushed
// pointer stays valid for the whole run and OfxGetPlugin(0) keeps returning the same plugin.
void getPluginIDs(PluginFactoryArray& ids)
{
    static TestFactory f;
    ids.push_back(&f);
}
} // namespace Plugin
} // namespace OFX

// Drives the plugin the way a host does, through the exported main entry. Many calls below leave
// out the property-set arguments.
OfxStatus callAction(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    return OfxGetPlugin(0)->mainEntry(action, handle, in, out);
}

namespace {

using fakehost::Effect;
using fakehost::Host;
using fakehost::PropSet;

// Scoped fixture that builds a fake host, resets gBehaviour, hands the host to the plugin and runs
// the load action. The destructor unloads, so each loop iteration below starts from an unloaded
// plugin.
struct Loaded {
    explicit Loaded(bool mt = true, bool interact = true) : host(mt, interact)
    {
        gBehaviour = TestBehaviour{};
        // setHost must come before load, because load looks up the host's suites; the Load tests
        // show a missing suite fails it.
        OfxGetPlugin(0)->setHost(host.host());
        // The status is stored, not asserted, so a test can check it; ExceptionMapping asserts
        // that it is OK.
        status = callAction(kOfxActionLoad, nullptr);
    }
    // Unload runs whatever load returned, and its status is ignored. Members are destroyed after
    // this body, so the host is still alive during unload.
    ~Loaded() { callAction(kOfxActionUnload, nullptr); }
    Host host;
    OfxStatus status;
};

// An instance with the clips and parameters a test asks for, created through the create action.
Effect makeEffectHandle(const char* context = kOfxImageEffectContextFilter)
{
    // The frame rate of 25 and the context set here are what the Instance test reads back through
    // getFrameRate and getContext. Both clips are marked connected.
    Effect e;
    e.props.setString(kOfxImageEffectPropContext, {context});
    e.props.setDouble(kOfxImageEffectPropFrameRate, {25.0});
    e.clips["Source"].props.setInt(kOfxImageClipPropConnected, {1});
    e.clips["Output"].props.setInt(kOfxImageClipPropConnected, {1});
    return e;
}

TEST(EntryPoints, OnePluginWithItsIdentity)
{
    ASSERT_EQ(OfxGetNumberOfPlugins(), 1);
    OfxPlugin* p = OfxGetPlugin(0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(p->apiVersion, 1);
    EXPECT_STREQ(p->pluginIdentifier, "org.test.layer");
    EXPECT_EQ(p->pluginVersionMajor, 2u);
    EXPECT_EQ(p->pluginVersionMinor, 3u);
    // Indices outside the single plugin, above or below, give null rather than an error.
    EXPECT_EQ(OfxGetPlugin(1), nullptr);
    EXPECT_EQ(OfxGetPlugin(-1), nullptr);
    EXPECT_EQ(OfxGetPlugin(0), p) << "the pointer stays the same";
}

// No Loaded here, so there is no reset and no unload. With the param suite withheld, load fails,
// and a later describe is refused with the same status, showing the layer remembers that it never
// loaded.
TEST(Load, RequiredSuitesMissingIsAMissingHostFeature)
{
    Host host;
    host.withParamSuite = false;
    OfxGetPlugin(0)->setHost(host.host());
    EXPECT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatErrMissingHostFeature);
    Effect e = makeEffectHandle();
    EXPECT_EQ(callAction(kOfxActionDescribe, e.handle()), kOfxStatErrMissingHostFeature) << "not loaded";
}

TEST(Load, NoHostIsAMissingHostFeature)
{
    // A null host must be refused at load rather than dereferenced.
    OfxGetPlugin(0)->setHost(nullptr);
    EXPECT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatErrMissingHostFeature);
}

// One exception to throw out of describe, paired with the status the layer must turn it into.
struct StatusCase {
    const char* name;
    std::function<void()> thrower;
    OfxStatus expected;
};

TEST(ExceptionMapping, ThrownFromAnActionBecomesAStatus)
{
    // A Suite exception that carries the OK status still maps to a failure, since an escaping
    // exception is never success. bad_alloc becomes a memory error, and non-OFX types such as ints
    // and runtime_error fall back to the generic failure.
    const StatusCase cases[] = {
        {"suite status 7", [] { throw OFX::Exception::Suite(kOfxStatErrFormat); }, kOfxStatErrFormat},
        {"suite status 5", [] { throw OFX::Exception::Suite(kOfxStatErrUnsupported); }, kOfxStatErrUnsupported},
        {"suite status 0 is not success", [] { throw OFX::Exception::Suite(kOfxStatOK); }, kOfxStatFailed},
        {"bad_alloc", [] { throw std::bad_alloc(); }, kOfxStatErrMemory},
        {"int 1", [] { throw 1; }, kOfxStatFailed},
        {"int 42", [] { throw 42; }, kOfxStatFailed},
        {"runtime_error", [] { throw std::runtime_error("x"); }, kOfxStatFailed},
        {"unknown property", [] { throw OFX::Exception::PropertyUnknownToHost("p"); }, kOfxStatErrUnknown},
    };
    for (const StatusCase& c : cases) {
        // A fresh Loaded for each case. The describe hook is assigned after it, because the Loaded
        // constructor resets gBehaviour.
        Loaded l;
        ASSERT_EQ(l.status, kOfxStatOK);
        // Captures c by reference, which is valid for this iteration only; the next Loaded
        // replaces the hook.
        gBehaviour.describe = [&](OFX::ImageEffectDescriptor&) { c.thrower(); };
        Effect e = makeEffectHandle();
        EXPECT_EQ(callAction(kOfxActionDescribe, e.handle()), c.expected) << c.name;
    }
}

TEST(Describe, DescriptorSettersReachTheHost)
{
    Loaded l;
    gBehaviour.describe = [](OFX::ImageEffectDescriptor& d) {
        d.setLabels("L", "S", "LL");
        d.setPluginGrouping("G");
        d.addSupportedContext(OFX::eContextFilter);
        d.addSupportedContext(OFX::eContextPaint);
        d.addSupportedBitDepth(OFX::eBitDepthUByte);
        d.addSupportedBitDepth(OFX::eBitDepthFloat);
        d.setSupportsTiles(false);
        d.setSupportsOpenCLRender(true);
    };
    // Two describes on two fresh handles show that repeated calls write every property again
    // rather than only the first time.
    for (int round = 0; round < 2; ++round) {
        Effect e;
        ASSERT_EQ(callAction(kOfxActionDescribe, e.handle()), kOfxStatOK);
        EXPECT_EQ(e.props.str(kOfxPropLabel), "L");
        EXPECT_EQ(e.props.str(kOfxPropShortLabel), "S");
        EXPECT_EQ(e.props.str(kOfxPropLongLabel), "LL");
        EXPECT_EQ(e.props.str(kOfxImageEffectPluginPropGrouping), "G");
        EXPECT_EQ(e.props.strings(kOfxImageEffectPropSupportedContexts),
                  (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextPaint}));
        EXPECT_EQ(e.props.strings(kOfxImageEffectPropSupportedPixelDepths),
                  (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthFloat}));
        // setSupportsTiles(false) lands as the integer 0, while OpenCL render support is stored as
        // the string "true".
        EXPECT_EQ(e.props.integer(kOfxImageEffectPropSupportsTiles), 0);
        EXPECT_EQ(e.props.str(kOfxImageEffectPropOpenCLRenderSupported), "true");
    }
}

struct HintCase {
    const char* name;
    const char* hint;  // null: no hint set
    std::vector<std::pair<std::string, std::string>> options;
    // Empty together with a null hint means the hint property is not checked at all.
    std::string expectedHint;
};

TEST(ChoiceParam, AppendOptionGrowsTheHint)
{
    // A labelled option adds a "name: label" line to the hint. A blank line separates the hint
    // from the first such line, and single newlines separate later ones; for example "Pick" plus
    // A/first and B/second gives "Pick\n\nA: first\nB: second". Empty labels leave the hint
    // unchanged, and with no hint the lines stand alone.
    const HintCase cases[] = {
        {"hint then two labelled options", "Pick", {{"A", "first"}, {"B", "second"}}, "Pick\n\nA: first\nB: second"},
        {"options without labels leave the hint", "Pick", {{"A", ""}, {"B", ""}}, "Pick"},
        {"no hint", nullptr, {{"A", "first"}, {"B", "second"}}, "A: first\nB: second"},
        {"one option", "H", {{"Only", "the one"}}, "H\n\nOnly: the one"},
    };
    for (const HintCase& c : cases) {
        Loaded l;
        gBehaviour.describeInContext = [&](OFX::ImageEffectDescriptor& d, OFX::ContextEnum) {
            // The choice param is defined in describe-in-context, so it lands in e.params under
            // its name.
            OFX::ChoiceParamDescriptor* p = d.defineChoiceParam("choice");
            if (c.hint)
                p->setHint(c.hint);
            for (const auto& o : c.options)
                p->appendOption(o.first, o.second);
            p->setDefault(1);
        };
        Effect e;
        PropSet in;
        in.setString(kOfxImageEffectPropContext, {kOfxImageEffectContextFilter});
        // Describe-in-context reads its context from the in-arguments, here filter.
        ASSERT_EQ(callAction(kOfxImageEffectActionDescribeInContext, e.handle(), in.handle()), kOfxStatOK) << c.name;
        const PropSet& p = e.params.at("choice").props;
        // When there is neither a hint nor expected text, the property may be absent, so it is not
        // read.
        if (c.hint || !c.expectedHint.empty()) {
            EXPECT_EQ(p.str(kOfxParamPropHint), c.expectedHint) << c.name;
        }
        std::vector<std::string> opts;
        for (const auto& o : c.options)
            opts.push_back(o.first);
        // Option names are recorded in the order appended, whether or not they carry a label.
        EXPECT_EQ(p.strings(kOfxParamPropChoiceOption), opts) << c.name;
        EXPECT_EQ(p.integer(kOfxParamPropDefault), 1) << c.name;
    }
}

TEST(DescribeInContext, PageChildrenInOrderAndParent)
{
    Loaded l;
    gBehaviour.describeInContext = [](OFX::ImageEffectDescriptor& d, OFX::ContextEnum) {
        OFX::PageParamDescriptor* page = d.definePageParam("Controls");
        OFX::DoubleParamDescriptor* x = d.defineDoubleParam("x");
        // Only the minimum of -1 and the display maximum of 0.5 are checked below.
        x->setRange(-1, 1);
        x->setDisplayRange(-0.5, 0.5);
        x->setDoubleType(OFX::eDoubleTypeAngle);
        // The order of addChild calls sets the page's child list to x, g, s. Parenting s to g does
        // not remove s from the page.
        page->addChild(*x);
        OFX::GroupParamDescriptor* g = d.defineGroupParam("g");
        g->setOpen(false);
        page->addChild(*g);
        OFX::StringParamDescriptor* s = d.defineStringParam("s");
        s->setStringType(OFX::eStringTypeFilePath);
        s->setFilePathExists(true);
        s->setParent(*g);
        page->addChild(*s);
        OFX::ClipDescriptor* c = d.defineClip("Source");
        c->addSupportedComponent(OFX::ePixelComponentRGBA);
        // Supported components accumulate in call order, RGBA then Alpha.
        c->addSupportedComponent(OFX::ePixelComponentAlpha);
        c->setIsMask(true);
    };
    Effect e;
    PropSet in;
    // The general context is used here; the parameter layout does not depend on it.
    in.setString(kOfxImageEffectPropContext, {kOfxImageEffectContextGeneral});
    ASSERT_EQ(callAction(kOfxImageEffectActionDescribeInContext, e.handle(), in.handle()), kOfxStatOK);
    EXPECT_EQ(e.params.at("Controls").props.strings(kOfxParamPropPageChild), (std::vector<std::string>{"x", "g", "s"}));
    EXPECT_EQ(e.params.at("x").props.dbl(kOfxParamPropMin), -1.0);
    EXPECT_EQ(e.params.at("x").props.dbl(kOfxParamPropDisplayMax), 0.5);
    EXPECT_EQ(e.params.at("x").props.str(kOfxParamPropDoubleType), kOfxParamDoubleTypeAngle);
    EXPECT_EQ(e.params.at("g").props.integer(kOfxParamPropGroupOpen), 0);
    EXPECT_EQ(e.params.at("s").props.str(kOfxParamPropParent), "g");
    EXPECT_EQ(e.params.at("s").props.str(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    EXPECT_EQ(e.params.at("s").props.integer(kOfxParamPropStringFilePathExists), 1);
    EXPECT_EQ(e.clips.at("Source").props.strings(kOfxImageEffectPropSupportedComponents),
              (std::vector<std::string>{kOfxImageComponentRGBA, kOfxImageComponentAlpha}));
    EXPECT_EQ(e.clips.at("Source").props.integer(kOfxImageClipPropIsMask), 1);
}

struct BadInputCase {
    const char* name;
    const char* action;
    bool useInstance;  // else a handle the layer never created
    // A null fillIn passes no in-property set at all, while an empty lambda passes a set with
    // nothing in it, and the two can fail differently.
    std::function<void(PropSet&)> fillIn;
    OfxStatus expected;
};

TEST(BadHostInput, ClearStatusNeverACrash)
{
    // A null action gives a value error and an unknown action gives reply default. Render with no
    // arguments is treated as a bad handle, and a missing property gives kOfxStatErrUnknown. A
    // property of the wrong type gives a value error, and an array shorter than expected gives a
    // bad index.
    const BadInputCase cases[] = {
        {"null action", nullptr, true, nullptr, kOfxStatErrValue},
        {"unknown action", "OfxActionNoSuchThing", true, nullptr, kOfxStatReplyDefault},
        {"render on a handle without instance", kOfxImageEffectActionRender, false, nullptr, kOfxStatErrBadHandle},
        {"render without arguments", kOfxImageEffectActionRender, true, nullptr, kOfxStatErrBadHandle},
        {"render without a time", kOfxImageEffectActionRender, true,
         [](PropSet& in) { in.setInt(kOfxImageEffectPropRenderWindow, {0, 0, 4, 4}); }, kOfxStatErrUnknown},
        {"render window of doubles", kOfxImageEffectActionRender, true,
         [](PropSet& in) {
             // The time is valid, but the window is stored as doubles where integers are read, so
             // the result is a type error, not a missing property.
             in.setDouble(kOfxPropTime, {0});
             in.setDouble(kOfxImageEffectPropRenderWindow, {0, 0, 4, 4});
         },
         kOfxStatErrValue},
        {"render window too short", kOfxImageEffectActionRender, true,
         [](PropSet& in) {
             in.setDouble(kOfxPropTime, {0});
             // Only two of the four window integers, so reading the upper corner runs past the
             // array.
             in.setInt(kOfxImageEffectPropRenderWindow, {0, 0});
         },
         kOfxStatErrBadIndex},
        {"identity without time", kOfxImageEffectActionIsIdentity, true, [](PropSet&) {}, kOfxStatErrUnknown},
        {"instance changed of unknown type", kOfxActionInstanceChanged, true,
         [](PropSet& in) {
             // A type that is neither a parameter nor a clip type is rejected as a value error
             // even though a name is present.
             in.setString(kOfxPropType, {"OfxTypeBanana"});
             in.setString(kOfxPropName, {"x"});
         },
         kOfxStatErrValue},
        {"describe in context without context", kOfxImageEffectActionDescribeInContext, true, [](PropSet&) {},
         kOfxStatErrUnknown},
        {"describe in context, unknown context", kOfxImageEffectActionDescribeInContext, true,
         [](PropSet& in) { in.setString(kOfxImageEffectPropContext, {"OfxImageEffectContextNope"}); },
         kOfxStatErrValue},
        {"describe on null", kOfxActionDescribe, false, nullptr, kOfxStatErrBadHandle},
    };
    for (const BadInputCase& c : cases) {
        Loaded l;
        // A do-nothing render, so any case whose render actually reached the effect would succeed
        // and stand out.
        gBehaviour.render = [](OFX::ImageEffect&, const OFX::RenderArguments&) {};
        Effect e = makeEffectHandle();
        ASSERT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatOK);
        // Same properties as e but never passed through create-instance, so the layer holds no
        // instance for it.
        Effect stranger = makeEffectHandle();
        PropSet in;
        if (c.fillIn)
            c.fillIn(in);
        // The describe case without an instance gets a null handle, and every other such case gets
        // the stranger. The null action is turned into an empty string before the comparison, so
        // it never builds a string from null.
        const void* handle = c.useInstance ? static_cast<const void*>(e.handle())
                                           : (std::string(c.action ? c.action : "") == kOfxActionDescribe
                                                  ? nullptr
                                                  : static_cast<const void*>(stranger.handle()));
        EXPECT_EQ(callAction(c.action, handle, c.fillIn ? in.handle() : nullptr), c.expected) << c.name;
        // After every failure the instance is still intact and destroys normally, and a render on
        // the destroyed handle is refused.
        EXPECT_EQ(callAction(kOfxActionDestroyInstance, e.handle()), kOfxStatOK) << c.name;
        EXPECT_EQ(callAction(kOfxImageEffectActionRender, e.handle()), kOfxStatErrBadHandle)
            << c.name << ": a destroyed instance is refused";
    }
}

TEST(CreateInstance, AClipTheHostCannotHandOutFailsWithAStatus)
{
    Loaded l;
    gBehaviour.construct = [](OFX::ImageEffect& fx) { fx.fetchClip("Source"); };
    Effect e = makeEffectHandle();
    // The fake host will not hand out clip handles, so fetchClip in the constructor throws during
    // create-instance.
    e.refuseClipHandles = true;
    EXPECT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatErrUnknown);
    // After the failed create, the instance-data property is either absent or holds null in its
    // first slot, so the host keeps no pointer to an effect that was never built.
    EXPECT_EQ(e.props.has(kOfxPropInstanceData) ? e.props.props.at(kOfxPropInstanceData).p.at(0) : nullptr, nullptr);
}

TEST(CreateInstance, AParamOfAnotherTypeFailsWithAStatus)
{
    Loaded l;
    gBehaviour.construct = [](OFX::ImageEffect& fx) { fx.fetchDoubleParam("flag"); };
    Effect e = makeEffectHandle();
    // The parameter is registered with the host as boolean, both in its type field and its type
    // property, so fetching it as a double in the constructor is a type mismatch and gives a value
    // error.
    e.params["flag"].type = kOfxParamTypeBoolean;
    e.params["flag"].props.setString(kOfxParamPropType, {kOfxParamTypeBoolean});
    EXPECT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatErrValue);
}

TEST(Instance, ParamValuesAndClipsReachTheEffect)
{
    Loaded l;
    // The effect lives inside the layer, so render copies what it sees into this local struct, and
    // the checks run after the action returns.
    struct Seen {
        bool b = false;
        int i = 0, c = 0;
        double d = 0;
        std::string s;
        OfxRectI window{};
        bool cl = false, cuda = false;
        void* q = nullptr;
        void* stream = nullptr;
        double rate = 0;
        OFX::ContextEnum ctx = OFX::eContextNone;
    } seen;
    gBehaviour.render = [&](OFX::ImageEffect& fx, const OFX::RenderArguments& a) {
        // Every parameter is read at the render time taken from the in-arguments, 3 here.
        seen.b = fx.fetchBooleanParam("b")->getValueAtTime(a.time);
        seen.i = fx.fetchIntParam("i")->getValueAtTime(a.time);
        seen.c = fx.fetchChoiceParam("c")->getValueAtTime(a.time);
        seen.d = fx.fetchDoubleParam("d")->getValueAtTime(a.time);
        fx.fetchStringParam("s")->getValueAtTime(a.time, seen.s);
        seen.window = a.renderWindow;
        seen.cl = a.isEnabledOpenCLRender;
        seen.cuda = a.isEnabledCudaRender;
        seen.q = a.pOpenCLCmdQ;
        seen.stream = a.pCudaStream;
        seen.rate = fx.getFrameRate();
        seen.ctx = fx.getContext();
    };
    Effect e = makeEffectHandle(kOfxImageEffectContextPaint);
    // Registers a parameter with both the fake host's type field and its type property, then
    // returns it so the caller can set a value.
    auto addParam = [&](const char* name, const char* type) -> fakehost::Param& {
        fakehost::Param& p = e.params[name];
        p.type = type;
        p.props.setString(kOfxParamPropType, {type});
        return p;
    };
    addParam("b", kOfxParamTypeBoolean).intValue = 1;
    addParam("i", kOfxParamTypeInteger).intValue = 7;
    addParam("c", kOfxParamTypeChoice).intValue = 2;
    addParam("d", kOfxParamTypeDouble).doubleValue = 2.5;
    addParam("s", kOfxParamTypeString).stringValue = "/x/y.abc";
    ASSERT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatOK);
    PropSet in;
    int queue = 0;
    in.setDouble(kOfxPropTime, {3});
    in.setInt(kOfxImageEffectPropRenderWindow, {1, 2, 30, 40});
    // OpenCL is enabled with a queue pointer. A CUDA stream is supplied without its enable flag,
    // so the effect sees CUDA disabled and a null stream.
    in.setInt(kOfxImageEffectPropOpenCLEnabled, {1});
    in.setPointer(kOfxImageEffectPropOpenCLCommandQueue, &queue);
    in.setPointer(kOfxImageEffectPropCudaStream, &queue);  // not enabled: not taken
    EXPECT_EQ(callAction(kOfxImageEffectActionRender, e.handle(), in.handle()), kOfxStatOK);
    EXPECT_TRUE(seen.b);
    EXPECT_EQ(seen.i, 7);
    EXPECT_EQ(seen.c, 2);
    EXPECT_EQ(seen.d, 2.5);
    EXPECT_EQ(seen.s, "/x/y.abc");
    EXPECT_EQ(seen.window.x1, 1);
    EXPECT_EQ(seen.window.y2, 40);
    EXPECT_TRUE(seen.cl);
    EXPECT_FALSE(seen.cuda);
    EXPECT_EQ(seen.q, &queue);
    EXPECT_EQ(seen.stream, nullptr);
    // 25 comes from makeEffectHandle and the paint context from its argument, both read through
    // the effect, not the render arguments.
    EXPECT_EQ(seen.rate, 25.0);
    EXPECT_EQ(seen.ctx, OFX::eContextPaint);
    EXPECT_EQ(callAction(kOfxActionDestroyInstance, e.handle()), kOfxStatOK);
}

TEST(Instance, ClipPreferencesReachTheHostUnderEachClipsName)
{
    Loaded l;
    struct Case {
        const char* what;
        std::function<void(OFX::ImageEffect&, OFX::ClipPreferencesSetter&)> prefs;
        OfxStatus status;
        // The property names the host must receive and their values. The components property for a
        // clip is suffixed with "_" and the clip's name.
        std::vector<std::pair<std::string, std::string>> written;
    };
    // With no preferences the action returns reply default and writes nothing. Setting components
    // on two clips returns OK and writes exactly one property per clip.
    const Case cases[] = {
        {"nothing asked: the host's defaults", nullptr, kOfxStatReplyDefault, {}},
        {"source and output asked for",
         [](OFX::ImageEffect& fx, OFX::ClipPreferencesSetter& p) {
             p.setClipComponents(*fx.fetchClip("Output"), OFX::ePixelComponentRGBA);
             p.setClipComponents(*fx.fetchClip("Source"), OFX::ePixelComponentAlpha);
         },
         kOfxStatOK,
         {{"OfxImageClipPropComponents_Output", kOfxImageComponentRGBA},
          {"OfxImageClipPropComponents_Source", kOfxImageComponentAlpha}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gBehaviour.clipPreferences = c.prefs;
        Effect e = makeEffectHandle();
        ASSERT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatOK);
        PropSet out;
        EXPECT_EQ(callAction(kOfxImageEffectActionGetClipPreferences, e.handle(), nullptr, out.handle()), c.status);
        // An exact count, so the setter writes nothing beyond the listed properties.
        EXPECT_EQ(out.props.size(), c.written.size());
        for (const auto& [name, value] : c.written)
            EXPECT_EQ(out.str(name), value) << name;
        // Destroyed each iteration so the next case starts from a new instance; the status is not
        // checked.
        callAction(kOfxActionDestroyInstance, e.handle());
    }
}

TEST(Instance, FetchedImagesAreReleasedWithTheirOwner)
{
    Loaded l;
    OfxStatus insideStatus = kOfxStatOK;
    gBehaviour.render = [&](OFX::ImageEffect& fx, const OFX::RenderArguments& a) {
        std::unique_ptr<OFX::Image> img(fx.fetchClip("Source")->fetchImage(a.time));
        // The fake Output clip has no image, so this fetch returns null, and the check below
        // expects exactly that.
        std::unique_ptr<OFX::Image> none(fx.fetchClip("Output")->fetchImage(a.time));
        insideStatus = (img && !none) ? kOfxStatOK : kOfxStatFailed;
        throw 1;  // leaves through an exception: the image still goes back
    };
    Effect e = makeEffectHandle();
    auto img = std::make_unique<fakehost::Image>();
    // 4 by 4 pixels of byte RGBA is 64 bytes, and each row is 4 pixels times 4 bytes, the 16 row
    // bytes set below.
    img->pixels.resize(4 * 4 * 4);
    img->props.setPointer(kOfxImagePropData, img->pixels.data());
    img->props.setInt(kOfxImagePropBounds, {0, 0, 4, 4});
    img->props.setInt(kOfxImagePropRowBytes, {16});
    img->props.setString(kOfxImageEffectPropPixelDepth, {kOfxBitDepthByte});
    img->props.setString(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    e.clips["Source"].image = std::move(img);
    ASSERT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatOK);
    PropSet in;
    in.setDouble(kOfxPropTime, {0});
    in.setInt(kOfxImageEffectPropRenderWindow, {0, 0, 4, 4});
    // The thrown int maps to the generic failure, as in ExceptionMapping.
    EXPECT_EQ(callAction(kOfxImageEffectActionRender, e.handle(), in.handle()), kOfxStatFailed);
    EXPECT_EQ(insideStatus, kOfxStatOK);
    // One image handed out and one returned, by the unique_ptr destructor during unwinding, even
    // though render left through an exception.
    EXPECT_EQ(l.host.imagesFetched.load(), 1);
    EXPECT_EQ(l.host.imagesReleased.load(), 1);
    callAction(kOfxActionDestroyInstance, e.handle());
}

TEST(Instance, AnImageWithoutItsDataIsReleasedAndFailsTheRender)
{
    Loaded l;
    gBehaviour.render = [&](OFX::ImageEffect& fx, const OFX::RenderArguments& a) {
        std::unique_ptr<OFX::Image> img(fx.fetchClip("Source")->fetchImage(a.time));
    };
    Effect e = makeEffectHandle();
    // An image with no properties at all, so building the support layer's image from it fails
    // inside fetchImage.
    e.clips["Source"].image = std::make_unique<fakehost::Image>();  // no properties at all
    ASSERT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatOK);
    PropSet in;
    in.setDouble(kOfxPropTime, {0});
    in.setInt(kOfxImageEffectPropRenderWindow, {0, 0, 4, 4});
    EXPECT_EQ(callAction(kOfxImageEffectActionRender, e.handle(), in.handle()), kOfxStatErrUnknown);
    // Although wrapping failed, every image the host handed out was still released.
    EXPECT_EQ(l.host.imagesReleased.load(), l.host.imagesFetched.load());
    callAction(kOfxActionDestroyInstance, e.handle());
}

// ---------------------------------------------------------------- overlays

class TestInteract : public OFX::OverlayInteract {
public:
    TestInteract(OfxInteractHandle h, OFX::ImageEffect* fx) : OFX::OverlayInteract(h, fx) {}
    bool draw(const OFX::DrawArgs& a) override
    {
        // Records the pixel scale for the test; returning true makes the draw action reply OK.
        lastPixelScale = a.pixelScale;
        return true;
    }
    bool penDown(const OFX::PenArgs& a) override
    {
        // Records the pen position, then asks for a redraw through the effect only while one is
        // attached. True for positive x gives OK, and false gives reply default.
        lastPen = a.penPosition;
        // The overlay can outlive its effect, as the last part of ActionsReachTheInteract
        // exercises.
        if (_effect)
            _effect->redrawOverlays();
        return a.penPosition.x > 0;
    }
    // Static so a test can read them without reaching the interact object the layer creates.
    static inline OfxPointD lastPixelScale{0, 0};
    static inline OfxPointD lastPen{0, 0};
};

// Ties TestInteract to an overlay main entry through the descriptor template.
class TestOverlayDescriptor : public OFX::DefaultEffectOverlayDescriptor<TestOverlayDescriptor, TestInteract> {
};

TEST(Overlay, HandedOverOnlyWithTheInteractSuite)
{
    for (bool withInteract : {true, false}) {
        // The second flag decides whether the fake host offers the interact suite.
        Loaded l(true, withInteract);
        gBehaviour.describe = [](OFX::ImageEffectDescriptor& d) {
            d.setOverlayInteractDescriptor(new TestOverlayDescriptor);
        };
        Effect e;
        ASSERT_EQ(callAction(kOfxActionDescribe, e.handle()), kOfxStatOK);
        // The overlay property is written only when the interact suite was found at load.
        EXPECT_EQ(e.props.has(kOfxImageEffectPluginPropOverlayInteractV1), withInteract);
    }
}

TEST(Overlay, ActionsReachTheInteract)
{
    Loaded l;
    OfxPluginEntryPoint* overlayMain = nullptr;
    gBehaviour.describe = [&](OFX::ImageEffectDescriptor& d) {
        auto* desc = new TestOverlayDescriptor;
        // The overlay main entry is captured during describe; the rest of the test calls it the
        // way a host would.
        overlayMain = desc->getMainEntry();
        d.setOverlayInteractDescriptor(desc);
    };
    Effect descriptor;
    ASSERT_EQ(callAction(kOfxActionDescribe, descriptor.handle()), kOfxStatOK);
    ASSERT_NE(overlayMain, nullptr);
    Effect e = makeEffectHandle();
    ASSERT_EQ(callAction(kOfxActionCreateInstance, e.handle()), kOfxStatOK);

    PropSet interact;  // the fake host's interact handle is its property set
    // The effect instance pointer is how the overlay finds its effect when it is created.
    interact.setPointer(kOfxPropEffectInstance, e.handle());
    void* ih = &interact;
    ASSERT_EQ(overlayMain(kOfxActionCreateInstance, ih, nullptr, nullptr), kOfxStatOK);

    PropSet draw;
    draw.setDouble(kOfxPropTime, {0});
    draw.setDouble(kOfxInteractPropPixelScale, {2, 3});
    EXPECT_EQ(overlayMain(kOfxInteractActionDraw, ih, draw.handle(), nullptr), kOfxStatOK);
    EXPECT_EQ(TestInteract::lastPixelScale.x, 2);
    EXPECT_EQ(TestInteract::lastPixelScale.y, 3);

    // A copy keeps the time and pixel scale and adds a pen position.
    PropSet pen = draw;
    pen.setDouble(kOfxInteractPropPenPosition, {5, 6});
    EXPECT_EQ(overlayMain(kOfxInteractActionPenDown, ih, pen.handle(), nullptr), kOfxStatOK);
    EXPECT_EQ(TestInteract::lastPen.y, 6);
    // One redraw, from the pen-down above, which went through the effect.
    EXPECT_EQ(l.host.redraws.load(), 1);
    // A negative x makes penDown return false, so the action replies default.
    pen.setDouble(kOfxInteractPropPenPosition, {-5, 6});
    EXPECT_EQ(overlayMain(kOfxInteractActionPenDown, ih, pen.handle(), nullptr), kOfxStatReplyDefault);

    PropSet noPen = draw;
    // Without a pen position, pen down reads a missing property and gives kOfxStatErrUnknown.
    EXPECT_EQ(overlayMain(kOfxInteractActionPenDown, ih, noPen.handle(), nullptr), kOfxStatErrUnknown);
    EXPECT_EQ(overlayMain(nullptr, ih, nullptr, nullptr), kOfxStatErrValue);
    EXPECT_EQ(overlayMain("OfxInteractActionNoSuch", ih, nullptr, nullptr), kOfxStatReplyDefault);
    PropSet stranger;
    // An interact handle never created through the create action is refused as a bad handle.
    EXPECT_EQ(overlayMain(kOfxInteractActionDraw, &stranger, draw.handle(), nullptr), kOfxStatErrBadHandle);

    // The effect goes first: the overlay outlives it without touching it.
    ASSERT_EQ(callAction(kOfxActionDestroyInstance, e.handle()), kOfxStatOK);
    pen.setDouble(kOfxInteractPropPenPosition, {5, 6});
    // With the effect gone, pen down at positive x still replies OK.
    EXPECT_EQ(overlayMain(kOfxInteractActionPenDown, ih, pen.handle(), nullptr), kOfxStatOK);
    EXPECT_EQ(overlayMain(kOfxActionDestroyInstance, ih, nullptr, nullptr), kOfxStatOK);
    // Once the interact is destroyed, its handle is refused like any unknown one.
    EXPECT_EQ(overlayMain(kOfxInteractActionDraw, ih, draw.handle(), nullptr), kOfxStatErrBadHandle);
}

} // namespace

// Bad input from a host: null or unknown actions, null or foreign handles, missing arguments and arguments of the
// wrong type. Every call answers an OFX status; nothing crashes and no exception leaves the plug-in.
#include <functional>

#include "EffectTestSupport.h"
#include "ofxInteract.h"

namespace efx {
namespace {

// Empty fixture: it only gives these tests their own name over the effect test support.
class BadInputTest : public EffectTest {};

// `what` labels failure messages. `run` holds a call that is built first and made later in the
// loop.
struct Call {
    const char* what;
    std::function<OfxStatus()> run;
    bool replyDefaultAllowed;  // an unknown action may be answered "not trapped"
};

// Every call is a valid call with one thing wrong. It must answer a status that is neither OK nor
// an escaped exception, and it must leave no image fetched.
TEST_F(BadInputTest, EffectEntryAnswersAStatus) {
    Plugin& p = load();
    ASSERT_EQ(p.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    auto inst = instance();
    // 32 by 32 source and output images let the render cases reach the stage where images are
    // fetched. `imagesOutstanding` then shows whether a failing call released them.
    inst->setImage("Source", makeImage({0, 0, 32, 32}));
    inst->setImage("Output", makeImage({0, 0, 32, 32}));
    Effect* desc = p.contextDescriptor(kOfxImageEffectContextFilter);
    // `h` is the one valid instance handle, so the instance cases fail only on their bad action or
    // arguments.
    const void* h = inst->handle();
    PropertySet scratch;  // a property set passed where an effect handle belongs
    // A zeroed buffer that the plug-in never created, passed where a handle belongs.
    int garbage[16] = {};

    // Fills every render argument with a valid value, then lets `edit` remove or retype exactly
    // one. For example, "render without time" differs from a good render only by the missing
    // kOfxPropTime.
    auto renderArgs = [](std::function<void(PropertySet&)> edit) {
        auto in = std::make_shared<PropertySet>();
        in->setDouble(kOfxPropTime, 0);
        in->setString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
        in->setInts(kOfxImageEffectPropRenderWindow, {0, 0, 32, 32});
        in->setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
        edit(*in);
        return in;
    };
    // Captures the action, handle and shared property sets by value, so the sets live until the
    // call runs. A null set becomes a null property handle.
    auto act = [&](const char* action, const void* handle, std::shared_ptr<PropertySet> in,
                   std::shared_ptr<PropertySet> out) {
        return [=, &p] { return p.callAction(action, handle, in ? in->handle() : nullptr, out ? out->handle() : nullptr); };
    };
    // An out-argument set already holding a 32 by 32 region of definition, for the case where only
    // the in-arguments are missing.
    auto outRod = [] {
        auto o = std::make_shared<PropertySet>(true);
        o->setDoubles(kOfxImageEffectPropRegionOfDefinition, {0, 0, 32, 32});
        return o;
    };
    // Holds only what `edit` puts in it, so the context can be given with an unknown name or as an
    // int.
    auto inContext = [](const std::function<void(PropertySet&)>& edit) {
        auto in = std::make_shared<PropertySet>();
        edit(*in);
        return in;
    };

    const std::vector<Call> calls = {
        {"null action", act(nullptr, h, nullptr, nullptr), false},
        {"null action, null handle", act(nullptr, nullptr, nullptr, nullptr), false},
        {"unknown action on an instance", act("OfxActionNoSuchThing", h, nullptr, nullptr), true},
        {"unknown action, null handle", act("OfxActionNoSuchThing", nullptr, nullptr, nullptr), true},
        {"empty action", act("", h, nullptr, nullptr), true},
        {"describe with null handle", act(kOfxActionDescribe, nullptr, nullptr, nullptr), false},
        {"describe in context without arguments", act(kOfxImageEffectActionDescribeInContext, desc->handle(), nullptr,
                                                      nullptr), false},
        {"describe in unknown context",
         act(kOfxImageEffectActionDescribeInContext, desc->handle(),
             inContext([](PropertySet& s) { s.setString(kOfxImageEffectPropContext, "OfxImageEffectContextBogus"); }),
             nullptr),
         false},
        {"describe in context given as int",
         act(kOfxImageEffectActionDescribeInContext, desc->handle(),
             inContext([](PropertySet& s) { s.setInt(kOfxImageEffectPropContext, 2); }), nullptr),
         false},
        {"create instance with null handle", act(kOfxActionCreateInstance, nullptr, nullptr, nullptr), false},
        {"create instance on a foreign handle", act(kOfxActionCreateInstance, garbage, nullptr, nullptr), false},
        {"create instance on a property set", act(kOfxActionCreateInstance, scratch.handle(), nullptr, nullptr),
         false},
        {"render with null handle", act(kOfxImageEffectActionRender, nullptr, renderArgs([](PropertySet&) {}), nullptr),
         false},
        {"render on a descriptor", act(kOfxImageEffectActionRender, desc->handle(), renderArgs([](PropertySet&) {}),
                                       nullptr), false},
        {"render on a foreign handle", act(kOfxImageEffectActionRender, garbage, renderArgs([](PropertySet&) {}),
                                           nullptr), false},
        {"render without arguments", act(kOfxImageEffectActionRender, h, nullptr, nullptr), false},
        {"render without time",
         act(kOfxImageEffectActionRender, h, renderArgs([](PropertySet& s) { s.remove(kOfxPropTime); }), nullptr),
         false},
        {"render without window",
         act(kOfxImageEffectActionRender, h,
             renderArgs([](PropertySet& s) { s.remove(kOfxImageEffectPropRenderWindow); }), nullptr),
         false},
        {"render with time as text",
         act(kOfxImageEffectActionRender, h, renderArgs([](PropertySet& s) { s.setString(kOfxPropTime, "0"); }),
             nullptr),
         false},
        {"render with window as doubles",
         act(kOfxImageEffectActionRender, h,
             renderArgs([](PropertySet& s) { s.setDoubles(kOfxImageEffectPropRenderWindow, {0, 0, 32, 32}); }),
             nullptr),
         false},
        {"render with a short window",
         act(kOfxImageEffectActionRender, h,
             renderArgs([](PropertySet& s) { s.setInts(kOfxImageEffectPropRenderWindow, {0, 0}); }), nullptr),
         false},
        {"region of definition without out arguments",
         act(kOfxImageEffectActionGetRegionOfDefinition, h, renderArgs([](PropertySet&) {}), nullptr), false},
        {"region of definition without in arguments",
         act(kOfxImageEffectActionGetRegionOfDefinition, h, nullptr, outRod()), false},
        {"regions of interest without arguments",
         act(kOfxImageEffectActionGetRegionsOfInterest, h, nullptr, nullptr), false},
        {"regions of interest without the region",
         act(kOfxImageEffectActionGetRegionsOfInterest, h, renderArgs([](PropertySet&) {}),
             std::make_shared<PropertySet>(true)),
         false},
        {"identity without arguments", act(kOfxImageEffectActionIsIdentity, h, nullptr, nullptr), false},
        {"identity with time as text",
         act(kOfxImageEffectActionIsIdentity, h, renderArgs([](PropertySet& s) { s.setString(kOfxPropTime, "x"); }),
             std::make_shared<PropertySet>(true)),
         false},
        {"purge on a foreign handle", act(kOfxActionPurgeCaches, garbage, nullptr, nullptr), false},
        {"destroy on a foreign handle", act(kOfxActionDestroyInstance, garbage, nullptr, nullptr), false},
        {"destroy on a descriptor", act(kOfxActionDestroyInstance, desc->handle(), nullptr, nullptr), false},
    };
    // Checked for every call: no escaped exception, never OK, and "reply default" only where the
    // case allows it.
    for (const Call& c : calls) {
        const OfxStatus st = c.run();
        EXPECT_NE(st, kStatusExceptionEscaped) << c.what;
        EXPECT_NE(st, kOfxStatOK) << c.what;
        if (!c.replyDefaultAllowed) {
            EXPECT_NE(st, kOfxStatReplyDefault) << c.what;
        }
        // An image fetched during a call that then fails must still have been released.
        EXPECT_EQ(inst->imagesOutstanding(), 0) << c.what;
    }
    // The two answers that are fixed: no action at all is a bad value; an action nobody traps is left to the
    // host's default, as OFX asks of every untrapped action.
    EXPECT_EQ(act(nullptr, h, nullptr, nullptr)(), kOfxStatErrValue);
    EXPECT_EQ(act("OfxActionNoSuchThing", h, nullptr, nullptr)(), kOfxStatReplyDefault);
    // The instance still works afterwards.
    OfxRectD rod{};
    // The instance still answers after all the bad calls, and x2 = 32 is the width of the source
    // image.
    EXPECT_EQ(inst->regionOfDefinition(0, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x2, 32);
}

// Calls the overlay entry point directly with bad actions, handles and arguments, after a working
// overlay has been created.
TEST_F(BadInputTest, OverlayEntryAnswersAStatus) {
    load();
    auto inst = instance();
    OfxStatus st = kOfxStatOK;
    // The status of a failed creation is written to `st` and printed when no overlay comes back.
    auto ov = inst->createOverlay(&st);
    ASSERT_NE(ov, nullptr) << st;
    OfxPluginEntryPoint* entry = plugin_->overlayEntry();
    ASSERT_NE(entry, nullptr);
    int garbage[16] = {};
    // Holds the instance, pixel scale and time but no pen position, so pen actions lack exactly
    // that argument.
    PropertySet noPen;
    noPen.setPointer(kOfxPropEffectInstance, inst->handle());
    noPen.setDoubles(kOfxInteractPropPixelScale, {1, 1});
    noPen.setDouble(kOfxPropTime, 0);
    // The same arguments as `noPen`, with the pen position added as strings.
    PropertySet penAsText;
    penAsText.copyFrom(noPen);
    penAsText.setStrings(kOfxInteractPropPenPosition, {"1", "2"});
    struct Case {
        const char* what;
        const char* action;
        const void* handle;
        OfxPropertySetHandle in;
        bool replyDefaultAllowed;
    };
    const Case cases[] = {
        {"null action", nullptr, ov->handle(), nullptr, false},
        {"unknown action", "OfxInteractActionWobble", ov->handle(), nullptr, true},
        {"draw with null handle", kOfxInteractActionDraw, nullptr, noPen.handle(), false},
        {"draw on a foreign handle", kOfxInteractActionDraw, garbage, noPen.handle(), false},
        {"pen down without arguments", kOfxInteractActionPenDown, ov->handle(), nullptr, false},
        {"pen motion without pen position", kOfxInteractActionPenMotion, ov->handle(), noPen.handle(), false},
        {"pen up with pen position as text", kOfxInteractActionPenUp, ov->handle(), penAsText.handle(), false},
        {"create on a foreign handle", kOfxActionCreateInstance, garbage, nullptr, false},
    };
    // The entry point is called directly here, so an exception leaving it is caught and recorded
    // as a failure. `continue` then skips that case's status checks.
    for (const Case& c : cases) {
        OfxStatus got = kOfxStatOK;
        try {
            got = entry(c.action, c.handle, c.in, nullptr);
        } catch (...) {
            ADD_FAILURE() << c.what << ": an exception left the overlay entry";
            continue;
        }
        EXPECT_NE(got, kOfxStatOK) << c.what;
        if (!c.replyDefaultAllowed) {
            EXPECT_NE(got, kOfxStatReplyDefault) << c.what;
        }
    }
    // The two answers that are fixed, as for the effect entry: no action is a bad value, and an
    // unknown action is left to the host's default.
    EXPECT_EQ(entry(nullptr, ov->handle(), nullptr, nullptr), kOfxStatErrValue);
    EXPECT_EQ(entry("OfxInteractActionWobble", ov->handle(), nullptr, nullptr), kOfxStatReplyDefault);
    // The overlay still answers.
    EXPECT_EQ(ov->penMotion(1, 1, {1, 1}), kOfxStatOK);
}

// Each index, whether negative, past the plug-ins or very large, must give a null plug-in rather
// than read outside the list.
TEST_F(BadInputTest, PluginListOutOfRange) {
    Host host;
    ASSERT_TRUE(host.loadBinary(bundleBinary()));
    for (int i : {-1, 1, 7, 1 << 30}) EXPECT_EQ(host.rawGetPlugin(i), nullptr) << i;
}

}  // namespace
}  // namespace efx

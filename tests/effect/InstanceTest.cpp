// Instance actions through the host: region of definition, regions of interest, identity, purge, creation on
// hosts that lack a parameter, a clip or an optional suite.
#include "EffectTestSupport.h"
#include "ofxInteract.h"
#include "ofxMultiThread.h"

namespace efx {
namespace {

class InstanceTest : public EffectTest {};

// For each context, the instance must find the clip that matteClipName names for it and must have
// set its instance-data pointer; each instance is then destroyed with an OK status.
TEST_F(InstanceTest, BindsTheMatteClipByContext) {
    load();
    for (const std::string& ctx : allContexts()) {
        auto inst = instance(ctx);
        EXPECT_NE(inst->findClip(matteClipName(ctx)), nullptr) << ctx;
        EXPECT_NE(inst->props().getPointer(kOfxPropInstanceData), nullptr) << ctx;
        EXPECT_EQ(inst->destroy(), kOfxStatOK) << ctx;
    }
}

// Every combination of context, source bounds and uvMode 0 to 2 gets a fresh instance. The region
// of definition must equal the source bounds exactly, including bounds that reach into negative
// coordinates such as {-40, -8, 24, 8}.
TEST_F(InstanceTest, RegionOfDefinitionIsTheSourcesInEveryMode) {
    load();
    const OfxRectI sourceBounds[] = {{0, 0, 64, 32}, {10, 20, 110, 70}, {-40, -8, 24, 8}};
    for (const std::string& ctx : allContexts())
        for (const OfxRectI& b : sourceBounds)
            for (int mode = 0; mode < 3; ++mode) {
                auto inst = instance(ctx);
                inst->setImage("Source", makeImage(b));
                inst->param("uvMode").setValue(mode);
                OfxRectD rod{};
                ASSERT_EQ(inst->regionOfDefinition(0, &rod), kOfxStatOK);
                // The integer bounds convert to doubles without loss, so exact equality of the
                // four edges is a fair test.
                const OfxRectD want{double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
                EXPECT_TRUE(rod.x1 == want.x1 && rod.y1 == want.y1 && rod.x2 == want.x2 && rod.y2 == want.y2)
                    << ctx << " mode " << mode << ": got " << rectText(rod) << " want " << rectText(want);
            }
}

// The clip's region of definition {-5, -6, 300, 200} is set apart from the 8x8 image, so matching
// the clip shows that the result comes from the clip and not from the image's bounds.
TEST_F(InstanceTest, RegionOfDefinitionFollowsTheClipNotTheImage) {
    load();
    auto inst = instance();
    inst->setImage("Source", makeImage({0, 0, 8, 8}));
    inst->clip("Source").setRegionOfDefinition({-5, -6, 300, 200});
    OfxRectD rod{};
    ASSERT_EQ(inst->regionOfDefinition(3, &rod), kOfxStatOK);
    EXPECT_EQ(rectText(rod), rectText({-5, -6, 300, 200}));
}

TEST_F(InstanceTest, RegionsOfInterestAsTabled) {
    // The wireframe reads the source under the region asked for; the unwrap and the rewrap read the whole
    // source, and the rewrap the whole UV texture and the whole matte; outside the rewrap the matte gets the
    // region asked for.
    load();
    // One table row: the mode, which optional inputs are connected, and the set of clips whose
    // region of interest the plug-in must write.
    struct Case {
        int uvMode;
        bool matteConnected, uvConnected;
        std::set<std::string> want;  // "matte" stands for the context's matte clip
    };
    // Unwrap (mode 1) never asks for the UV texture, even when it is connected. Only rewrap (mode
    // 2) with the texture connected adds UVTexture.
    const Case cases[] = {
        {0, false, false, {"Source"}},
        {0, false, true, {"Source"}},
        {0, true, false, {"Source", "matte"}},
        {0, true, true, {"Source", "matte"}},
        {1, false, true, {"Source"}},
        {1, true, true, {"Source", "matte"}},
        {2, false, false, {"Source"}},
        {2, false, true, {"Source", "UVTexture"}},
        {2, true, true, {"Source", "matte", "UVTexture"}},
    };
    // Each of the four rectangles differs from the others, so every expectation can tell which
    // rectangle a clip was given.
    const OfxRectD roi{12, 14, 90, 60};
    const OfxRectD sourceRod{-5, -6, 300, 200};
    const OfxRectD textureRod{0, 0, 2048, 1024};
    const OfxRectD matteRod{-20, 0, 640, 480};
    // A rectangle no real region uses, handed to regionsOfInterest so that a clip the plug-in
    // leaves alone can be told apart from one it wrote.
    const OfxRectD sentinel{-1, -1, -1, -1};
    for (const std::string& ctx : allContexts())
        for (const Case& c : cases) {
            const std::string what = ctx + " uvMode " + std::to_string(c.uvMode) + " matte " +
                                     std::to_string(c.matteConnected) + " uv " + std::to_string(c.uvConnected);
            auto inst = instance(ctx);
            inst->param("uvMode").setValue(c.uvMode);
            inst->setImage("Source", makeImage({0, 0, 100, 100}));
            inst->clip("Source").setRegionOfDefinition(sourceRod);
            inst->clip("UVTexture").setRegionOfDefinition(textureRod);
            inst->clip(matteClipName(ctx)).setRegionOfDefinition(matteRod);
            inst->setConnected(matteClipName(ctx), c.matteConnected);
            inst->setConnected("UVTexture", c.uvConnected);
            std::map<std::string, OfxRectD> got;
            std::set<std::string> written;
            const OfxStatus st = inst->regionsOfInterest(0, roi, &got, &written, &sentinel);
            EXPECT_EQ(st, kOfxStatOK);
            std::set<std::string> want;
            // Table rows say "matte", which is swapped here for the context's own matte clip name
            // before the sets are compared.
            for (const auto& w : c.want) want.insert(w == "matte" ? matteClipName(ctx) : w);
            EXPECT_EQ(written, want) << what;
            // Wireframe (mode 0) reads the source under the requested roi. Unwrap and rewrap read
            // the whole source, so they get sourceRod {-5, -6, 300, 200}.
            EXPECT_EQ(rectText(got["Source"]), rectText(c.uvMode == 0 ? roi : sourceRod)) << what;
            if (c.matteConnected) {
                // A matte is checked only when it is connected. Under rewrap it gets its whole
                // region of definition, and in modes 0 and 1 it gets the requested roi.
                EXPECT_EQ(rectText(got[matteClipName(ctx)]), rectText(c.uvMode == 2 ? matteRod : roi)) << what;
            }
            EXPECT_EQ(rectText(got["UVTexture"]), rectText(want.count("UVTexture") ? textureRod : sentinel))
                << what << ": UVTexture keeps the host's default outside the rewrap";
        }
}

// Projection is keyed on at 0, off at 5 and on again at 9. The cases expect no identity at 4.5,
// before the off key, and identity at 5 and 7.25; at 9 it is on again.
TEST_F(InstanceTest, IdentityWhenProjectionIsOffAtThatTime) {
    load();
    for (const std::string& ctx : allContexts()) {
        auto inst = instance(ctx);
        inst->setImage("Source", makeImage({0, 0, 16, 16}));
        Param& enable = inst->param("enableProjection");
        enable.setValueAtTime(0, 1.0);
        enable.setValueAtTime(5, 0.0);
        enable.setValueAtTime(9, 1.0);
        struct Case {
            double t;
            bool identity;
        };
        for (const Case c : {Case{0, false}, Case{4.5, false}, Case{5, true}, Case{7.25, true}, Case{9, false}}) {
            std::string clip = "unset";
            double t = -123;
            const OfxStatus st = inst->isIdentity(c.t, {0, 0, 16, 16}, &clip, &t);
            // When identity holds, the plug-in must name Source as the clip to pass through, at
            // the same time it was asked about.
            if (c.identity) {
                EXPECT_EQ(st, kOfxStatOK) << ctx << " t=" << c.t;
                EXPECT_EQ(clip, "Source") << ctx << " t=" << c.t;
                EXPECT_EQ(t, c.t) << ctx;
            } else {
                EXPECT_EQ(st, kOfxStatReplyDefault) << ctx << " t=" << c.t;
                EXPECT_EQ(clip, "") << "outputs left alone";
                EXPECT_EQ(t, c.t) << "outputs left alone";
            }
        }
    }
}

// Cache purges, run twice in a row, clip and parameter change notices, clip preferences, and a
// begin and end of sequence render are each expected to succeed on a fresh instance.
TEST_F(InstanceTest, PurgeAndClipChangeAreHarmless) {
    load();
    auto inst = instance();
    EXPECT_TRUE(ok(inst->purgeCaches()));
    EXPECT_TRUE(ok(inst->purgeCaches()));
    EXPECT_TRUE(ok(inst->instanceChanged(kOfxTypeClip, "Source", kOfxChangeUserEdited, 0)));
    EXPECT_TRUE(ok(inst->instanceChanged(kOfxTypeParameter, "uvMode", kOfxChangeUserEdited, 0)));
    PropertySet prefs(true);
    EXPECT_TRUE(ok(inst->getClipPreferences(&prefs)));
    EXPECT_TRUE(ok(inst->beginSequenceRender(0, 10)));
    EXPECT_TRUE(ok(inst->endSequenceRender(0, 10)));
    // Nothing was fetched by any of these.
    EXPECT_EQ(inst->imageFetchAttempts(), 0);
    EXPECT_EQ(inst->destroy(), kOfxStatOK);
}

// Refusing gpuEnable still lets an instance be created and answer region of definition in every
// context. The next test shows that refusing other parameters does not.
TEST_F(InstanceTest, HostWithoutGpuEnableStillGetsAnInstance) {
    HostOptions o;
    o.refusedParams = {"gpuEnable"};
    load(o);
    for (const std::string& ctx : allContexts()) {
        auto inst = instance(ctx);
        inst->setImage("Source", makeImage({0, 0, 16, 16}));
        OfxRectD rod{};
        EXPECT_EQ(inst->regionOfDefinition(0, &rod), kOfxStatOK) << ctx;
        EXPECT_EQ(inst->destroy(), kOfxStatOK) << ctx;
    }
}

// Each case refuses either a set of clips or a set of parameters, and every context must then fail
// creation. It must return a null instance and a non-OK status that is not the escaped-exception
// status.
TEST_F(InstanceTest, ClipOrParameterTheHostCannotHandOutFailsCreation) {
    struct Case {
        std::set<std::string> clips, params;
    };
    const Case cases[] = {
        {{"Source"}, {}}, {{"Output"}, {}}, {{"UVTexture"}, {}}, {{"Matte", "Brush"}, {}},
        {{}, {"fov"}},    {{}, {"alembicFile"}}, {{}, {"faceCulling"}}, {{}, {"enableProjection"}},
    };
    for (const Case& c : cases) {
        HostOptions o;
        o.refusedClips = c.clips;
        o.refusedParams = c.params;
        // The plug-in is loaded again for each case, so every case starts from a host with only
        // that case's refusals.
        load(o);
        for (const std::string& ctx : allContexts()) {
            OfxStatus st = kOfxStatOK;
            auto inst = plugin_->createInstance(ctx, &st);
            // The label takes the first name in sorted order, so the case {"Matte", "Brush"} is
            // reported as "Brush in <context>".
            const std::string what = (c.clips.empty() ? *c.params.begin() : *c.clips.begin()) + " in " + ctx;
            EXPECT_EQ(inst, nullptr) << what;
            EXPECT_FALSE(ok(st)) << what << " gave status " << st;
            EXPECT_NE(st, kStatusExceptionEscaped) << what;
        }
    }
}

TEST_F(InstanceTest, HostWithoutOptionalSuitesStillWorks) {
    const std::set<std::string> withheld[] = {
        {kOfxMultiThreadSuite}, {kOfxInteractSuite}, {kOfxMultiThreadSuite, kOfxInteractSuite}};
    for (const auto& w : withheld) {
        HostOptions o;
        o.withheldSuites = w;
        // Overlays are advertised only when the interact suite is offered. In the third case,
        // where both suites are withheld, they are not advertised.
        o.supportsOverlays = !w.count(kOfxInteractSuite);
        load(o);
        // A set is sorted, so the two-suite case is labelled by its first name in that order, with
        // " and more" appended.
        const std::string what = *w.begin() + (w.size() > 1 ? " and more" : "");
        for (const std::string& ctx : allContexts()) {
            ASSERT_EQ(plugin_->describeInContext(ctx), kOfxStatOK) << what;
            auto inst = instance(ctx);
            inst->setImage("Source", makeImage({0, 0, 32, 16}));
            OfxRectD rod{};
            EXPECT_EQ(inst->regionOfDefinition(0, &rod), kOfxStatOK) << what;
            // The right edge must match the 32-pixel-wide source, so the region really comes from
            // the clip.
            EXPECT_EQ(rod.x2, 32) << what;
            std::string clip;
            double t = 0;
            // With projection off at time 0, isIdentity has to answer OK. This shows the identity
            // path works without the withheld suites.
            inst->param("enableProjection").setValue(0);
            EXPECT_EQ(inst->isIdentity(0, {0, 0, 32, 16}, &clip, &t), kOfxStatOK) << what;
        }
    }
}

// Builds the Host directly instead of calling load(). It then runs the plug-in's load and describe
// by hand, so their statuses can be inspected even though the parameter suite is withheld.
TEST_F(InstanceTest, HostMissingACoreSuiteIsRefusedCleanly) {
    HostOptions o;
    o.withheldSuites = {kOfxParameterSuite};
    host_ = std::make_unique<Host>(o);
    ASSERT_TRUE(host_->loadBinary(bundleBinary()));
    Plugin& p = host_->plugin(0);
    const OfxStatus load = p.load();
    const OfxStatus describe = p.describe();
    // The test passes if load or describe fails. Either way, no exception may escape through the
    // host.
    EXPECT_FALSE(ok(load) && ok(describe)) << "load " << load << ", describe " << describe;
    EXPECT_TRUE(host_->escapedExceptions().empty());
}

}  // namespace
}  // namespace efx

// The effect as a host lists and describes it: the factory, the effect descriptor, and the clips and parameters
// of every context, read back from the properties the plug-in set.
#include <cfloat>
#include <climits>
#include <optional>

#include "EffectTestSupport.h"

namespace efx {
namespace {

// Adds nothing to EffectTest, so each test gets the shared fixture's load, instance and data
// helpers.
class DescribeTest : public EffectTest {};

// Uses a Host of its own rather than the fixture's load, so it sees the bare factory list just as
// a host first finds it.
TEST_F(DescribeTest, FactoryListHasTheOneEffect) {
    Host host;
    std::string err;
    // loadBinary reports why a load failed through err, which is streamed into the assertion
    // message.
    ASSERT_TRUE(host.loadBinary(bundleBinary(), &err)) << err;
    // The bundle must export exactly one plug-in, so index 0 is the effect under test.
    ASSERT_EQ(host.pluginCount(), 1);
    Plugin& p = host.plugin(0);
    EXPECT_EQ(p.identifier(), "com.trelvix.ofx");
    EXPECT_EQ(p.versionMajor(), 1u);
    EXPECT_EQ(p.versionMinor(), 1u);
    EXPECT_EQ(p.api(), kOfxImageEffectPluginApi);
    EXPECT_EQ(p.apiVersion(), 1);
    EXPECT_NE(p.raw()->mainEntry, nullptr);
    // Both entry points must be filled in; a host calls setHost before mainEntry, and either being
    // null makes the plug-in unusable.
    EXPECT_NE(p.raw()->setHost, nullptr);
    // Asking again gives the same list.
    EXPECT_EQ(host.rawGetNumberOfPlugins(), 1);
    // Compared by pointer: the second call must hand back the very struct the first did, not an
    // equal copy.
    EXPECT_EQ(host.rawGetPlugin(0), p.raw());
}

// Reads the descriptor after load() has described the effect, checking string lists, integer flags
// and the overlay pointer.
TEST_F(DescribeTest, EffectDescriptorAsTheHostReadsIt) {
    Plugin& p = load();
    PropertySet& d = p.descriptor()->props();
    struct StringCase {
        const char* prop;
        std::vector<std::string> want;
    };
    const StringCase strings[] = {
        {kOfxPropLabel, {"Trelvix"}},
        {kOfxPropShortLabel, {"Trelvix"}},
        {kOfxPropLongLabel, {"Trelvix"}},
        {kOfxImageEffectPluginPropGrouping, {"Kestrune"}},
        {kOfxImageEffectPropSupportedContexts,
         {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral, kOfxImageEffectContextPaint}},
        {kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat}},
        {kOfxImageEffectPropOpenCLRenderSupported, {"true"}},
        {kOfxImageEffectPropCudaRenderSupported, {"true"}},
        {kOfxImageEffectPropCudaStreamSupported, {"true"}},
        {kOfxImageEffectPropMetalRenderSupported, {"false"}},
    };
    // getStrings returns the whole list, so order and count matter: the contexts must come as
    // filter, general, paint, and a fourth entry or a swap fails.
    for (const auto& c : strings) EXPECT_EQ(d.getStrings(c.prop), c.want) << c.prop;
    // Metal reads "false" in the table yet must be unwritten, so that "false" is the host default,
    // not a value the plug-in set.
    EXPECT_FALSE(d.wasWritten(kOfxImageEffectPropMetalRenderSupported)) << "no Metal support is declared";

    struct IntCase {
        const char* prop;
        int want;
    };
    const IntCase ints[] = {
        {kOfxImageEffectPluginPropSingleInstance, 0},     {kOfxImageEffectPluginPropHostFrameThreading, 0},
        {kOfxImageEffectPropSupportsMultiResolution, 1},  {kOfxImageEffectPropSupportsTiles, 0},
        {kOfxImageEffectPropTemporalClipAccess, 0},       {kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0},
        {kOfxImageEffectPropSupportsMultipleClipPARs, 0},
    };
    for (const auto& c : ints) {
        EXPECT_EQ(d.getInt(c.prop), c.want) << c.prop;
        // Each flag must also have been written, so a host default that happens to match the
        // wanted value does not pass.
        EXPECT_TRUE(d.wasWritten(c.prop)) << c.prop << " is set explicitly";
    }
    EXPECT_NE(d.getPointer(kOfxImageEffectPluginPropOverlayInteractV1), nullptr) << "the overlay is handed over";
}

// Describing a second time must leave the same set of property names with the same ints, doubles,
// strings and pointers.
TEST_F(DescribeTest, DescribingTwiceGivesTheSameDescriptor) {
    Plugin& p = load();
    // The map holds its own Property values, so the second describe cannot alter the snapshot it
    // is compared with.
    std::map<std::string, Property> first;
    for (const auto& n : p.descriptor()->props().names()) first[n] = p.descriptor()->props().get(n);
    ASSERT_EQ(p.describe(), kOfxStatOK);
    PropertySet& again = p.descriptor()->props();
    // Equal size together with every first-pass name found again means no property was added or
    // dropped.
    ASSERT_EQ(again.names().size(), first.size());
    for (const auto& [name, prop] : first) {
        const Property q = again.get(name);
        EXPECT_EQ(q.ints, prop.ints) << name;
        EXPECT_EQ(q.doubles, prop.doubles) << name;
        EXPECT_EQ(q.strings, prop.strings) << name;
        EXPECT_EQ(q.pointers, prop.pointers) << name;
    }
}

// ---------------------------------------------------------------- clips

struct ClipRow {
    // Resolved per context through matteClipName, since that clip's name is the one thing that
    // changes between contexts.
    const char* name;  // "matte" stands for Matte / Brush by context
    std::vector<std::string> components;
    // A nullopt row entry expects the property to read 0 and never to have been written by the
    // plug-in.
    std::optional<int> optional, mask;  // nullopt: not set by the effect (the host default, 0, holds)
    std::optional<int> temporal;
    std::optional<std::vector<std::string>> labels;  // label, short, long; nullopt: not set
};

// Rows are in declaration order: row i is checked against clip i, so declaring the clips in
// another order fails every context.
const ClipRow kClipRows[] = {
    {"Source", {kOfxImageComponentRGBA, kOfxImageComponentAlpha}, 0, 0, 0, std::nullopt},
    {"UVTexture", {kOfxImageComponentRGBA, kOfxImageComponentRGB}, 1, 0, 0,
     std::vector<std::string>{"UV Texture", "UV Texture", "UV Texture"}},
    {"matte", {kOfxImageComponentAlpha, kOfxImageComponentRGBA}, 1, 1, 0,
     std::vector<std::string>{"Matte", "Matte", "Alpha Matte for Rewrap"}},
    {"Output", {kOfxImageComponentRGBA, kOfxImageComponentAlpha}, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt},
};

TEST_F(DescribeTest, ClipsInEveryContext) {
    Plugin& p = load();
    for (const std::string& ctx : allContexts()) {
        SCOPED_TRACE(ctx);
        ASSERT_EQ(p.describeInContext(ctx), kOfxStatOK);
        Effect* d = p.contextDescriptor(ctx);
        // Exactly four clips in each context, matching the four table rows.
        ASSERT_EQ(d->clips().size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const ClipRow& row = kClipRows[i];
            const std::string name = std::string(row.name) == "matte" ? matteClipName(ctx) : row.name;
            Clip& c = *d->clips()[i];
            SCOPED_TRACE(name);
            EXPECT_EQ(c.name(), name) << "clips are declared in table order";
            PropertySet& cp = c.props();
            EXPECT_EQ(cp.getStrings(kOfxImageEffectPropSupportedComponents), row.components);
            // Every clip reports tile support 1, even though the effect-level SupportsTiles flag
            // checked above is 0.
            EXPECT_EQ(cp.getInt(kOfxImageEffectPropSupportsTiles), 1);
            // value_or(0) makes an unset row expect the host default of 0; for Output, whose three
            // flags are nullopt, each must read 0 and stay unwritten.
            auto check = [&](const char* prop, const std::optional<int>& want) {
                EXPECT_EQ(cp.getInt(prop), want.value_or(0)) << prop;
                if (!want) {
                    EXPECT_FALSE(cp.wasWritten(prop)) << prop << " is left to the host";
                }
            };
            check(kOfxImageClipPropOptional, row.optional);
            check(kOfxImageClipPropIsMask, row.mask);
            check(kOfxImageEffectPropTemporalClipAccess, row.temporal);
            if (row.labels) {
                EXPECT_EQ(cp.getString(kOfxPropLabel), (*row.labels)[0]);
                EXPECT_EQ(cp.getString(kOfxPropShortLabel), (*row.labels)[1]);
                EXPECT_EQ(cp.getString(kOfxPropLongLabel), (*row.labels)[2]);
            } else {
                // Only the clips with a labels row set labels; for Source and Output no label may
                // be written.
                EXPECT_FALSE(cp.wasWritten(kOfxPropLabel)) << "the host shows the clip's name";
            }
        }
        // In the paint context no clip may be named Matte; in every other context none may be
        // named Brush.
        EXPECT_EQ(d->findClip(ctx == kOfxImageEffectContextPaint ? "Matte" : "Brush"), nullptr);
    }
}

// ---------------------------------------------------------------- parameters

const char* const kUvModeHint =
    "Choose UV rendering mode\n\n"
    "Wireframe: Render 3D wireframe overlay on source\n"
    "UV Unwrap: Unwrap 3D to UV space\n"
    "UV Rewrap: Rewrap UV texture onto 3D geometry";
// The hint strings are compared verbatim with what the plug-in sets, so any change to a hint's
// wording or line breaks must be made here too.
const char* const kFaceCullingHint =
    "Control which faces are rendered based on their orientation\n\n"
    "Front & Back: Render all faces (no culling)\n"
    "Front Only: Render only front-facing triangles\n"
    "Back Only: Render only back-facing triangles";
const char* const kFrameRateHint =
    "Manual frame rate for Alembic playback (only used when Frame Rate Override is enabled). Drop-frame (DF) and "
    "non-drop-frame (NDF) options are provided for NTSC frame rates.\n\n"
    "23.976 fps: 23.976 fps - Film rate\n"
    "24 fps: 24 fps - Film standard\n"
    "25 fps: 25 fps - PAL standard\n"
    "29.97 fps DF: 29.97 fps Drop-frame - NTSC\n"
    "29.97 fps NDF: 29.97 fps Non-drop-frame - NTSC\n"
    "30 fps: 30 fps\n"
    "50 fps: 50 fps - PAL high frame rate\n"
    "59.94 fps DF: 59.94 fps Drop-frame - NTSC high frame rate\n"
    "59.94 fps NDF: 59.94 fps Non-drop-frame - NTSC high frame rate\n"
    "60 fps: 60 fps - High frame rate";

// min and max are the hard limits, dmin and dmax the slider limits; filmOffsetH, for one, accepts
// ±1000 but shows ±100.
struct Range {
    double min, max, dmin, dmax;
};

// One row per parameter, in the order the page lists them and the descriptor declares them.
struct ParamRow {
    const char* name;
    const char* type;
    std::vector<std::string> labels;  // label, short, long
    // Checked only for parameters that report components; string, group and page rows carry 0
    // here, and it is not compared.
    double defaultValue;              // numeric kinds
    std::optional<Range> range;
    std::optional<double> increment;
    // When null, the double type must be unwritten and still read back as plain.
    const char* doubleType;  // nullptr: not set by the effect
    // Expected value of the secret flag; only the fallback camera rows fov, posX, posY and posZ
    // are 1.
    int secret;
    // Expected state of wasWritten; even when false, the script name must read as the parameter's
    // name, so there it comes from the host default.
    bool scriptName;  // the effect sets a script name (equal to the name)
    const char* hint;  // nullptr: no hint set
    std::vector<std::string> options;
};

// Built once on the first call and shared by every later test and context.
const std::vector<ParamRow>& paramRows() {
    static const std::vector<ParamRow> rows = {
        {"enableProjection", kOfxParamTypeBoolean, {"Enable Projection", "Enable Projection", "Enable Projection"}, 1,
         std::nullopt, std::nullopt, nullptr, 0, false, "Enable or disable camera projection", {}},
        {"fov", kOfxParamTypeDouble, {"Fallback FOV", "FOV", "Fallback FOV"}, 45, Range{10, 120, 10, 120}, 1,
         kOfxParamDoubleTypeAngle, 1, true, "Fallback camera FOV (used only if no camera in Alembic)", {}},
        {"posX", kOfxParamTypeDouble, {"Fallback Pos X", "Pos X", "Fallback Pos X"}, 0,
         Range{-1000, 1000, -1000, 1000}, 1, kOfxParamDoubleTypePlain, 1, true,
         "Fallback camera X (used only if no camera in Alembic)", {}},
        {"posY", kOfxParamTypeDouble, {"Fallback Pos Y", "Pos Y", "Fallback Pos Y"}, 0,
         Range{-1000, 1000, -1000, 1000}, 1, kOfxParamDoubleTypePlain, 1, true,
         "Fallback camera Y (used only if no camera in Alembic)", {}},
        {"posZ", kOfxParamTypeDouble, {"Fallback Pos Z", "Pos Z", "Fallback Pos Z"}, 100,
         Range{-1000, 1000, -1000, 1000}, 1, kOfxParamDoubleTypePlain, 1, true,
         "Fallback camera Z (used only if no camera in Alembic)", {}},
        {"alembicFile", kOfxParamTypeString, {"3D Scene File (.abc)", "Scene File", "3D Scene File"}, 0,
         std::nullopt, std::nullopt, nullptr, 0, true, "Path to Alembic (.abc) file containing 3D geometry and camera",
         {}},
        {"uvMode", kOfxParamTypeChoice, {"UV Mode", "UV Mode", "UV Mode"}, 0, std::nullopt, std::nullopt, nullptr, 0,
         true, kUvModeHint, {"Wireframe", "UV Unwrap", "UV Rewrap"}},
        {"geometryIndex", kOfxParamTypeInteger, {"Geometry Index", "Geo Index", "Geo Index"}, 0,
         Range{0, 100, 0, 100}, std::nullopt, nullptr, 0, true,
         "Select which geometry to load (0 = All, 1+ = specific). Enabled for Generic/KeenTools, disabled for "
         "Quillon.",
         {}},
        {"faceCulling", kOfxParamTypeChoice, {"Face Culling", "Face Culling", "Face Culling"}, 0, std::nullopt,
         std::nullopt, nullptr, 0, true, kFaceCullingHint, {"Front & Back", "Front Only", "Back Only"}},
        {"filmOffsetH", kOfxParamTypeDouble, {"Film Offset H", "Film Offset H", "Film Offset H"}, 0,
         Range{-1000, 1000, -100, 100}, 0.1, nullptr, 0, true,
         "Manual horizontal film offset adjustment in mm. Added to the value from the Alembic camera.", {}},
        {"filmOffsetV", kOfxParamTypeDouble, {"Film Offset V", "Film Offset V", "Film Offset V"}, 0,
         Range{-1000, 1000, -100, 100}, 0.1, nullptr, 0, true,
         "Manual vertical film offset adjustment in mm. Added to the value from the Alembic camera.", {}},
        {"frameOffset", kOfxParamTypeDouble, {"Frame Offset", "Frame Offset", "Frame Offset"}, 1,
         Range{-1001, 1001, -1001, 1001}, 1, kOfxParamDoubleTypeScale, 0, true,
         "Offset Alembic timeline by +/- frames. Auto-set to 1 for Generic/KeenTools, 0 for Quillon.", {}},
        {"frameRateOverride", kOfxParamTypeBoolean, {"Frame Rate Override", "FPS Override", "Frame Rate Override"}, 0,
         std::nullopt, std::nullopt, nullptr, 0, true,
         "When enabled, use manual frame rate instead of timeline frame rate for Alembic playback", {}},
        {"frameRate", kOfxParamTypeChoice, {"Frame Rate", "Frame Rate", "Frame Rate"}, 1, std::nullopt, std::nullopt,
         nullptr, 0, true, kFrameRateHint,
         {"23.976 fps", "24 fps", "25 fps", "29.97 fps DF", "29.97 fps NDF", "30 fps", "50 fps", "59.94 fps DF",
          "59.94 fps NDF", "60 fps"}},
        {"gpuEnable", kOfxParamTypeBoolean, {"GPU Enable", "GPU Enable", "GPU Enable"}, 1, std::nullopt, std::nullopt,
         nullptr, 0, true, "Enable GPU acceleration (Metal/OpenCL/CUDA). Disable to force CPU rendering.", {}},
        {"aboutGroup", kOfxParamTypeGroup, {"About", "About", "About"}, 0, std::nullopt, std::nullopt, nullptr, 0,
         false, nullptr, {}},
        {"aboutText", kOfxParamTypeString, {"", "", ""}, 0, std::nullopt, std::nullopt, nullptr, 0, false, nullptr,
         {}},
    };
    return rows;
}

// Reads element i as an int or a double by the stored type, so geometryIndex's Int limits and
// fov's double limits compare against the same double column; at throws if the property has fewer
// than i+1 values.
double numberAt(const PropertySet& p, const char* prop, int i = 0) {
    const Property v = p.get(prop);
    return v.type == PropType::Int ? v.ints.at(i) : v.doubles.at(i);
}

// Checks the page and then every parameter against its table row, once per context.
TEST_F(DescribeTest, ParametersInEveryContext) {
    Plugin& p = load();
    const auto& rows = paramRows();
    for (const std::string& ctx : allContexts()) {
        SCOPED_TRACE(ctx);
        ASSERT_EQ(p.describeInContext(ctx), kOfxStatOK);
        Effect* d = p.contextDescriptor(ctx);

        // One page, then the parameters in table order, each added to the page in that order.
        ASSERT_EQ(d->params().size(), rows.size() + 1);
        Param& page = *d->params()[0];
        EXPECT_EQ(page.name(), "Controls");
        EXPECT_EQ(page.type(), kOfxParamTypePage);
        std::vector<std::string> names;
        for (const auto& r : rows) names.push_back(r.name);
        // The page's children must be exactly the row names in table order.
        EXPECT_EQ(page.props().getStrings(kOfxParamPropPageChild), names);

        for (size_t i = 0; i < rows.size(); ++i) {
            const ParamRow& row = rows[i];
            // Offset by one because the page sits at index 0.
            Param& prm = *d->params()[i + 1];
            PropertySet& pp = prm.props();
            SCOPED_TRACE(row.name);
            ASSERT_EQ(prm.name(), row.name);
            EXPECT_EQ(prm.type(), row.type);
            EXPECT_EQ(pp.getString(kOfxPropLabel), row.labels[0]);
            EXPECT_EQ(pp.getString(kOfxPropShortLabel), row.labels[1]);
            EXPECT_EQ(pp.getString(kOfxPropLongLabel), row.labels[2]);
            EXPECT_EQ(pp.getInt(kOfxParamPropSecret), row.secret);
            EXPECT_EQ(pp.wasWritten(kOfxParamPropScriptName), row.scriptName);
            EXPECT_EQ(pp.getString(kOfxParamPropScriptName), row.name);
            if (row.hint) {
                EXPECT_EQ(pp.getString(kOfxParamPropHint), row.hint);
            } else {
                EXPECT_FALSE(pp.wasWritten(kOfxParamPropHint));
            }
            // Only numeric and boolean kinds compare defaults here; the string defaults are
            // checked separately below.
            if (prm.componentCount() > 0) {
                EXPECT_DOUBLE_EQ(numberAt(pp, kOfxParamPropDefault), row.defaultValue);
            }
            if (row.range) {
                EXPECT_DOUBLE_EQ(numberAt(pp, kOfxParamPropMin), row.range->min);
                EXPECT_DOUBLE_EQ(numberAt(pp, kOfxParamPropMax), row.range->max);
                EXPECT_DOUBLE_EQ(numberAt(pp, kOfxParamPropDisplayMin), row.range->dmin);
                EXPECT_DOUBLE_EQ(numberAt(pp, kOfxParamPropDisplayMax), row.range->dmax);
            } else if (prm.isDoubleKind()) {
                EXPECT_FALSE(pp.wasWritten(kOfxParamPropMin));
            }
            if (row.increment) {
                EXPECT_DOUBLE_EQ(pp.getDouble(kOfxParamPropIncrement), *row.increment);
            }
            if (prm.type() == kOfxParamTypeDouble) {
                if (row.doubleType) {
                    EXPECT_EQ(pp.getString(kOfxParamPropDoubleType), row.doubleType);
                } else {
                    EXPECT_FALSE(pp.wasWritten(kOfxParamPropDoubleType)) << "the OFX default, plain";
                }
                // Applies to rows with and without a double type: an unwritten double type must
                // read back as plain.
                EXPECT_EQ(pp.getString(kOfxParamPropDoubleType),
                          row.doubleType ? row.doubleType : kOfxParamDoubleTypePlain);
            }
            if (prm.type() == kOfxParamTypeChoice) {
                EXPECT_EQ(pp.getStrings(kOfxParamPropChoiceOption), row.options);
            }
            // aboutText is the only parameter with a parent; every other must read an empty
            // parent.
            EXPECT_EQ(pp.getString(kOfxParamPropParent), std::string(row.name) == "aboutText" ? "aboutGroup" : "");
        }

        PropertySet& file = d->param("alembicFile").props();
        // The scene path is a file-path string whose file must exist, set explicitly, with an
        // empty default.
        EXPECT_EQ(file.getString(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
        EXPECT_EQ(file.getInt(kOfxParamPropStringFilePathExists), 1);
        EXPECT_TRUE(file.wasWritten(kOfxParamPropStringFilePathExists));
        EXPECT_EQ(file.getString(kOfxParamPropDefault), "");

        // The About group must start closed.
        EXPECT_EQ(d->param("aboutGroup").props().getInt(kOfxParamPropGroupOpen), 0) << "the group starts closed";
        PropertySet& about = d->param("aboutText").props();
        EXPECT_EQ(about.getString(kOfxParamPropStringMode), kOfxParamStringIsMultiLine);
        // The about text is multi-line and disabled, so it can be read but not edited.
        EXPECT_EQ(about.getInt(kOfxParamPropEnabled), 0);
        const std::string text = about.getString(kOfxParamPropDefault);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.find('\n'), std::string::npos) << "the about text spans lines";
    }
}

TEST_F(DescribeTest, ContextsDifferOnlyInTheMatteClipName) {
    Plugin& p = load();
    // Every context is described first, so each descriptor exists before any is compared with the
    // filter one.
    for (const std::string& ctx : allContexts()) ASSERT_EQ(p.describeInContext(ctx), kOfxStatOK);
    Effect* filter = p.contextDescriptor(kOfxImageEffectContextFilter);
    for (const std::string& ctx : allContexts()) {
        Effect* d = p.contextDescriptor(ctx);
        // Parameters are compared by index, so every context must declare the same parameters in
        // the same order as filter.
        ASSERT_EQ(d->params().size(), filter->params().size());
        for (size_t i = 0; i < d->params().size(); ++i) {
            PropertySet& a = filter->params()[i]->props();
            PropertySet& b = d->params()[i]->props();
            // Only names present on the filter side are walked, and pointers are not compared.
            for (const auto& n : a.names()) {
                const Property x = a.get(n), y = b.get(n);
                EXPECT_TRUE(x.ints == y.ints && x.doubles == y.doubles && x.strings == y.strings)
                    << ctx << " " << filter->params()[i]->name() << " " << n;
            }
        }
        for (size_t i = 0; i < d->clips().size(); ++i) {
            PropertySet& a = filter->clips()[i]->props();
            PropertySet& b = d->clips()[i]->props();
            for (const auto& n : a.names()) {
                // The clip name is skipped because the matte clip is expected to be named
                // differently by context; all other clip properties must match.
                if (n == kOfxPropName) continue;
                const Property x = a.get(n), y = b.get(n);
                EXPECT_TRUE(x.ints == y.ints && x.doubles == y.doubles && x.strings == y.strings)
                    << ctx << " " << d->clips()[i]->name() << " " << n;
            }
        }
    }
}

}  // namespace
}  // namespace efx

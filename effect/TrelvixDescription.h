// Every external name and text of the effect in one place: identifiers, clip and parameter names,
// labels, hints and option texts. Each is used once where it is defined and once where it is fetched.
#pragma once

namespace trelvix {

// ---------------------------------------------------------------- the plug-in
constexpr const char* kPluginIdentifier = "com.trelvix.ofx";
// Major and minor version of the plug-in. The about text repeats them as "1.1", so a change here
// needs the same change there.
constexpr unsigned int kPluginVersionMajor = 1;
constexpr unsigned int kPluginVersionMinor = 1;
constexpr const char* kPluginLabel = "Trelvix";
// The group that a host lists the effect under in its effects menu.
constexpr const char* kPluginGrouping = "Kestrune";

// ---------------------------------------------------------------- clips
constexpr const char* kClipSource = "Source";
constexpr const char* kClipUVTexture = "UVTexture";
constexpr const char* kClipMatte = "Matte";
// OFX names the mask input of the Paint context "Brush", so the matte clip must take this name in
// that context and kClipMatte in the others.
constexpr const char* kClipBrush = "Brush";  // the matte clip's name in the Paint context
constexpr const char* kClipOutput = "Output";

constexpr const char* kClipUVTextureLabel = "UV Texture";
constexpr const char* kClipMatteLabel = "Matte";
// The matte clip has a plain label and a longer label for hosts that show more room.
constexpr const char* kClipMatteLongLabel = "Alpha Matte for Rewrap";

// ---------------------------------------------------------------- parameters
constexpr const char* kPageControls = "Controls";

// Every parameter keeps one pattern: the name it is fetched by, then its label, an optional short
// label and a hint.
constexpr const char* kParamEnableProjection = "enableProjection";
constexpr const char* kParamEnableProjectionLabel = "Enable Projection";
constexpr const char* kParamEnableProjectionHint = "Enable or disable camera projection";

constexpr const char* kParamFov = "fov";
constexpr const char* kParamFovLabel = "Fallback FOV";
constexpr const char* kParamFovShortLabel = "FOV";
constexpr const char* kParamFovHint = "Fallback camera FOV (used only if no camera in Alembic)";

// The posX, posY and posZ parameters follow the same four-string pattern as fov, differing only in
// axis.
constexpr const char* kParamPosX = "posX";
constexpr const char* kParamPosXLabel = "Fallback Pos X";
constexpr const char* kParamPosXShortLabel = "Pos X";
constexpr const char* kParamPosXHint = "Fallback camera X (used only if no camera in Alembic)";

constexpr const char* kParamPosY = "posY";
constexpr const char* kParamPosYLabel = "Fallback Pos Y";
constexpr const char* kParamPosYShortLabel = "Pos Y";
constexpr const char* kParamPosYHint = "Fallback camera Y (used only if no camera in Alembic)";

constexpr const char* kParamPosZ = "posZ";
constexpr const char* kParamPosZLabel = "Fallback Pos Z";
constexpr const char* kParamPosZShortLabel = "Pos Z";
constexpr const char* kParamPosZHint = "Fallback camera Z (used only if no camera in Alembic)";

constexpr const char* kParamAlembicFile = "alembicFile";
// The file parameter has three labels of different lengths; the host picks one by the room it has.
constexpr const char* kParamAlembicFileLabel = "3D Scene File (.abc)";
constexpr const char* kParamAlembicFileShortLabel = "Scene File";
constexpr const char* kParamAlembicFileLongLabel = "3D Scene File";
constexpr const char* kParamAlembicFileHint = "Path to Alembic (.abc) file containing 3D geometry and camera";

// The uvMode choice's options come from kUVModeOptions, so its index selects the rendering mode in
// that array's order.
constexpr const char* kParamUVMode = "uvMode";
constexpr const char* kParamUVModeLabel = "UV Mode";
constexpr const char* kParamUVModeHint = "Choose UV rendering mode";

constexpr const char* kParamGeometryIndex = "geometryIndex";
constexpr const char* kParamGeometryIndexLabel = "Geometry Index";
constexpr const char* kParamGeometryIndexShortLabel = "Geo Index";
constexpr const char* kParamGeometryIndexHint =
    "Select which geometry to load (0 = All, 1+ = specific). Enabled for Generic/KeenTools, disabled for Quillon.";

constexpr const char* kParamFaceCulling = "faceCulling";
constexpr const char* kParamFaceCullingLabel = "Face Culling";
constexpr const char* kParamFaceCullingHint = "Control which faces are rendered based on their orientation";

constexpr const char* kParamFilmOffsetH = "filmOffsetH";
constexpr const char* kParamFilmOffsetHLabel = "Film Offset H";
constexpr const char* kParamFilmOffsetHHint =
    "Manual horizontal film offset adjustment in mm. Added to the value from the Alembic camera.";

constexpr const char* kParamFilmOffsetV = "filmOffsetV";
constexpr const char* kParamFilmOffsetVLabel = "Film Offset V";
constexpr const char* kParamFilmOffsetVHint =
    "Manual vertical film offset adjustment in mm. Added to the value from the Alembic camera.";

// Frame offset enters scene time as (t + frameOffset) / rate; with t = 10, an offset of 1 and a
// rate of 24, the scene is read at 11 / 24 = 0.4583 seconds.
constexpr const char* kParamFrameOffset = "frameOffset";
constexpr const char* kParamFrameOffsetLabel = "Frame Offset";
constexpr const char* kParamFrameOffsetHint =
    "Offset Alembic timeline by +/- frames. Auto-set to 1 for Generic/KeenTools, 0 for Quillon.";

constexpr const char* kParamFrameRateOverride = "frameRateOverride";
constexpr const char* kParamFrameRateOverrideLabel = "Frame Rate Override";
constexpr const char* kParamFrameRateOverrideShortLabel = "FPS Override";
constexpr const char* kParamFrameRateOverrideHint =
    "When enabled, use manual frame rate instead of timeline frame rate for Alembic playback";

// The frameRate choice index is looked up in kFrameRateTable; an index outside the table gives 24.
constexpr const char* kParamFrameRate = "frameRate";
constexpr const char* kParamFrameRateLabel = "Frame Rate";
constexpr const char* kParamFrameRateHint =
    "Manual frame rate for Alembic playback (only used when Frame Rate Override is enabled). Drop-frame (DF) and "
    "non-drop-frame (NDF) options are provided for NTSC frame rates.";

constexpr const char* kParamGpuEnable = "gpuEnable";
constexpr const char* kParamGpuEnableLabel = "GPU Enable";
constexpr const char* kParamGpuEnableHint = "Enable GPU acceleration (Metal/OpenCL/CUDA). Disable to force CPU rendering.";

constexpr const char* kParamAboutGroup = "aboutGroup";
constexpr const char* kParamAboutGroupLabel = "About";

constexpr const char* kParamAboutText = "aboutText";
// The about text is one string built from adjacent literals, with "\n" starting each new line.
constexpr const char* kAboutText =
    "Trelvix 1.1\n"
    "Draws the meshes of an Alembic (.abc) or FBX (.fbx) scene through the scene's camera:\n"
    "a wireframe over the source, the source unwrapped into UV space, or a UV texture rewrapped\n"
    "onto the geometry.\n"
    "\n"
    "Written by the Trelvix developers.\n"
    "Support: open an issue in the Trelvix project.";

// ---------------------------------------------------------------- messages to the user
constexpr const char* kMessageOutputFormat = "com.trelvix.ofx.outputFormat";
// Each user message has an identifier string and a text; both texts say nothing was rendered, so
// they go with a render that writes no pixels.
constexpr const char* kMessageOutputFormatText =
    "Trelvix: the host gave an output image whose pixel depth or components differ from the Output clip's; "
    "nothing was rendered.";
constexpr const char* kMessageSourceFormat = "com.trelvix.ofx.sourceFormat";
constexpr const char* kMessageSourceFormatText =
    "Trelvix: the host gave a Source image whose pixel depth or components differ from the Output's; "
    "nothing was rendered.";

// ---------------------------------------------------------------- choice options (option, label)
struct ChoiceOption {
    // option is the short text listed in the menu, and label is the longer text that goes with it;
    // an option's choice index is its position in its array.
    const char* option;
    const char* label;
};

// Index 0 draws a wireframe, 1 unwraps, 2 rewraps; reordering the entries changes which mode an
// index selects.
constexpr ChoiceOption kUVModeOptions[] = {
    {"Wireframe", "Render 3D wireframe overlay on source"},
    {"UV Unwrap", "Unwrap 3D to UV space"},
    {"UV Rewrap", "Rewrap UV texture onto 3D geometry"},
};

// The choice index is handed on as the faceCulling integer: 0 keeps all faces, 1 keeps front
// faces, 2 keeps back faces.
constexpr ChoiceOption kFaceCullingOptions[] = {
    {"Front & Back", "Render all faces (no culling)"},
    {"Front Only", "Render only front-facing triangles"},
    {"Back Only", "Render only back-facing triangles"},
};

// Ten options; indices 3 and 4 and indices 7 and 8 differ only in drop-frame labelling.
constexpr ChoiceOption kFrameRateOptions[] = {
    {"23.976 fps", "23.976 fps - Film rate"},
    {"24 fps", "24 fps - Film standard"},
    {"25 fps", "25 fps - PAL standard"},
    {"29.97 fps DF", "29.97 fps Drop-frame - NTSC"},
    {"29.97 fps NDF", "29.97 fps Non-drop-frame - NTSC"},
    {"30 fps", "30 fps"},
    {"50 fps", "50 fps - PAL high frame rate"},
    {"59.94 fps DF", "59.94 fps Drop-frame - NTSC high frame rate"},
    {"59.94 fps NDF", "59.94 fps Non-drop-frame - NTSC high frame rate"},
    {"60 fps", "60 fps - High frame rate"},
};

// The rate of each frameRate option, frames per second. Drop-frame and non-drop-frame give the same rate.
constexpr double kFrameRateTable[] = {23.976, 24.0, 25.0, 29.97, 29.97, 30.0, 50.0, 59.94, 59.94, 60.0};
// Keeps the rate table and the option list the same length, so adding an option without a rate
// stops the build instead of indexing past the table.
static_assert(sizeof(kFrameRateTable) / sizeof(kFrameRateTable[0]) ==
                  sizeof(kFrameRateOptions) / sizeof(kFrameRateOptions[0]),
              "one rate per frameRate option");

} // namespace trelvix

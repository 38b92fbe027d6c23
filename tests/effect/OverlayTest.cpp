// The viewer overlay through the host's interact actions: the state table, the return values, redraw requests,
// and the handle's pixels drawn into an off-screen GL context.
#include <cmath>

#include "EffectTestSupport.h"
#include "ofxInteract.h"

#ifdef TRELVIX_HAVE_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#endif

namespace efx {
namespace {

class OverlayTest : public EffectTest {
protected:
    // Throws instead of returning null, so each test gets a usable overlay; the status that
    // createOverlay wrote goes into the message.
    std::unique_ptr<Overlay> overlay(Effect& inst) {
        OfxStatus st = kOfxStatOK;
        auto ov = inst.createOverlay(&st);
        if (!ov) throw std::runtime_error("overlay creation failed: " + std::to_string(st));
        return ov;
    }
};

// The pen events a script step can send, mapped to the three pen actions in the state-table test.
enum Ev { Motion, Down, Up };
const char* evName(Ev e) { return e == Motion ? "motion" : e == Down ? "down" : "up"; }

// One pen event and what the overlay must answer to it.
struct Step {
    Ev ev;
    double x, y;   // pen position in canonical units
    bool taken;    // the action's answer: OK (taken) or ReplyDefault
    bool redraw;   // the step asked the host to redraw
};

// A run of steps on a fresh instance and overlay, all at one pixel scale.
struct Script {
    const char* name;
    OfxPointD scale;
    std::vector<Step> steps;
    OfxPointD finalPosition;  // where the handle ends (seen from later hit tests)
};

// Half-size is 20 screen pixels: 20 canonical units at scale 1, 40 at scale 2 (on x) / 10 at 0.5.
const Script kScripts[] = {
    {"hover in and out", {1, 1},
     {{Motion, 5, 5, true, true}, {Motion, 6, 6, true, false}, {Motion, 50, 0, false, true},
      {Motion, 60, 0, false, false}},
     {0, 0}},
    {"edge is outside (strict)", {1, 1},
     {{Motion, 20, 0, false, false}, {Motion, 0, -20, false, false}, {Motion, 19.999, 19.999, true, true}},
     {0, 0}},
    {"pick, drag, release over handle", {1, 1},
     {{Motion, 3, 4, true, true},
      {Down, 3, 4, true, true},
      {Motion, 100, 50, true, true},
      {Motion, 130, 70, true, true},
      {Up, 130, 70, true, true}},
     {130, 70}},
    {"pick from inactive in one call", {1, 1}, {{Down, -10, 10, true, true}, {Up, 300, 300, true, true}},
     {-10, 10}},
    {"release away from handle ends inactive", {1, 1},
     {{Down, 0, 0, true, true}, {Up, 0, 0, true, true}, {Motion, 500, 500, false, true}},
     {0, 0}},
    {"down outside is not taken", {1, 1}, {{Down, 25, 0, false, false}, {Motion, 0, 0, true, true}}, {0, 0}},
    {"up without pick", {1, 1}, {{Up, 0, 0, false, false}, {Motion, 0, 0, true, true}, {Up, 0, 0, false, false}},
     {0, 0}},
    {"drag goes to the pen, not by the offset", {1, 1},
     {{Down, 15, -15, true, true}, {Down, 40, 40, true, true}, {Up, 40, 40, true, true}},
     {40, 40}},
    {"pixel scale 2 doubles the handle", {2, 2},
     {{Motion, 39, -39, true, true}, {Motion, 40, 0, false, true}, {Motion, 0, 39.5, true, true}},
     {0, 0}},
    {"per-axis pixel scale", {2, 0.5},
     {{Motion, 35, 9, true, true}, {Motion, 35, 11, false, true}},
     {0, 0}},
};

// Each script gets its own instance and overlay, so no handle position or hover state carries over
// from the script before.
TEST_F(OverlayTest, StateTableThroughInteractActions) {
    load();
    for (const Script& s : kScripts) {
        auto inst = instance();
        auto ov = overlay(*inst);
        EXPECT_EQ(ov->draw(s.scale), kOfxStatOK) << s.name;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& st = s.steps[i];
            // Redraws are judged by growth of the counter during this one step, not by its total.
            const int before = ov->redrawRequests();
            const OfxStatus got = ov->penAction(st.ev == Motion ? kOfxInteractActionPenMotion
                                                : st.ev == Down ? kOfxInteractActionPenDown
                                                                : kOfxInteractActionPenUp,
                                                st.x, st.y, s.scale, 0);
            const std::string where = std::string(s.name) + ", step " + std::to_string(i) + " (" + evName(st.ev) +
                                      " at " + std::to_string(st.x) + ", " + std::to_string(st.y) + ")";
            EXPECT_EQ(got, st.taken ? kOfxStatOK : kOfxStatReplyDefault) << where;
            EXPECT_EQ(ov->redrawRequests() > before, st.redraw) << where;
        }
        // The handle's place: a pen just inside its corner hovers it, just outside does not.
        ov->penMotion(1e6, 1e6, s.scale);
        // Half-size in canonical units per axis. At scale (2, 0.5), hx is 40 and hy is 10, so a
        // probe at x + 36 is inside and one at x + 44 is outside.
        const double hx = 20 * s.scale.x, hy = 20 * s.scale.y;
        // A point at 0.9 of the half-size towards the corner. For the drag script, ending at (130,
        // 70) at scale 1, this probes (148, 52).
        EXPECT_EQ(ov->penMotion(s.finalPosition.x + hx * 0.9, s.finalPosition.y - hy * 0.9, s.scale), kOfxStatOK)
            << s.name;
        // Only x passes the edge here (1.1 of the half-size), so a miss shows the handle's extent
        // on x.
        EXPECT_EQ(ov->penMotion(s.finalPosition.x + hx * 1.1, s.finalPosition.y, s.scale), kOfxStatReplyDefault)
            << s.name;
        // Moving the handle renders nothing and changes no parameter.
        EXPECT_EQ(inst->imageFetchAttempts(), 0) << s.name;
        EXPECT_EQ(ov->destroy(), kOfxStatOK);
    }
}

// Snapshots every parameter's value at time 0, drags the handle well away, then checks that each
// value is unchanged and that no keyframe was added.
TEST_F(OverlayTest, HandleMovesNoParameter) {
    load();
    auto inst = instance();
    std::map<std::string, std::vector<double>> before;
    for (const auto& p : inst->params()) before[p->name()] = p->valueAt(0);
    auto ov = overlay(*inst);
    ov->penDown(0, 0, {1, 1});
    ov->penMotion(200, 100, {1, 1});
    ov->penUp(200, 100, {1, 1});
    for (const auto& p : inst->params()) {
        EXPECT_EQ(p->valueAt(0), before[p->name()]) << p->name();
        EXPECT_EQ(p->numKeys(), 0u) << p->name();
    }
}

// The first overlay leaves its handle at (300, 300) and is destroyed at the end of the block. The
// fresh one on the same instance hovers at (1, 1) and not at (300, 300), so the handle's place
// belongs to the overlay, not the instance.
TEST_F(OverlayTest, EveryOverlayStartsInactiveAtTheOrigin) {
    load();
    auto inst = instance();
    {
        auto ov = overlay(*inst);
        ov->penDown(0, 0, {1, 1});
        ov->penMotion(300, 300, {1, 1});
        ov->penUp(300, 300, {1, 1});
    }
    auto fresh = overlay(*inst);
    EXPECT_EQ(fresh->penMotion(300, 300, {1, 1}), kOfxStatReplyDefault);
    EXPECT_EQ(fresh->penMotion(1, 1, {1, 1}), kOfxStatOK);
}

// A key press is passed back with ReplyDefault; gaining focus need only report success.
TEST_F(OverlayTest, KeysAreNotTaken) {
    load();
    auto inst = instance();
    auto ov = overlay(*inst);
    EXPECT_EQ(ov->keyDown('a', "a"), kOfxStatReplyDefault);
    EXPECT_TRUE(ok(ov->gainFocus({1, 1})));
}

// With the interact suite withheld, both outcomes are accepted. Either way, no exception may
// escape through the API into the host.
TEST_F(OverlayTest, NoOverlayWithoutTheInteractSuite) {
    HostOptions o;
    o.withheldSuites = {kOfxInteractSuite};
    load(o);
    auto inst = instance();
    OfxStatus st = kOfxStatOK;
    auto ov = inst->createOverlay(&st);
    // Either the effect offers no overlay, or one that still answers without the suite.
    if (ov) {
        EXPECT_EQ(ov->draw({1, 1}), kOfxStatOK);
        EXPECT_EQ(ov->penDown(0, 0, {1, 1}), kOfxStatOK);
    }
    EXPECT_TRUE(host_->escapedExceptions().empty());
}

// ---------------------------------------------------------------- drawing

#ifdef TRELVIX_HAVE_EGL

// An off-screen compatibility-profile GL context on Mesa's surfaceless platform (no display server needed).
class OffscreenGL {
public:
    // Each step on failure records its reason through fail and returns, leaving ready_ false. The
    // order is display, initialise, bind desktop GL, a pbuffer-capable 8-bit RGB config, a
    // compatibility-profile context (beginFrame uses glMatrixMode and glOrtho), a w by h pbuffer,
    // then make current.
    OffscreenGL(int w, int h) : w_(w), h_(h) {
        // The surfaceless display is reached through an extension entry point looked up at run
        // time.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) { fail("no eglGetPlatformDisplayEXT"); return; }
        dpy_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy_ == EGL_NO_DISPLAY) { fail("no surfaceless display"); return; }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(dpy_, &major, &minor)) { fail("eglInitialize failed"); return; }
        if (!eglBindAPI(EGL_OPENGL_API)) { fail("no desktop GL"); return; }
        const EGLint cfgAttrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                   EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
        EGLConfig cfg;
        EGLint n = 0;
        if (!eglChooseConfig(dpy_, cfgAttrs, &cfg, 1, &n) || n < 1) { fail("no pbuffer config"); return; }
        const EGLint ctxAttrs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                   EGL_NONE};
        ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, ctxAttrs);
        if (ctx_ == EGL_NO_CONTEXT) { fail("no compatibility-profile context"); return; }
        const EGLint pb[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
        surf_ = eglCreatePbufferSurface(dpy_, cfg, pb);
        if (surf_ == EGL_NO_SURFACE) { fail("no pbuffer"); return; }
        if (!eglMakeCurrent(dpy_, surf_, surf_, ctx_)) { fail("eglMakeCurrent failed"); return; }
        ready_ = true;
    }
    // Kept for the whole process: tearing the display down unloads the GL driver, whose own small allocations
    // would then show up as leaks of an unknown module.
    static OffscreenGL& shared(int w, int h) {
        // A function-local static, so the size passed on the first call wins and later calls get
        // that same context whatever size they ask for. It is never deleted.
        static OffscreenGL* gl = new OffscreenGL(w, h);
        return *gl;
    }
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

    // A viewer where one screen pixel is `scale` canonical units and canonical (0, 0) sits at pixel (cx, cy).
    void beginFrame(OfxPointD scale, int cx, int cy) {
        // Pixel x spans canonical -cx*scale.x to (w_-cx)*scale.x. For w 128, cx 64 and scale 2,
        // that is -128 to 128, so canonical 0 lands on pixel 64 and one pixel covers 2 units.
        glViewport(0, 0, w_, h_);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-cx * scale.x, (w_ - cx) * scale.x, -cy * scale.y, (h_ - cy) * scale.y, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(kBg[0], kBg[1], kBg[2], 1);
        // Every pixel the overlay leaves untouched keeps kBg, which is what analyse treats as
        // empty.
        glClear(GL_COLOR_BUFFER_BIT);
    }
    std::vector<unsigned char> read() {
        // Waits for all drawing to finish before the pixels are read.
        glFinish();
        std::vector<unsigned char> px(static_cast<size_t>(w_) * h_ * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Rows come from GL's origin at the bottom-left, so row 0 of the result is the bottom row.
        glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    // Shot::isBackground compares against 51, 102 and 204, which is kBg times 255.
    static constexpr float kBg[3] = {0.2f, 0.4f, 0.8f};

private:
    void fail(const char* why) { why_ = why; }
    int w_, h_;
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    EGLSurface surf_ = EGL_NO_SURFACE;
    bool ready_ = false;
    std::string why_;
};

struct Shot {
    // The box starts empty; x2 left at -1 means no pixel differed from the background.
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;  // bounding box of non-background pixels (x2, y2 inclusive)
    std::vector<unsigned char> px;
    int w;
    // Tightly packed RGBA rows of w pixels, as read() returns them.
    const unsigned char* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
    bool isBackground(int x, int y) const {
        const unsigned char* p = at(x, y);
        // Allows 2 levels per channel for rounding in the GL pipeline.
        return std::abs(p[0] - 51) <= 2 && std::abs(p[1] - 102) <= 2 && std::abs(p[2] - 204) <= 2;
    }
    bool isGrey(int x, int y, float g) const {
        const unsigned char* p = at(x, y);
        // The grey is rounded to a byte: 0.5 gives lround(127.5) = 128, then ±2 per channel.
        const int v = static_cast<int>(std::lround(g * 255));
        return std::abs(p[0] - v) <= 2 && std::abs(p[1] - v) <= 2 && std::abs(p[2] - v) <= 2;
    }
};

// Scans every pixel and grows the box over each one that is not background.
Shot analyse(std::vector<unsigned char> px, int w, int h) {
    Shot s;
    s.px = std::move(px);
    s.w = w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!s.isBackground(x, y)) {
                s.x1 = std::min(s.x1, x);
                s.y1 = std::min(s.y1, y);
                s.x2 = std::max(s.x2, x);
                s.y2 = std::max(s.y2, y);
            }
    return s;
}

TEST_F(OverlayTest, DrawsTheHandleInEveryState) {
    constexpr int W = 128, H = 128;
    OffscreenGL& gl = OffscreenGL::shared(W, H);
    if (!gl.ready()) GTEST_SKIP() << "no off-screen GL context: " << gl.why();
    load();
    struct State {
        const char* name;
        float fill, outline;
    };
    // The fill and outline greys expected for each state, in the order of the s loop below.
    const State states[] = {{"inactive", 0.0f, 1.0f}, {"poised", 0.5f, 0.5f}, {"picked", 1.0f, 0.0f}};
    for (const OfxPointD scale : {OfxPointD{1, 1}, OfxPointD{2, 2}}) {
        for (int s = 0; s < 3; ++s) {
            auto inst = instance();
            OfxStatus st = kOfxStatOK;
            auto ov = inst->createOverlay(&st);
            ASSERT_NE(ov, nullptr) << st;
            // Centre the handle on a pixel centre so its edges fall half-way between pixel centres.
            const double c = 0.5 * scale.x;
            ov->penDown(c, c, scale);  // picked, centred on (c, c)
            // s 0 releases and moves far away (inactive). s 1 releases with the pen still on the
            // handle (poised). s 2 stays down (picked).
            if (s == 0) {
                ov->penUp(c, c, scale);
                ov->penMotion(1e4, 1e4, scale);  // inactive
            } else if (s == 1) {
                ov->penUp(c, c, scale);  // poised
            }
            // Canonical origin at pixel (64, 64) of the 128 by 128 pbuffer.
            gl.beginFrame(scale, 64, 64);
            EXPECT_EQ(ov->draw(scale), kOfxStatOK);
            const Shot shot = analyse(gl.read(), W, H);
            const State& want = states[s];
            const std::string what = std::string(want.name) + " at pixel scale " + std::to_string(scale.x);
            // Without this, the size checks below would run on the empty-box sentinels.
            ASSERT_GE(shot.x2, 0) << what << ": nothing drawn";
            // 40 x 40 screen pixels whatever the scale (the outline may add one pixel on the far edges).
            const int bw = shot.x2 - shot.x1 + 1, bh = shot.y2 - shot.y1 + 1;
            EXPECT_GE(bw, 40) << what;
            EXPECT_LE(bw, 41) << what;
            EXPECT_GE(bh, 40) << what;
            EXPECT_LE(bh, 41) << what;
            // Pixels 45 to 84 give a centre of 64.5. One extra outline pixel on the far edge
            // shifts it to 65, which is still within the tolerance.
            EXPECT_NEAR((shot.x1 + shot.x2) / 2.0, 64.5, 1.0) << what;
            EXPECT_NEAR((shot.y1 + shot.y2) / 2.0, 64.5, 1.0) << what;
            // Inside: the state's grey; on the border: the outline's grey.
            int insideOk = 0, inside = 0;
            // The inner box is shrunk by 2 on each side, so neither the outline nor a pixel next
            // to it is counted as fill.
            for (int y = shot.y1 + 2; y <= shot.y2 - 2; ++y)
                for (int x = shot.x1 + 2; x <= shot.x2 - 2; ++x, ++inside) insideOk += shot.isGrey(x, y, want.fill);
            EXPECT_EQ(insideOk, inside) << what << ": fill";
            const int mx = (shot.x1 + shot.x2) / 2, my = (shot.y1 + shot.y2) / 2;
            // The midpoints of the box's four edges must show the outline grey.
            for (const auto& [x, y] : {std::pair<int, int>{shot.x1, my}, {shot.x2, my}, {mx, shot.y1}, {mx, shot.y2}})
                EXPECT_TRUE(shot.isGrey(x, y, want.outline)) << what << ": outline at " << x << ", " << y;
            // The draw leaves the model-view matrix as it found it.
            GLdouble m[16];
            // beginFrame loaded the identity, so any translation left behind by draw would show in
            // m[12] and m[13]. Only the translation is checked.
            glGetDoublev(GL_MODELVIEW_MATRIX, m);
            EXPECT_EQ(m[12], 0.0) << what;
            EXPECT_EQ(m[13], 0.0) << what;
        }
    }
}

#endif

}  // namespace
}  // namespace efx

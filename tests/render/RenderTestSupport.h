// Helpers of the renderer tests: images over test-owned memory, the fixtures' expected scenes, and an
// independent projection of scene points to frame pixels (double precision, from the film back).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "SceneTypes.h"
#include "ofxsImageEffect.h"

namespace rt {

template <class T>
constexpr OFX::BitDepthEnum depthOf()
{
    if constexpr (sizeof(T) == 1)
        return OFX::eBitDepthUByte;
    else if constexpr (sizeof(T) == 2)
        return OFX::eBitDepthUShort;
    else
        return OFX::eBitDepthFloat;
}

// Pixels of type T, n components, over bounds, with padPixels of unused pixels after each row (so rows
// are not packed) that must never be written.
template <class T>
class TestImage {
public:
    TestImage(OfxRectI bounds, int n, int padPixels = 3, T fill = T(0))
        : bounds_(bounds), n_(n), stride_((bounds.x2 - bounds.x1 + padPixels) * n),
          data_(static_cast<std::size_t>(stride_) * (bounds.y2 - bounds.y1) + 1, fill)
    {
        image_ = std::make_unique<OFX::Image>(data_.data(), bounds_, static_cast<int>(stride_ * sizeof(T)), depthOf<T>(),
                                              n == 4 ? OFX::ePixelComponentRGBA : OFX::ePixelComponentAlpha);
    }
    OFX::Image& image() { return *image_; }
    const OfxRectI& bounds() const { return bounds_; }
    int components() const { return n_; }
    int width() const { return bounds_.x2 - bounds_.x1; }
    int height() const { return bounds_.y2 - bounds_.y1; }
    bool contains(int x, int y) const { return x >= bounds_.x1 && x < bounds_.x2 && y >= bounds_.y1 && y < bounds_.y2; }
    T* pixel(int x, int y) { return &data_[index(x, y)]; }
    const T* pixel(int x, int y) const { return &data_[index(x, y)]; }
    // Every element of the buffer, padding included.
    std::vector<T>& raw() { return data_; }
    const std::vector<T>& raw() const { return data_; }
    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y - bounds_.y1) * stride_ + static_cast<std::size_t>(x - bounds_.x1) * n_;
    }

private:
    OfxRectI bounds_;
    int n_;
    int stride_;  // elements a row
    std::vector<T> data_;
    std::unique_ptr<OFX::Image> image_;
};

struct ExpectedScene {
    bool found = false;
    SceneCamera camera;
    SceneMesh mesh;
};

inline std::string dataPath(const std::string& name) { return std::string(TRELVIX_TEST_DATA) + "/render/" + name; }

// Reads the expected-result text files of a fixture (copied into tests/data/render).
inline ExpectedScene readExpectedScene(const std::string& cameraFile, const std::string& meshFile)
{
    ExpectedScene s;
    std::ifstream cam(dataPath(cameraFile));
    if (!cam)
        throw std::runtime_error("missing " + cameraFile);
    std::string key;
    while (cam >> key) {
        SceneCamera& c = s.camera;
        if (key == "found") cam >> s.found;
        else if (key == "position") cam >> c.position.x >> c.position.y >> c.position.z;
        else if (key == "focalLength") cam >> c.focalLength;
        else if (key == "filmWidth") cam >> c.filmWidth;
        else if (key == "filmHeight") cam >> c.filmHeight;
        else if (key == "filmOffsetX") cam >> c.filmOffsetX;
        else if (key == "filmOffsetY") cam >> c.filmOffsetY;
        else if (key == "fovDegrees") cam >> c.fovDegrees;
        else if (key == "worldMatrix") { for (float& e : c.worldMatrix.m) cam >> e; }
        else if (key == "isQuillonCamera") cam >> c.isQuillonCamera;
    }
    std::ifstream mesh(dataPath(meshFile));
    if (!mesh)
        throw std::runtime_error("missing " + meshFile);
    std::size_t nv = 0, nt = 0;
    mesh >> key >> s.mesh.loaded >> key >> nv >> key >> nt;
    s.mesh.vertices.resize(nv);
    for (SceneVertex& v : s.mesh.vertices)
        mesh >> v.position.x >> v.position.y >> v.position.z >> v.uv.x >> v.uv.y >> v.hasUV;
    s.mesh.triangles.resize(nt);
    for (SceneTriangle& t : s.mesh.triangles)
        mesh >> t.v0 >> t.v1 >> t.v2;
    if (!mesh)
        throw std::runtime_error("bad mesh file " + meshFile);
    return s;
}

// Fills the processor's camera fields as the render set-up does for a loaded camera.
inline void applyCamera(CameraProjectionBase& p, const SceneCamera& c) { p.useSceneCamera(c); }

// Where a scene point lands in a W x H frame, computed from the camera's film back and focal length
// (a horizontal field of view), in double precision, without the renderer's matrix helpers.
struct PinholeCamera {
    double world[16];  // camera to world, column-major
    double focal, filmWidth;
    double W, H;

    bool project(const Vec3& p, double& sx, double& sy) const
    {
        // World to camera: R^T (p - t), R's columns are the camera axes.
        const double d[3] = {p.x - world[12], p.y - world[13], p.z - world[14]};
        double v[3];
        for (int a = 0; a < 3; ++a)
            v[a] = world[4 * a] * d[0] + world[4 * a + 1] * d[1] + world[4 * a + 2] * d[2];
        if (!(v[2] < 0.0))
            return false;
        const double fx = focal / (0.5 * filmWidth);  // 1 / tan(horizontal half angle)
        const double aspect = W / H;
        const double nx = fx * v[0] / -v[2];
        const double ny = fx * aspect * v[1] / -v[2];
        sx = (nx + 1.0) * 0.5 * W;
        sy = (ny + 1.0) * 0.5 * H;
        return true;
    }
};

inline PinholeCamera pinholeFor(const SceneCamera& c, int W, int H)
{
    PinholeCamera cam{};
    for (int i = 0; i < 16; ++i)
        cam.world[i] = c.worldMatrix.m[i];
    cam.focal = c.focalLength;
    cam.filmWidth = c.filmWidth;
    cam.W = W;
    cam.H = H;
    return cam;
}

// Distance from the point (px, py) to the segment a-b.
inline double distanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double ex = bx - ax, ey = by - ay;
    const double len2 = ex * ex + ey * ey;
    double t = len2 > 0.0 ? ((px - ax) * ex + (py - ay) * ey) / len2 : 0.0;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    const double dx = px - (ax + t * ex), dy = py - (ay + t * ey);
    return std::sqrt(dx * dx + dy * dy);
}

// The plain stepping of a line from floor(a) to floor(b), both ends included, one pixel at a time:
// calls plot(x, y) for its pixels inside [r.x1, r.x2) x [r.y1, r.y2). Only for lines of moderate length.
template <class Plot>
void plainLine(Vec2 a, Vec2 b, const OfxRectI& r, Plot&& plot)
{
    const int64_t x0 = static_cast<int64_t>(std::floor(a.x)), y0 = static_cast<int64_t>(std::floor(a.y));
    const int64_t x1 = static_cast<int64_t>(std::floor(b.x)), y1 = static_cast<int64_t>(std::floor(b.y));
    const int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx - dy, x = x0, y = y0;
    for (;;) {
        if (x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2)
            plot(x, y);
        if (x == x1 && y == y1)
            break;
        const int64_t e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace rt

#include <thread>

#include "ofxMultiThread.h"
#include "ofxsCore.h"

namespace rt {

// A host multithread suite over std::thread with a chosen CPU count, installed for the life of the
// object, so that process() splits the render window into bands and runs them at once.
class ScopedThreadSuite {
public:
    // serial: the host runs a call's indices one after another on the calling thread, as a host
    // with fewer threads than it reports may.
    explicit ScopedThreadSuite(unsigned int cpus, bool serial = false)
    {
        s_cpus = cpus;
        s_serial = serial;
        suite_.multiThread = &multiThread;
        suite_.multiThreadNumCPUs = &numCPUs;
        suite_.multiThreadIndex = &index;
        suite_.multiThreadIsSpawnedThread = &spawned;
        previous_ = OFX::Private::gThreadSuite;
        OFX::Private::gThreadSuite = &suite_;
    }
    ~ScopedThreadSuite() { OFX::Private::gThreadSuite = previous_; }

private:
    static OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg)
    {
        if (s_serial) {
            for (unsigned int i = 0; i < n; ++i)
                func(i, n, arg);
            return kOfxStatOK;
        }
        std::vector<std::thread> threads;
        for (unsigned int i = 0; i < n; ++i)
            threads.emplace_back([=] { func(i, n, arg); });
        for (std::thread& t : threads)
            t.join();
        return kOfxStatOK;
    }
    static OfxStatus numCPUs(unsigned int* n)
    {
        *n = s_cpus;
        return kOfxStatOK;
    }
    static OfxStatus index(unsigned int* i)
    {
        *i = 0;
        return kOfxStatOK;
    }
    static int spawned() { return 0; }

    static inline unsigned int s_cpus = 1;
    static inline bool s_serial = false;
    OfxMultiThreadSuiteV1 suite_{};
    const OfxMultiThreadSuiteV1* previous_ = nullptr;
};

}  // namespace rt

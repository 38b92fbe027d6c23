// Helpers for the UV pass tests: owning images, small meshes, a plain pinhole camera worked out
// independently of the renderer, band splitting as the host does it, and the scene_full fixture.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SceneTypes.h"
#include "uv/UVImageView.h"
#include "uv/UVUnwrap.h"

namespace uvtest {

template <typename T>
struct Image {
    std::vector<T> pix;
    UVImageView view;

    Image() = default;
    Image(UVRect b, int comps, T fill = T(0)) { reset(b, comps, fill); }
    Image(const Image& o) : pix(o.pix), view(o.view) { view.data = reinterpret_cast<unsigned char*>(pix.data()); }
    Image& operator=(const Image& o)
    {
        pix = o.pix;
        view = o.view;
        view.data = reinterpret_cast<unsigned char*>(pix.data());
        return *this;
    }

    void reset(UVRect b, int comps, T fill = T(0))
    {
        const int w = b.x2 - b.x1, h = b.y2 - b.y1;
        pix.assign(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0) * comps, fill);
        view.data = reinterpret_cast<unsigned char*>(pix.data());
        view.bounds = b;
        view.rowBytes = static_cast<std::ptrdiff_t>(w) * comps * static_cast<std::ptrdiff_t>(sizeof(T));
        view.components = comps;
    }
    int comps() const { return view.components; }
    T* at(int x, int y) { return view.pixel<T>(x, y); }
    const T* at(int x, int y) const { return view.pixel<const T>(x, y); }
    bool operator==(const Image& o) const { return pix == o.pix; }
};

// A camera at the origin looking down -z, with focal factor f (1 / tan(half vertical fov)).
struct Pinhole {
    float f = 1.0f;
    float aspect = 1.0f;

    Matrix4 view() const { return Matrix4::identity(); }
    Matrix4 projection() const
    {
        const float n = 0.1f, fa = 10000.0f;
        Matrix4 m;
        for (float& e : m.m)
            e = 0.0f;
        m.m[0] = f / aspect;
        m.m[5] = f;
        m.m[10] = -(fa + n) / (fa - n);
        m.m[11] = -1.0f;
        m.m[14] = -2.0f * fa * n / (fa - n);
        return m;
    }
    // Device x, y of a point in front of the camera.
    void device(double x, double y, double z, double& dx, double& dy) const
    {
        dx = (f / aspect) * x / -z;
        dy = f * y / -z;
    }
    // World point on the plane z that the device point (dx, dy) shows.
    void unproject(double dx, double dy, double z, double& x, double& y) const
    {
        x = dx * -z * aspect / f;
        y = dy * -z / f;
    }
};

// The job fields every pass test sets: mesh, the pinhole's matrices, frame and source sizes.
inline void setJob(UVJob& job, const SceneMesh& mesh, const Pinhole& cam, int W, int H, int srcW = 0, int srcH = 0)
{
    job.mesh = &mesh;
    job.view = cam.view();
    job.projection = cam.projection();
    job.width = W;
    job.height = H;
    job.srcWidth = srcW;
    job.srcHeight = srcH;
}

inline SceneVertex vtx(float x, float y, float z, float u, float v, bool hasUV = true)
{
    SceneVertex s;
    s.position = Vec3{x, y, z};
    s.uv = Vec2{u, v};
    s.hasUV = hasUV;
    return s;
}

// Appends a quad (two triangles 0 1 2 and 0 2 3 of its corners).
inline void addQuad(SceneMesh& m, const SceneVertex& a, const SceneVertex& b, const SceneVertex& c,
                    const SceneVertex& d)
{
    const int32_t base = static_cast<int32_t>(m.vertices.size());
    m.vertices.push_back(a);
    m.vertices.push_back(b);
    m.vertices.push_back(c);
    m.vertices.push_back(d);
    m.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
    m.triangles.push_back(SceneTriangle{base, base + 2, base + 3});
    m.loaded = true;
}

// The host's band split of a render window into n bands.
inline std::vector<UVRect> splitBands(const UVRect& window, int n)
{
    const int h = window.y2 - window.y1;
    int step = (h + n - 1) / n;
    if (step == 0)
        step = 1;
    std::vector<UVRect> bands;
    for (int i = 0; i < n; ++i) {
        const int y1 = window.y1 + i * step;
        const int y2 = window.y1 + std::min((i + 1) * step, h);
        if (y2 > y1)
            bands.push_back(UVRect{window.x1, y1, window.x2, y2});
    }
    return bands;
}

// Runs fn(band) for every band: on one thread in order, or on one thread per band at once.
inline void runBands(const std::vector<UVRect>& bands, bool concurrent, const std::function<void(const UVRect&)>& fn)
{
    if (!concurrent) {
        for (const UVRect& b : bands)
            fn(b);
        return;
    }
    std::vector<std::thread> threads;
    for (const UVRect& b : bands)
        threads.emplace_back([&fn, b] { fn(b); });
    for (std::thread& t : threads)
        t.join();
}

// View and projection of a loaded camera on a W x H frame (rigid inverse, horizontal field of
// view turned vertical), written out here so the tests do not lean on the code they check.
inline void cameraMatrices(const SceneCamera& cam, int W, int H, Matrix4& V, Matrix4& P)
{
    const float* m = cam.worldMatrix.m;
    V = Matrix4::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            V.m[4 * c + r] = m[4 * r + c];
    for (int r = 0; r < 3; ++r)
        V.m[12 + r] = -(m[4 * r] * m[12] + m[4 * r + 1] * m[13] + m[4 * r + 2] * m[14]);
    const float aspect = static_cast<float>(W) / static_cast<float>(H);
    float fov = std::fabs(cam.fovDegrees);
    if (cam.fovDegrees < 0.0f)
        fov = 2.0f * std::atan(std::tan(fov * 3.1415927f / 180.0f * 0.5f) / aspect) * 180.0f / 3.1415927f;
    Pinhole ph;
    ph.f = 1.0f / std::tan(fov * 3.1415927f / 180.0f * 0.5f);
    ph.aspect = aspect;
    P = ph.projection();
}

}  // namespace uvtest

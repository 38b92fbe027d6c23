// Derived camera values: film size, aspect, aperture after gate fit, and the angles of view by
// aperture mode.
#include "FbxScene.h"

#include <cmath>

namespace fbx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

struct FilmFormat {
    int widthThousandths;
    int heightThousandths;
};

// Film sizes of the aperture formats, in thousandths of an inch.
constexpr FilmFormat kFilmFormats[12] = {
    {1000, 1000},  // custom
    {404, 295},    // 16mm theatrical
    {493, 292},    // super 16mm
    {864, 630},    // 35mm academy
    {816, 612},    // 35mm TV projection
    {980, 735},    // 35mm full aperture
    {825, 446},    // 35mm 1.85 projection
    {864, 732},    // 35mm anamorphic
    {2066, 906},   // 70mm projection
    {1485, 991},   // VistaVision
    {2080, 1480},  // Dynavision
    {2772, 2072},  // IMAX
};

}  // namespace

// Indexes outside 0..11 fall back to row 0, a 1 x 1 inch film. For example, format 3 gives {0.864,
// 0.630}.
Vec2d defaultFilmSizeInch(int apertureFormat)
{
    const int format = apertureFormat >= 0 && apertureFormat <= 11 ? apertureFormat : 0;
    return {kFilmFormats[format].widthThousandths * 0.001, kFilmFormats[format].heightThousandths * 0.001};
}

// Only index 7, the anamorphic row of the film table, gets a squeeze of 2.
double defaultFilmSqueeze(int apertureFormat) { return apertureFormat == 7 ? 2.0 : 1.0; }

void computeCameraValues(Camera& camera)
{
    const CameraInputs& in = camera.inputs;
    Vec2d film{in.filmWidth, in.filmHeight};
    const double squeeze = in.filmSqueezeRatio;

    camera.focalLengthMm = in.focalLength;
    // The stored film height is scaled by the squeeze, but `film` stays unsqueezed until the gate
    // fit below.
    camera.filmSizeInch = {film.x, film.y * squeeze};

    // Resolution from the aspect properties, with the unsqueezed film size.
    double ax = in.aspectWidth, ay = in.aspectHeight;
    // A non-positive side is derived from the other side and the film proportions. For example, ax
    // = 0, ay = 1080 and film 0.816 x 0.612 give ax = 1080 / 0.612 * 0.816 = 1440.
    if (ax <= 0.0 && ay <= 0.0) {
        ax = film.x > 0.0 ? film.x : 1.0;
        ay = film.y > 0.0 ? film.y : 1.0;
    } else if (ax <= 0.0) {
        ax = (film.x > 0.0 && film.y > 0.0) ? ay / film.y * film.x : ay;
    } else if (ay <= 0.0) {
        ay = (film.x > 0.0 && film.y > 0.0) ? ax / film.x * film.y : ax;
    }
    // Mode 3 reads ay as a height-to-width factor: ax 1920 and ay 0.5625 give 1920 x 1080. Mode 4
    // reads ax as a factor of ay.
    const int ratioMode = in.aspectRatioMode >= 0 && in.aspectRatioMode <= 4 ? in.aspectRatioMode : 0;
    Vec2d resolution{ax, ay};
    if (ratioMode == 3)
        resolution = {ax, ax * ay};
    else if (ratioMode == 4)
        resolution = {ay * ax, ay};
    const double aspect = resolution.x / resolution.y;
    camera.aspectRatio = aspect;

    film.y = film.y * squeeze;
    // Modes 3 and 4 resolve to 1 (fit height) or 2 (fit width). Other in-range values keep the
    // whole film. For example, film 0.98 x 0.735 (1.333) with aspect 1.778 under mode 3 becomes
    // mode 2, giving aperture {0.98, 0.551}.
    int gateFit = in.gateFit >= 0 && in.gateFit <= 5 ? in.gateFit : 0;
    if (gateFit == 3)
        gateFit = aspect > film.x / film.y ? 2 : 1;
    else if (gateFit == 4)
        gateFit = aspect < film.x / film.y ? 2 : 1;
    Vec2d aperture = film;
    if (gateFit == 1)
        aperture = {film.y * aspect, film.y};
    else if (gateFit == 2)
        aperture = {film.x, film.x / aspect};

    // An out-of-range mode falls back to 2, the vertical field of view.
    const int mode = in.apertureMode >= 0 && in.apertureMode <= 3 ? in.apertureMode : 2;
    Vec2d fov;
    switch (mode) {
    case 0:
        fov = {in.fieldOfViewX, in.fieldOfViewY};
        break;
    case 1: {
        fov.x = in.fieldOfView;
        // Half-angle tangents scale by the aspect. For example, 90 degrees horizontal with aspect
        // 2 gives tanY 0.5 and about 53.13 degrees vertical.
        const double tanY = std::tan(fov.x * (kDegToRad * 0.5)) / aspect;
        fov.y = std::atan(tanY) * kRadToDeg * 2.0;
        break;
    }
    case 2: {
        fov.y = in.fieldOfView;
        const double tanX = std::tan(fov.y * (kDegToRad * 0.5)) * aspect;
        fov.x = std::atan(tanX) * kRadToDeg * 2.0;
        break;
    }
    default: {
        // The factor converts millimetres to inches. For example, 50 mm gives 1.9685 in, and a
        // 0.98 in aperture gives tanX 0.2489, about 27.96 degrees.
        const double focalInch = in.focalLength * 0.0393700787;
        const double tanX = aperture.x / focalInch * 0.5;
        const double tanY = aperture.y / focalInch * 0.5;
        fov = {std::atan(tanX) * kRadToDeg * 2.0, std::atan(tanY) * kRadToDeg * 2.0};
        break;
    }
    }
    camera.fieldOfViewDeg = fov;
}

}  // namespace fbx

// What the GPU scene tests share: a test host image as the GPU-against-CPU comparison reads it.
#pragma once

#include "GpuCpuCompare.h"
#include "ImageBuffer.h"

namespace efx {

inline gpucmp::PictureView view(const ofxtest::ImageBuffer& img)
{
    gpucmp::PictureView v;
    v.x1 = img.bounds().x1;
    v.y1 = img.bounds().y1;
    v.x2 = img.bounds().x2;
    v.y2 = img.bounds().y2;
    v.components = img.componentCount();
    v.owner = &img;
    v.read = [](const void* owner, int x, int y, int c) {
        return static_cast<const ofxtest::ImageBuffer*>(owner)->get(x, y, c);
    };
    return v;
}

}  // namespace efx

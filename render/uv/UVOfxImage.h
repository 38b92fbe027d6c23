// Views of OFX images for the UV passes, and the part of their jobs the processor fills alike.
#pragma once

#include "CameraProjectionProcessor.h"
#include "UVImageView.h"
#include "UVUnwrap.h"
#include "ofxsImageEffect.h"

inline UVRect uvRect(const OfxRectI& r)
{
    return UVRect{r.x1, r.y1, r.x2, r.y2};
}

// A view of the image's pixels as values of type T; an empty view for no image, and for an image
// whose components are not of type T (its pixels could not be read as T without running past them).
template <typename T>
UVImageView uvImageView(const OFX::Image* image)
{
    UVImageView v;
    if (image == nullptr || image->getPixelData() == nullptr)
        return v;
    const int n = image->getPixelComponentCount();
    if (n <= 0 || image->getPixelBytes() != n * static_cast<int>(sizeof(T)))
        return v;
    v.data = static_cast<unsigned char*>(image->getPixelData());
    v.bounds = uvRect(image->getBounds());
    v.rowBytes = image->getRowBytes();
    v.components = n;
    return v;
}

// The fields both passes take from the render: mesh, camera, sizes, source and destination.
template <typename T>
void fillUVJob(UVJob& job, const CameraProjectionBase& p, const Matrix4& view, const Matrix4& projection, int width,
               int height, int srcWidth, int srcHeight)
{
    job.mesh = &p.mesh;
    job.view = view;
    job.projection = projection;
    job.width = width;
    job.height = height;
    job.srcWidth = srcWidth;
    job.srcHeight = srcHeight;
    job.isQuillon = p.isQuillon;
    job.faceCulling = p.faceCulling;
    job.src = uvImageView<T>(p.srcImage);
    job.dst = uvImageView<T>(p.dstImage());
}

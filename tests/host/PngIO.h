// PNG files in and out of host images (libpng). PNG rows run top-down; OFX rows run bottom-up.
#pragma once

#include <memory>
#include <string>

#include "ImageBuffer.h"

namespace ofxtest {

// Reads a PNG into an image of the given depth and components whose bounds start at `origin`.
// Null with a reason on failure.
std::shared_ptr<ImageBuffer> readPng(const std::string& path, const std::string& depth, const std::string& components,
                                     OfxPointI origin, std::string* error);
// Writes an image as 8-bit (byte images) or 16-bit PNG, RGBA or grey. False with a reason on failure.
bool writePng(const std::string& path, const ImageBuffer& img, std::string* error);

}  // namespace ofxtest

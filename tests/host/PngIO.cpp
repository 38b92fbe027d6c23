#include "PngIO.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "ofxImageEffect.h"

namespace ofxtest {

namespace {
struct File {
    std::FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};
}  // namespace

std::shared_ptr<ImageBuffer> readPng(const std::string& path, const std::string& depth, const std::string& components,
                                     OfxPointI origin, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = "cannot read " + path + ": " + image.message;
        return nullptr;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> px8(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px8.data(), 0, nullptr)) {
        if (error) *error = "cannot decode " + path + ": " + image.message;
        png_image_free(&image);
        return nullptr;
    }
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    auto img = std::make_shared<ImageBuffer>(OfxRectI{origin.x, origin.y, origin.x + w, origin.y + h}, depth,
                                             components);
    const int nc = img->componentCount();
    for (int row = 0; row < h; ++row) {
        const int y = origin.y + (h - 1 - row);
        for (int x = 0; x < w; ++x) {
            const png_byte* s = &px8[(static_cast<size_t>(row) * w + x) * 4];
            if (nc == 1) {
                img->set(origin.x + x, y, 0, s[3] / 255.0f);
            } else {
                for (int c = 0; c < nc; ++c) img->set(origin.x + x, y, c, s[c] / 255.0f);
            }
        }
    }
    return img;
}

bool writePng(const std::string& path, const ImageBuffer& img, std::string* error) {
    const int w = img.width(), h = img.height();
    if (w <= 0 || h <= 0) {
        if (error) *error = "empty image";
        return false;
    }
    const bool wide = img.depth() != kOfxBitDepthByte;
    const int nc = img.componentCount();
    const int outComps = nc == 1 ? 1 : 4;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = (outComps == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA);
    std::vector<png_byte> buf8;
    std::vector<png_uint_16> buf16;
    const OfxRectI b = img.bounds();
    auto value = [&](int x, int row, int c) {
        const int y = b.y1 + (h - 1 - row);
        if (nc == 3 && c == 3) return 1.0f;
        return img.get(b.x1 + x, y, c);
    };
    if (wide) {
        // 16-bit samples written as stored values (no gamma conversion): the linear flag with full alpha.
        buf16.resize(static_cast<size_t>(w) * h * outComps);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < outComps; ++c) {
                    float v = value(x, row, c);
                    v = v < 0 ? 0 : (v > 1 ? 1 : v);
                    buf16[(static_cast<size_t>(row) * w + x) * outComps + c] =
                        static_cast<png_uint_16>(v * 65535.0f + 0.5f);
                }
    } else {
        buf8.resize(static_cast<size_t>(w) * h * outComps);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < outComps; ++c) {
                    float v = value(x, row, c);
                    v = v < 0 ? 0 : (v > 1 ? 1 : v);
                    buf8[(static_cast<size_t>(row) * w + x) * outComps + c] = static_cast<png_byte>(v * 255.0f + 0.5f);
                }
    }
    if (wide) {
        // The simplified API treats 16-bit data as linear; write through the classic API to keep values as stored.
        File f{std::fopen(path.c_str(), "wb")};
        if (!f.f) {
            if (error) *error = "cannot create " + path;
            return false;
        }
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info) {
            png_destroy_write_struct(&png, &info);
            if (error) *error = "libpng initialisation failed";
            return false;
        }
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            if (error) *error = "libpng write failed for " + path;
            return false;
        }
        png_init_io(png, f.f);
        png_set_IHDR(png, info, w, h, 16, outComps == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_swap(png);  // host order to PNG's big-endian samples
        for (int row = 0; row < h; ++row)
            png_write_row(png, reinterpret_cast<png_const_bytep>(&buf16[static_cast<size_t>(row) * w * outComps]));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return true;
    }
    if (!png_image_write_to_file(&image, path.c_str(), 0, buf8.data(), 0, nullptr)) {
        if (error) *error = "cannot write " + path + ": " + image.message;
        return false;
    }
    return true;
}

}  // namespace ofxtest

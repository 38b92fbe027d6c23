/*
 * Converts between PNG files and ImageBuffer pixels, keeping sample values as stored with no gamma
 * change either way. readPng uses libpng to decode any layout into 8- or 16-bit RGBA rows, scales
 * each sample to 0..1 and stores it in a new ImageBuffer of the requested depth and components
 * placed at the given origin. It turns PNG's top-down rows into bottom-up y. writePng clamps
 * values to 0..1 and quantises them to 8 bits for byte images or 16 bits otherwise, then writes
 * grey for one-component images and RGBA for the rest, again flipping rows.
 */
#include "PngIO.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ofxImageEffect.h"

namespace ofxtest {

namespace {
// Closes the wrapped file on every return path, including the libpng error branches.
struct File {
    std::FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};
}  // namespace

std::shared_ptr<ImageBuffer> readPng(const std::string& path, const std::string& depth, const std::string& components,
                                     OfxPointI origin, std::string* error) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<ImageBuffer> {
        if (error) *error = why;
        return nullptr;
    };
    File f{std::fopen(path.c_str(), "rb")};
    if (!f.f) return fail("cannot open " + path);
    png_byte sig[8];
    // After these 8 signature bytes are consumed here, png_set_sig_bytes tells libpng to skip
    // them.
    if (std::fread(sig, 1, 8, f.f) != 8 || png_sig_cmp(sig, 0, 8)) return fail(path + " is not a PNG file");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail("libpng initialisation failed");
    }
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    // libpng reports decode errors by jumping back here; the read structs are then destroyed, and
    // the File closes on return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail("cannot decode " + path);
    }
    png_init_io(png, f.f);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // A one-channel image takes the file's alpha when it has one, else its grey (or red) samples.
    const bool fileHasAlpha =
        (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    // Every layout becomes RGBA of 8 or 16 bits, sample values as stored (no gamma change).
    png_set_expand(png);
    // Grey becomes RGB, and png_set_add_alpha adds an opaque alpha only where none exists, so
    // every row holds 4 samples per pixel. fileHasAlpha was taken before these transforms because
    // afterwards every layout would report alpha.
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    png_set_swap(png);  // 16-bit samples in host order
    // Updates the header so width, bit depth and rowbytes reflect the transforms: for example, 10
    // pixels of 16-bit RGBA give 80 row bytes.
    png_read_update_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    const int bits = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // All rows share one block, and rows holds a pointer into it for each.
    pixels.resize(rowBytes * h);
    rows.resize(h);
    for (int r = 0; r < h; ++r) rows[r] = pixels.data() + rowBytes * r;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    auto img = std::make_shared<ImageBuffer>(OfxRectI{origin.x, origin.y, origin.x + w, origin.y + h}, depth,
                                             components);
    const int nc = img->componentCount();
    // A 16-bit sample sits at (x*4+c)*2 bytes, so x=2, c=1 is at byte 18; memcpy avoids an
    // unaligned read. Either depth maps its maximum (65535 or 255) to 1.0.
    auto sample = [&](int row, int x, int c) {
        if (bits == 16) {
            png_uint_16 v;
            std::memcpy(&v, rows[row] + (static_cast<size_t>(x) * 4 + c) * 2, 2);
            return v / 65535.0f;
        }
        return rows[row][static_cast<size_t>(x) * 4 + c] / 255.0f;
    };
    for (int row = 0; row < h; ++row) {
        // With h=3 and origin.y=0, row 0 lands at y=2 and row 2 at y=0.
        const int y = origin.y + (h - 1 - row);  // PNG rows run top-down
        for (int x = 0; x < w; ++x) {
            // One component takes channel 3 or 0; otherwise the first nc channels of RGBA are
            // copied.
            if (nc == 1) img->set(origin.x + x, y, 0, sample(row, x, fileHasAlpha ? 3 : 0));
            else
                for (int c = 0; c < nc; ++c) img->set(origin.x + x, y, c, sample(row, x, c));
        }
    }
    return img;
}

bool writePng(const std::string& path, const ImageBuffer& img, std::string* error) {
    const int w = img.width(), h = img.height();
    // A zero or negative size is rejected before any file is created.
    if (w <= 0 || h <= 0) {
        if (error) *error = "empty image";
        return false;
    }
    // Every depth other than byte is written with 16 bits.
    const bool wide = img.depth() != kOfxBitDepthByte;
    const int nc = img.componentCount();
    // Any component count other than one is written as RGBA.
    const int outComps = nc == 1 ? 1 : 4;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = (outComps == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA);
    std::vector<png_byte> buf8;
    std::vector<png_uint_16> buf16;
    const OfxRectI b = img.bounds();
    // Flips rows back, so row 0 reads y = b.y1 + h - 1, and gives three-component images an opaque
    // alpha of 1.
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
                    // Clamped, then rounded: 0.5 becomes 0.5*65535+0.5, stored as 32768.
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
                    // For example, 0.5 gives 128, and -0.2 clamps to 0.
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
        // libpng reports write errors by jumping back here.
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
    // Row stride 0 lets libpng take packed rows from the format, matching how buf8 was filled.
    if (!png_image_write_to_file(&image, path.c_str(), 0, buf8.data(), 0, nullptr)) {
        if (error) *error = "cannot write " + path + ": " + image.message;
        return false;
    }
    return true;
}

}  // namespace ofxtest

// The no-camera message: its font table, and what it draws, compared pixel by pixel with a picture
// worked out here from the font table by mapping each output pixel back to its glyph block.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "NoCameraMessage.h"
#include "RenderTestSupport.h"

namespace {

TEST(Font5x7, TableSizeAndGlyphRows)
{
    EXPECT_EQ(sizeof(FONT_5X7), 637u);
    struct Glyph {
        char c;
        unsigned char rows[7];
    };
    // Rows typed from the font's own table.
    const Glyph glyphs[] = {
        {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
        {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
        {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
        {'\\', {0x10, 0x10, 0x08, 0x04, 0x02, 0x01, 0x01}}, {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
        {'q', {0x00, 0x00, 0x0F, 0x11, 0x0F, 0x01, 0x01}}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
        {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}}, {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
    };
    for (const Glyph& g : glyphs)
        for (int r = 0; r < 7; ++r)
            EXPECT_EQ(FONT_5X7[(g.c - 32) * 7 + r], g.rows[r]) << "glyph '" << g.c << "' row " << r;
    for (unsigned char b : FONT_5X7)
        EXPECT_EQ(b & 0xE0, 0) << "top three bits must be clear";
}

TEST(NoCameraMessage, Sentence)
{
    EXPECT_STREQ(kNoCameraMessage, "Trelvix requires the scene file has a Camera.");
    EXPECT_EQ(std::strlen(kNoCameraMessage), 45u);
}

// Is output pixel (x, y) ink, for text whose first glyph's lower-left corner is (X, Y)? Worked out
// backwards from the pixel: which character cell, which font column and row it falls in.
bool expectedInk(int x, int y, int X, int Y)
{
    const int dx = x - X, dy = y - Y;
    if (dx < 0 || dy < 0 || dy >= 28)
        return false;
    const int cell = dx / 24, inCell = dx % 24;
    if (cell >= 45 || inCell >= 20)
        return false;
    const int column = inCell / 4;
    const int rowFromTop = 6 - dy / 4;
    const int code = static_cast<unsigned char>(kNoCameraMessage[cell]);
    return (FONT_5X7[(code - 32) * 7 + rowFromTop] >> (4 - column)) & 1;
}

enum Depth { U8, U16, F32 };

struct MessageCase {
    const char* name;
    OfxRectI bounds;
    OfxRectI window;
    Depth depth;
    int n;
    int X, Y;  // expected text origin
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

// Start values of the four channels and what darkening makes of them (truncation toward zero).
template <class T>
struct Values;
template <>
struct Values<unsigned char> {
    static constexpr unsigned char start[4] = {200, 1, 100, 123};
    static constexpr unsigned char dark[4] = {60, 0, 30, 123};
    static constexpr unsigned char ink = 255;
};
template <>
struct Values<unsigned short> {
    static constexpr unsigned short start[4] = {65535, 1, 1000, 4321};
    static constexpr unsigned short dark[4] = {19660, 0, 300, 4321};
    static constexpr unsigned short ink = 65535;
};
template <>
struct Values<float> {
    static constexpr float start[4] = {1.0f, 0.5f, -2.0f, 0.25f};
    static constexpr float dark[4] = {1.0f * 0.3f, 0.5f * 0.3f, -2.0f * 0.3f, 0.25f};
    static constexpr float ink = 1.0f;
};

template <class T>
void runCase(const MessageCase& c)
{
    rt::TestImage<T> img(c.bounds, c.n, 5);
    // Fill everything, padding included, with the start values (one channel: channel 0's).
    for (std::size_t i = 0; i < img.raw().size(); ++i)
        img.raw()[i] = Values<T>::start[c.n == 4 ? i % 4 : 0];
    const std::vector<T> before = img.raw();

    drawNoCameraMessage(img.image(), c.window);

    const OfxRectI box{std::max(c.window.x1, c.X - 40), std::max(c.window.y1, c.Y - 40),
                       std::min(c.window.x2, c.X + 1116), std::min(c.window.y2, c.Y + 68)};
    int inkPixels = 0;
    for (int y = c.bounds.y1; y < c.bounds.y2; ++y)
        for (int x = c.bounds.x1; x < c.bounds.x2; ++x) {
            const T* px = img.pixel(x, y);
            const std::size_t at = img.index(x, y);
            const bool inBox = x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2;
            const bool ink = expectedInk(x, y, c.X, c.Y) && x >= c.window.x1 && x < c.window.x2 &&
                             y >= c.window.y1 && y < c.window.y2;
            inkPixels += ink;
            for (int ch = 0; ch < c.n; ++ch) {
                T want = before[at + ch];
                if (ch < 3 && inBox)
                    want = ink ? Values<T>::ink : Values<T>::dark[c.n == 4 ? ch : 0];
                ASSERT_EQ(px[ch], want) << "pixel (" << x << ", " << y << ") channel " << ch
                                        << (ink ? " ink" : inBox ? " box" : " outside");
            }
        }
    // The padding after each row, never part of the image, is untouched.
    for (int y = c.bounds.y1; y < c.bounds.y2; ++y)
        for (std::size_t i = img.index(c.bounds.x2 - 1, y) + c.n; i < img.index(c.bounds.x2 - 1, y) + 6 * c.n; ++i)
            ASSERT_EQ(img.raw()[i], before[i]) << "row padding written on row " << y;
    EXPECT_GT(inkPixels, 0);
}

class NoCameraMessageDraw : public ::testing::TestWithParam<MessageCase> {};

TEST_P(NoCameraMessageDraw, MatchesFontPicture)
{
    const MessageCase& c = GetParam();
    switch (c.depth) {
    case U8: runCase<unsigned char>(c); break;
    case U16: runCase<unsigned short>(c); break;
    case F32: runCase<float>(c); break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoCameraMessageDraw,
    ::testing::Values(
        // Text exactly filling the window: at its lower-left corner, box clipped on all sides.
        MessageCase{"exact window float rgba", {0, 0, 1076, 28}, {0, 0, 1076, 28}, F32, 4, 0, 0},
        MessageCase{"exact window offset u8 rgba", {-10, -7, 1100, 40}, {-5, 3, 1071, 31}, U8, 4, -5, 3},
        // 1000 wide: the text starts 38 left of the window and is cut at its edges.
        MessageCase{"narrow window u8 rgba", {-20, 5, 1100, 300}, {10, 20, 1010, 220}, U8, 4, -28, 106},
        MessageCase{"narrow window u16 rgba", {-20, 5, 1100, 300}, {10, 20, 1010, 220}, U16, 4, -28, 106},
        // Odd negative difference: (1075 - 1076) / 2 truncates to 0.
        MessageCase{"odd width truncates toward zero", {0, 0, 1075, 29}, {0, 0, 1075, 29}, F32, 4, 0, 0},
        // A window reaching beyond the image: nothing is written outside the image.
        MessageCase{"window beyond image u16", {100, 50, 700, 120}, {0, 0, 1200, 200}, U16, 4, 62, 86},
        MessageCase{"one channel u8", {-20, 5, 1100, 300}, {10, 20, 1010, 220}, U8, 1, -28, 106},
        MessageCase{"one channel u16", {0, 0, 1200, 100}, {0, 0, 1200, 100}, U16, 1, 62, 36},
        MessageCase{"one channel float", {0, 0, 1200, 100}, {0, 0, 1200, 100}, F32, 1, 62, 36}));

// The ink spells the sentence: read back every character cell of a full window and match it against
// the glyphs of the font.
TEST(NoCameraMessageDraw, ReadsBackAsTheSentence)
{
    rt::TestImage<float> img({0, 0, 1200, 100}, 4, 0, 0.5f);
    drawNoCameraMessage(img.image(), {0, 0, 1200, 100});
    const int X = 62, Y = 36;
    std::string text;
    for (int cell = 0; cell < 45; ++cell) {
        unsigned char rows[7] = {};
        for (int r = 0; r < 7; ++r)
            for (int j = 0; j < 5; ++j)
                if (img.pixel(X + 24 * cell + 4 * j + 1, Y + 4 * (6 - r) + 2)[1] == 1.0f)
                    rows[r] |= static_cast<unsigned char>(1u << (4 - j));
        char found = '?';
        for (int code = 32; code <= 122 && found == '?'; ++code)
            if (std::memcmp(&FONT_5X7[(code - 32) * 7], rows, 7) == 0)
                found = static_cast<char>(code);
        text += found;
    }
    EXPECT_EQ(text, "Trelvix requires the scene file has a Camera.");
}

}  // namespace

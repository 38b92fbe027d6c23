// The no-camera message: a darkened box in the middle of the render window with a fixed sentence
// written in a built-in 5 x 7 bitmap font, each font pixel a 4 x 4 block of output pixels.
#pragma once

#include "ofxCore.h"

namespace OFX {
class Image;
}

// 91 glyphs of 7 rows, character codes 32 (space) to 122 ('z'); the glyph of code c starts at byte
// (c - 32) * 7, top row first; bit 4 of a row is its leftmost pixel.
constexpr int kFontFirstChar = 32;
constexpr int kFontLastChar = 122;
constexpr int kFontGlyphRows = 7;
extern const unsigned char FONT_5X7[637];

// The sentence, 45 characters.
extern const char* const kNoCameraMessage;

// Darkens the box and writes the message into output, in place. window is the render window
// (x2, y2 exclusive); pixels outside it or outside the image are never written. Depth and component
// count are the image's; alpha stays untouched.
void drawNoCameraMessage(OFX::Image& output, const OfxRectI& window);

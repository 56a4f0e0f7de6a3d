// Text in the fixed-pitch 8x13 bitmap font. The layout is pure, so the placement rules can be
// checked without a window.
#pragma once

#include <string>
#include <vector>

constexpr int OF_BITMAP_CELL_WIDTH = 8;
constexpr int OF_BITMAP_CELL_HEIGHT = 14;  // the top row is always empty; the glyph fills the rest
constexpr float OF_BITMAP_LINE_STEP = 13.6f;

struct ofGlyphCell {
    unsigned char character;  // 32 to 127; 32 and 127 draw nothing
    int left;                 // window pixels, y growing downwards
    int top;
};

// Replaces cells with the cells of text anchored at (x, y), x the left edge of the first cell and
// y the baseline. Bytes other than newline, 32 to 127 take no room.
void ofLayoutBitmapText(const std::string& text, float x, float y, std::vector<ofGlyphCell>& cells);

// Draws text in the drawing colour, anchored at (x, y): x the left edge, y the baseline. Glyph
// pixels replace what is there; nothing is blended.
void ofDrawBitmapString(const std::string& text, float x, float y);

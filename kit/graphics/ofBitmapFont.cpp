#include "kit/graphics/ofBitmapFont.h"

#include "kit/graphics/ofGraphics.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

namespace {

// GLUT's 8x13 glyphs are 14 rows with their origin 3 rows above the bottom row.
constexpr int kGlyphOriginAboveCellBottom = 3;

bool cellVisible(const ofGlyphCell& cell, int width, int height) {
    return cell.left < width && cell.left + OF_BITMAP_CELL_WIDTH > 0 && cell.top < height &&
           cell.top + OF_BITMAP_CELL_HEIGHT > 0;
}

} // namespace

void ofLayoutBitmapText(const std::string& text, float x, float y, std::vector<ofGlyphCell>& cells) {
    cells.clear();
    float penX = x;
    float penY = y - 8.0f;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            penX = x;
            penY += OF_BITMAP_LINE_STEP;
        } else if (c >= 32 && c <= 127) {
            // Cast truncates toward zero, as the pen's placement rule wants.
            cells.push_back({c, static_cast<int>(penX), static_cast<int>(penY) - 3});
            penX += static_cast<float>(OF_BITMAP_CELL_WIDTH);
        }
    }
}

void ofDrawBitmapString(const std::string& text, float x, float y) {
    static std::vector<ofGlyphCell> cells;  // main thread only; kept to avoid a per-frame allocation
    ofLayoutBitmapText(text, x, y, cells);
    if (glWindowPos2i == nullptr) return;  // GL before 1.4: no way to place glyphs by pixel
    const int width = ofGetScreenWidth(), height = ofGetScreenHeight();
    ofSetDrawColour();  // the raster colour is latched when the position is set
    for (const ofGlyphCell& cell : cells) {
        if (cell.character == ' ' || cell.character == 127 || !cellVisible(cell, width, height)) continue;
        // Window coordinates grow upwards; the glyph's origin sits above the cell's bottom row.
        const int rasterY = height - (cell.top + OF_BITMAP_CELL_HEIGHT) + kGlyphOriginAboveCellBottom;
        glWindowPos2i(cell.left, rasterY);
        glutBitmapCharacter(GLUT_BITMAP_8_BY_13, cell.character);
    }
}

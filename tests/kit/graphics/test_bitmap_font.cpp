/*
 * Checks how bitmap text is turned into character cells, in whole pixels. Each test runs a string
 * through the layout() helper, which reduces the library's cells to a character and its top-left
 * corner, and compares those with positions worked out by hand. In these cases a cell's top is 11
 * above the truncated baseline and the pen moves 8 per cell.
 */
#include "kit/graphics/ofBitmapFont.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Cell {
    char c;
    int left, top;
    bool operator==(const Cell& o) const { return c == o.c && left == o.left && top == o.top; }
};

// The narrowing to char lets the tables use plain character literals.
std::vector<Cell> layout(const std::string& text, float x, float y) {
    std::vector<ofGlyphCell> cells;
    ofLayoutBitmapText(text, x, y, cells);
    std::vector<Cell> out;
    for (const auto& g : cells) out.push_back({static_cast<char>(g.character), g.left, g.top});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Cell's namespace; a
// failed comparison then shows characters and positions instead of raw bytes.
void PrintTo(const Cell& c, std::ostream* os) { *os << "'" << c.c << "'@(" << c.left << "," << c.top << ")"; }

} // namespace

TEST(TextLayout, CellsFollowThePenRules) {
    const struct {
        const char* name;
        std::string text;
        float x, y;
        std::vector<Cell> cells;
    } rows[] = {
        {"one line", "ab", 10, 20, {{'a', 10, 9}, {'b', 18, 9}}},
        // 13.6 down with the pen truncated: the continuation's baseline is 53 for a row at 40.
        {"newline back to the anchor", "a\nb", 10, 40, {{'a', 10, 29}, {'b', 10, 42}}},
        {"two newlines", "\n\nc", 10, 40, {{'c', 10, 56}}},
        {"tab and carriage return take no room", "a\tb\rc", 10, 20, {{'a', 10, 9}, {'b', 18, 9}, {'c', 26, 9}}},
        {"127 is a blank cell", "a\x7f" "b", 10, 20, {{'a', 10, 9}, {'\x7f', 18, 9}, {'b', 26, 9}}},
        {"UTF-8 bytes are skipped", "n\xc3\xa9", 10, 20, {{'n', 10, 9}}},
        {"space is a cell", "a b", 430, 20, {{'a', 430, 9}, {' ', 438, 9}, {'b', 446, 9}}},
        {"fractional anchor truncates", "a", 10.9f, 20.9f, {{'a', 10, 9}}},
        {"empty", "", 10, 20, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(layout(r.text, r.x, r.y), r.cells) << r.name;
}

TEST(TextLayout, EveryByteIsEitherACellOrNothing) {
    std::string all;
    // A newline would send the pen back to the anchor and break the 8 * i check below.
    for (int b = 0; b < 256; ++b)
        if (b != '\n') all.push_back(static_cast<char>(b));
    const auto cells = layout(all, 0, 20);
    ASSERT_EQ(cells.size(), 96u);  // 32 to 127
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(cells[i].c), 32 + i);
        EXPECT_EQ(cells[i].left, static_cast<int>(8 * i));
    }
}

TEST(TextLayout, ALogRowLongerThanTheWindowIsLaidOutWhole) {
    const auto cells = layout(std::string(100, 'x'), 10, 40);
    ASSERT_EQ(cells.size(), 100u);
    EXPECT_EQ(cells[77].left, 10 + 8 * 77);  // the last whole one in 640 pixels
    // 10 + 8 * 78 = 634, so columns 634 to 639 fall inside a 640-pixel window and two fall
    // outside; the layout does no clipping.
    EXPECT_EQ(cells[78].left, 634);           // six columns of it still show
}

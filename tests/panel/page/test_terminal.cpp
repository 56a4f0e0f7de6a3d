// The address printed at start and its QR code.
#include "panel/page/terminal.h"

#include <gtest/gtest.h>

using panel::Interface;

TEST(AddressToOpen, ALanAddressWhenThereIsOne) {
    const Interface lo{"lo", "127.0.0.1", true, true};
    const Interface down{"eth0", "198.51.100.5", false, false};
    const Interface wifi{"wlan0", "203.0.113.20", true, false};
    const struct {
        std::string bind;
        std::vector<Interface> found;
        std::string want;
    } cases[] = {
        {"", {lo, wifi}, "203.0.113.20"},
        {"", {lo, down, wifi}, "203.0.113.20"},
        {"", {lo}, "127.0.0.1"},
        {"", {lo, down}, "127.0.0.1"},
        {"", {}, "127.0.0.1"},
        {"0.0.0.0", {lo, wifi}, "203.0.113.20"},
        {"127.0.0.1", {lo, wifi}, "127.0.0.1"},
        {"198.51.100.3", {lo, wifi}, "198.51.100.3"},
        {"::1", {lo}, "[::1]"},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::addressToOpen(c.bind, c.found), c.want) << c.bind;
}

TEST(AddressToOpen, TheUrlCarriesTheKey) {
    EXPECT_EQ(panel::pageUrl("203.0.113.20", 8080, "abc"), "http://203.0.113.20:8080/?key=abc");
}

TEST(QrCode, TwoModuleRowsALineWithAQuietZone) {
    // One dark module: 9 x 9 with the quiet zone, so 5 lines of 9 columns.
    const auto rows = panel::drawModules({{true}});
    ASSERT_EQ(rows.size(), 5u);
    const std::string full = "\u2588", upper = "\u2580", lower = "\u2584";
    std::string allLight;
    for (int i = 0; i < 9; ++i) allLight += full;
    EXPECT_EQ(rows[0], allLight);
    EXPECT_EQ(rows[1], allLight);
    // Row 4 (the dark module) is the upper half of line 2: its lower half is light.
    EXPECT_EQ(rows[2], full + full + full + full + lower + full + full + full + full);
    EXPECT_EQ(rows[3], allLight);
    // The last line has a light upper half only.
    std::string upperOnly;
    for (int i = 0; i < 9; ++i) upperOnly += upper;
    EXPECT_EQ(rows[4], upperOnly);
}

TEST(QrCode, AnAddressWithItsKeyEncodes) {
    const auto rows = panel::qrRows("http://203.0.113.200:65535/?key=0123456789abcdef0123456789abcdef");
    ASSERT_FALSE(rows.empty());
    // A QR code is square: its side is (lines - 1) * 2 + 1 modules across, quiet zone included.
    const std::size_t side = (rows.size() - 1) * 2 + 1;
    for (const auto& r : rows) {
        std::size_t columns = 0;
        for (unsigned char c : r) columns += (c & 0xc0) != 0x80 ? 1 : 0;
        EXPECT_EQ(columns, side);
    }
}

TEST(AddressToOpen, SaysWhenOnlyThisMachineCanOpenIt) {
    const Interface lo{"lo", "127.0.0.1", true, true};
    const Interface down{"eth0", "198.51.100.5", false, false};
    const Interface wifi{"wlan0", "203.0.113.20", true, false};
    const struct {
        std::string bind;
        std::vector<Interface> found;
        bool note;
    } cases[] = {
        {"", {lo}, true},       {"", {lo, down}, true},           {"0.0.0.0", {lo}, true},
        {"", {lo, wifi}, false}, {"127.0.0.1", {lo}, false},      {"198.51.100.3", {lo}, false},
    };
    for (const auto& c : cases) {
        const std::string note = panel::reachNote(c.bind, c.found);
        EXPECT_EQ(!note.empty(), c.note) << c.bind;
        if (c.note) {
            EXPECT_NE(note.find("--bind"), std::string::npos) << note;
            EXPECT_EQ(note.find('\n'), std::string::npos) << "one line";
        }
    }
}

TEST(QrCode, InColourEachLineSetsWhiteOnBlackAndTheMarginStaysLight) {
    const auto plain = panel::drawModules({{true}});
    const auto rows = panel::drawModules({{true}}, true);
    ASSERT_EQ(rows.size(), plain.size());
    const std::string on = "\x1b[38;5;231;48;5;16m", off = "\x1b[0m";
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i], on + plain[i] + off) << i;
    // Below the last module row the margin is light, not the terminal's own background.
    std::string full;
    for (int i = 0; i < 9; ++i) full += "\u2588";
    EXPECT_EQ(rows.back(), on + full + off);
}

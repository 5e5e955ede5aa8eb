// The four 16 x 16 panel images of text windows, built at compile time into constant 528-byte
// blocks (header, then ARGB 4444 pixels with the alpha nibble stored inverted).
#include <array>

#include "font_data.h"

namespace print3d::font {
namespace {

// Grey level of the bevelled frame, one hex digit per pixel, rows in memory order (the printer
// draws the last row at the top of a panel).
constexpr const char* kBevel[kPanelSize] = {
    "1111111111111111",
    "2333333333333211",
    "6899999999998521",
    "9dedddddddded831",
    "aeca9bbbbbcde931",
    "ad988cfffffee931",
    "ad966cfffffee931",
    "ad956cfffffee931",
    "ad956cfffffee931",
    "ad956cfffffee931",
    "ad9559cccccee931",
    "ad953566668ee931",
    "ad975555568ee931",
    "aec99999999ce931",
    "adedddddddded831",
    "8aaaaaaaaaaa9621",
};

constexpr int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Alpha of the bevelled, translucent panel: opaque frame, a lighter well in the middle.
constexpr int BevelAlpha(int row, int col) {
    if (row >= 5 && row <= 9 && col >= 5 && col <= 10) return col == 5 ? 14 : 13;
    if (row == 10 && col >= 5 && col <= 10) return 14;
    return 15;
}

enum class Panel { BevelTranslucent, FlatTranslucent, BevelOpaque, FlatOpaque };

constexpr std::array<unsigned char, kPanelImageBytes> MakePanel(Panel kind) {
    std::array<unsigned char, kPanelImageBytes> block{};
    // Header: tag, bytes that follow the count, format word, width, height (little-endian).
    const unsigned char header[kPanelHeaderBytes] = {'K', 'O', 'B', 'W', 0x08, 0x02, 0, 0,
                                                     0x02, 0x09, 0, 0, kPanelSize, 0, kPanelSize, 0};
    for (int i = 0; i < kPanelHeaderBytes; ++i) block[i] = header[i];
    for (int row = 0; row < kPanelSize; ++row) {
        for (int col = 0; col < kPanelSize; ++col) {
            int grey = 15, alpha = 15;
            switch (kind) {
            case Panel::BevelTranslucent:
                grey = HexDigit(kBevel[row][col]);
                alpha = BevelAlpha(row, col);
                break;
            case Panel::FlatTranslucent:
                alpha = 13;
                break;
            case Panel::BevelOpaque:
                grey = HexDigit(kBevel[row][col]);
                break;
            case Panel::FlatOpaque:
                break;
            }
            const unsigned pixel = unsigned(15 - alpha) << 12 | unsigned(grey) << 8 | unsigned(grey) << 4 | unsigned(grey);
            const int at = kPanelHeaderBytes + 2 * (row * kPanelSize + col);
            block[at] = static_cast<unsigned char>(pixel & 0xFF);
            block[at + 1] = static_cast<unsigned char>(pixel >> 8);
        }
    }
    return block;
}

}  // namespace

// One block after another in read-only data.
constinit const std::array<std::array<unsigned char, kPanelImageBytes>, 4> panelImages = {
    MakePanel(Panel::BevelTranslucent),
    MakePanel(Panel::FlatTranslucent),
    MakePanel(Panel::BevelOpaque),
    MakePanel(Panel::FlatOpaque),
};

}  // namespace print3d::font

/*
 * Tests how a device's texture formats are gathered into the library's list and how the best
 * opaque entry is picked from it. WithFormats installs a machine whose RGB device offers a given
 * set, opens that device and passes it to the test body. D3DTTextureListFormats then fills the one
 * shared list which D3DTTextureGetFormatList and D3DTTextureBestOpaqueFormat read, so it has to
 * run before them. The list's count separates three states: -1 for not enumerated, 0 for nothing
 * found, and a positive number of entries.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device.h"

using namespace texture_test;
using varnel::machine::DeviceKind;

namespace {

// Runs `f` with the RGB device of a default machine whose RGB device enumerates `formats`.
void WithFormats(const std::vector<DDPIXELFORMAT>& formats, const std::function<void(Device3D&)>& f) {
    // Must come before SetCurrent, so that it saves the machine to go back to. `dev` is declared
    // later and so is destroyed earlier, while the machine it was opened on is still current.
    MachineScope scope;
    varnel::machine::Machine m = scope.Copy();
    for (auto& d : m.drivers[0].devices)
        if (d.kind == DeviceKind::Rgb) d.textureFormats = formats;
    varnel::machine::SetCurrent(m);
    Device3D dev(DeviceKind::Rgb);
    // A failed assertion leaves only this function: `f` is not run, but the calling test goes on.
    ASSERT_TRUE(dev.ok());
    f(dev);
}

int Count(const std::string& text, const std::string& line) {
    int n = 0;
    // Moves on by one character after each hit, so overlapping matches count too.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST(D3DTTextureListFormats, ListsLogsAndChoosesTheBestOpaqueFormat) {
    std::vector<DDPIXELFORMAT> formats;
    for (const char* n : {"A1R5G5B5", "R5G6B5", "X1R5G5B5", "A4R4G4B4", "X8R8G8B8", "R8G8B8", "P8", "P4", "L8", "A8L8",
                          "V8U8", "L6V5U5", "DXT1", "YUY2", "UYVY", "0888"})
        formats.push_back(Named(n));
    WithFormats(formats, [&](Device3D& dev) {
        LogCapture log;
        ASSERT_EQ(D3DTTextureListFormats(dev.device), 1);
        const TextureFormatList* list = D3DTTextureGetFormatList();
        // The private '0888' code is not one the list keeps, and is not logged.
        ASSERT_EQ(list->nCount, 15);
        EXPECT_EQ(list->entries[0].nAlphaBits, 1);
        EXPECT_EQ(list->entries[6].nRedBits, 0);  // palettised entries have no counts
        // The entry keeps the enumerated format byte for byte, unused fields included.
        EXPECT_EQ(memcmp(&list->entries[1].ddPixelFormat, &formats[1], sizeof(DDPIXELFORMAT)), 0);
        EXPECT_EQ(log.Text(),
                  "Enumerated texture Format : 1555\n"
                  "Enumerated texture Format : 565\n"
                  "Enumerated texture Format : 555\n"
                  "Enumerated texture Format : 4444\n"
                  "Enumerated texture Format : 888\n"
                  "Enumerated texture Format : 888\n"
                  "Enumerated texture Format : 8-bit Palettised\n"
                  "Enumerated texture Format : 4-bit Palettised\n"
                  "Enumerated texture Format : Luminance 8\n"
                  "Enumerated texture Format : Luminance 88\n"
                  "Enumerated texture Format : BumpMap 88\n"
                  "Enumerated texture Format : BumpMap 556\n"
                  "Enumerated texture Format : FOURCC DXT1 compressed format\n"
                  "Enumerated texture Format : FOURCC YUY2 YUV format\n"
                  "Enumerated texture Format : FOURCC UYVY YUV format\n");
        // 565 scores 16 (the first of the 16-bit scores); without the limit the first 24-bit
        // format wins the tie with the later one. Alpha formats are never chosen.
        EXPECT_EQ(D3DTTextureBestOpaqueFormat(1), &list->entries[1].ddPixelFormat);
        // The comparison is by address: the result points into the list itself, not to a copy of
        // the format.
        EXPECT_EQ(D3DTTextureBestOpaqueFormat(0), &list->entries[4].ddPixelFormat);
    });
}

TEST(D3DTTextureListFormats, NoOpaqueFormatAmongPalettesLuminanceAndDXT) {
    WithFormats({Named("P8"), Named("L8"), Named("DXT5")}, [](Device3D& dev) {
        ASSERT_EQ(D3DTTextureListFormats(dev.device), 1);
        // Captured after the enumeration, so the text holds only what the two choices log.
        LogCapture log;
        EXPECT_EQ(D3DTTextureBestOpaqueFormat(1), nullptr);
        EXPECT_EQ(D3DTTextureBestOpaqueFormat(0), nullptr);
        EXPECT_EQ(Count(log.Text(), "D3DTTextureBestOpaqueFormat : No opaque format has been found\n"), 2);
    });
    WithFormats({}, [](Device3D& dev) {
        ASSERT_EQ(D3DTTextureListFormats(dev.device), 1);
        // An empty enumeration still succeeds and gives a count of 0, unlike the -1 of a failed
        // one.
        EXPECT_EQ(D3DTTextureGetFormatList()->nCount, 0);
        EXPECT_EQ(D3DTTextureBestOpaqueFormat(0), nullptr);
    });
}

TEST(D3DTTextureListFormats, KeepsTheFirstThirtyOfThirtyFive) {
    MachineScope scope;
    const char* root = getenv("VARNEL_SOURCE_DIR");
    // The environment variable wins over the compiled-in source directory; set but empty, it
    // counts as not set.
    std::ifstream in(std::string(root && *root ? root : TEXTURE_TEST_SOURCE_DIR) + "/tests/profiles/formats-35.json");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    varnel::machine::Machine m;
    std::string error;
    ASSERT_TRUE(varnel::machine::LoadFromJson(text.str(), &m, &error)) << error;
    varnel::machine::SetCurrent(m);
    Device3D dev(DeviceKind::Hal);
    ASSERT_TRUE(dev.ok());
    LogCapture log;
    ASSERT_EQ(D3DTTextureListFormats(dev.device), 1);
    EXPECT_EQ(D3DTTextureGetFormatList()->nCount, 30);
    const std::string t = log.Text();
    const std::string max = "Maximum number of texture formats reached (30)\n";
    // Five formats are surplus but the line appears six times, because reaching the thirtieth
    // entry logs it as well.
    EXPECT_EQ(Count(t, max), 6);
    EXPECT_EQ(Count(t, "Enumerated texture Format : "), 30);
    // The first maximum line follows the thirtieth entry's line.
    EXPECT_LT(t.rfind("Enumerated texture Format : "), t.find(max));
}

TEST(D3DTTextureListFormats, FailedEnumerationLeavesTheListNotEnumerated) {
    LogCapture log;
    EXPECT_EQ(D3DTTextureListFormats(nullptr), 0);
    // A failed enumeration puts the count at -1 whatever an earlier test left in the list.
    EXPECT_EQ(D3DTTextureGetFormatList()->nCount, -1);
    EXPECT_EQ(D3DTTextureBestOpaqueFormat(1), nullptr);
    // The first message ends without a line break, so the next one follows it directly.
    EXPECT_EQ(log.Text(),
              "D3DTTextureListFormats : Enumeration of texture formats failed."
              "D3DTTextureBestOpaqueFormat : Texture formats have not been enumerated yet.\n"
              "Please call D3DTTextureListFormats().\n");
}

}  // namespace

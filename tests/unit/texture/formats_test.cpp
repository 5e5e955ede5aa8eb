/*
 * Checks how a pixel format's masks are turned into a bit count, shift and loss for each channel,
 * and that no opaque format is offered before formats have been enumerated. Describe collects the
 * twelve outputs of one call in an Info, which the table of cases compares channel by channel.
 */
#include <gtest/gtest.h>

#include "support.h"

using namespace texture_test;

namespace {

// Each array is in the order red, green, blue, alpha. For 565 green the mask 0x07E0 covers bits 5
// to 10: 6 bits, shift 5, and a loss of 8 - 6 = 2. Absent alpha reports a loss of 0, whereas a
// colour channel without a mask reports 8.
struct Info {
    BYTE bits[4], shift[4], loss[4];
};

Info Describe(const DDPIXELFORMAT& pf, BYTE untouched = 0xAA) {
    Info i;
    // Prefilled so that an output the call does not write can be told from one set to 0.
    memset(&i, untouched, sizeof i);
    GetPixelFormatInfo(&pf, &i.bits[0], &i.bits[1], &i.bits[2], &i.bits[3], &i.shift[0], &i.shift[1], &i.shift[2],
                       &i.shift[3], &i.loss[0], &i.loss[1], &i.loss[2], &i.loss[3]);
    return i;
}

TEST(GetPixelFormatInfo, DescribesEachChannel) {
    struct Case {
        const char* what;
        DDPIXELFORMAT pf;
        Info want;
    } cases[] = {
        {"R5G6B5", RGBFormat(16, 0xF800, 0x07E0, 0x001F), {{5, 6, 5, 0}, {11, 5, 0, 0}, {3, 2, 3, 0}}},
        // The alpha mask counts only with DDPF_ALPHAPIXELS.
        {"X8R8G8B8", FlagsFormat(DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), {{8, 8, 8, 0}, {16, 8, 0, 0}, {0, 0, 0, 0}}},
        {"A8R8G8B8", RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), {{8, 8, 8, 8}, {16, 8, 0, 24}, {0, 0, 0, 0}}},
        {"A4R4G4B4", RGBFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), {{4, 4, 4, 4}, {8, 4, 0, 12}, {4, 4, 4, 4}}},
        // Green and blue of L8 have no mask: 0 bits, loss 8, shift outputs untouched.
        {"L8", FlagsFormat(DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0), {{8, 0, 0, 0}, {0, 0xAA, 0xAA, 0}, {0, 8, 8, 0}}},
        {"A8L8", FlagsFormat(DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00), {{8, 0, 0, 8}, {0, 0xAA, 0xAA, 8}, {0, 8, 8, 0}}},
    };
    for (const auto& c : cases) {
        const Info got = Describe(c.pf);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(got.bits[ch], c.want.bits[ch]) << c.what << " bits of channel " << ch;
            EXPECT_EQ(got.shift[ch], c.want.shift[ch]) << c.what << " shift of channel " << ch;
            EXPECT_EQ(got.loss[ch], c.want.loss[ch]) << c.what << " loss of channel " << ch;
        }
    }
}

TEST(GetPixelFormatInfo, NullFormatAndNullOutputs) {
    BYTE bits = 0x55;
    {
        LogCapture log;
        GetPixelFormatInfo(nullptr, &bits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
        EXPECT_EQ(log.Text(), "GetPixelFormatInfo : PixelFormat pointer is NULL\n");
        // The outputs are left alone when the format is null.
        EXPECT_EQ(bits, 0x55);
    }
    // Outputs the caller does not want may be null.
    const DDPIXELFORMAT pf = RGBFormat(16, 0xF800, 0x07E0, 0x001F);
    BYTE green = 0;
    GetPixelFormatInfo(&pf, nullptr, &green, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    EXPECT_EQ(green, 6);
}

TEST(D3DTTextureBestOpaqueFormat, RefusesBeforeAnyEnumeration) {
    LogCapture log;
    EXPECT_EQ(D3DTTextureBestOpaqueFormat(1), nullptr);
    EXPECT_EQ(log.Text(),
              "D3DTTextureBestOpaqueFormat : Texture formats have not been enumerated yet.\n"
              "Please call D3DTTextureListFormats().\n");
    // Holds only while no enumeration has succeeded earlier in the same process, or after one that
    // failed, since the list is shared.
    EXPECT_EQ(D3DTTextureGetFormatList()->nCount, -1);
}

}  // namespace

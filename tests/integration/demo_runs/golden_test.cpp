// The demo's picture at 640 x 480 against golden captures: in a window and in full screen with
// each buffering, with the Z-buffer on and off, on the RGB device and the reference rasterizer.
// The clock steps 200 ms a frame and frame 10 is captured, so the knot is always at 2 seconds.

#include "harness.h"

namespace {

// The capture of frame 10 of a run with these options and this scripted input.
Image Capture(std::vector<std::string> args, const std::string& input, DemoRun* run = nullptr) {
    args.insert(args.end(), {"-CAPTURE=10", "-AUTOKILL_TIME=11"});
    std::map<std::string, std::string> env = {{"VARNEL_CLOCK", "step:200"}};
    if (!input.empty()) env["VARNEL_INPUT"] = input;
    DemoRun r = RunDemo(args, env);
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_EQ(Count(r.log, "*ERROR*"), 0) << r.log;
    EXPECT_EQ(Count(r.log, "*WARNING*"), 0) << r.log;
    Image image = ReadImage(r.File("Screen00.bmp"));
    EXPECT_TRUE(image.ok()) << r.log;
    if (run) *run = r;
    return image;
}

// Same device, same target format: only what rounding can change.
constexpr double kSameMean = 0.5, kSameShare = 0.002;
constexpr int kSameThreshold = 8;
// The reference rasterizer against the fast one: filtering and edge rounding may differ a little.
constexpr double kDeviceMean = 2.0, kDeviceShare = 0.01;
constexpr int kDeviceThreshold = 40;

// The golden pictures are the reference rasterizer's; the RGB device's fast rasterizer must agree
// with them within the devices' tolerance.
TEST(DemoGolden, WindowOnTheRgbAndReferenceDevices) {
    for (bool z : {true, false}) {
        SCOPED_TRACE(z ? "Z-buffer on" : "Z-buffer off");
        const std::string name = z ? "window" : "window_noz";
        const std::string input = z ? "" : "1:key F5";  // F5 switches the Z-buffer off (a re-creation)
        DemoRun run;
        const Image ref = Capture({"-REFDEVICE"}, input, &run);
        const Image golden = Golden(name, ref);
        EXPECT_TRUE(Matches(ref, golden, kSameMean, kSameShare, kSameThreshold, run.File(name)));
        const Image rgb = Capture({"-RGBDEVICE"}, input, &run);
        EXPECT_TRUE(Matches(rgb, golden, kDeviceMean, kDeviceShare, kDeviceThreshold, run.File(name + "_rgb")));
    }
}

TEST(DemoGolden, FullScreenWithEachBuffering) {
    // The demo starts triple-buffered; the Buffering menu chooses the others. Each has its own
    // golden picture: the modal menu loop and the different presentations step the clock
    // differently, so the knot's pose at frame 10 differs between them.
    const struct {
        const char* name;
        const char* input;
    } bufferings[] = {{"single", "1:menu Buffering/Single Buffer"},
                      {"double", "1:menu Buffering/Double Buffer"},
                      {"triple", ""}};
    for (bool z : {true, false}) {
        for (const auto& b : bufferings) {
            SCOPED_TRACE(std::string(b.name) + (z ? ", Z-buffer on" : ", Z-buffer off"));
            const std::string name = std::string("fullscreen_") + b.name + (z ? "" : "_noz");
            std::string input = b.input;
            if (!z) input += input.empty() ? "2:key F5" : "; 2:key F5";
            DemoRun run;
            const Image ref = Capture({"-FULLSCREEN", "-REFDEVICE"}, input, &run);
            const Image golden = Golden(name, ref);
            EXPECT_TRUE(Matches(ref, golden, kSameMean, kSameShare, kSameThreshold, run.File(name)));
            const Image rgb = Capture({"-FULLSCREEN", "-RGBDEVICE"}, input, &run);
            EXPECT_TRUE(Matches(rgb, golden, kDeviceMean, kDeviceShare, kDeviceThreshold, run.File(name + "_rgb")));
        }
    }
}

TEST(DemoGolden, WithoutZBufferTheKnotOverlapsItselfInDrawingOrder) {
    // The same frame with and without a Z-buffer: the background and most of the knot agree, the
    // crossings do not.
    const Image z = Golden("window", Image{}), noZ = Golden("window_noz", Image{});
    ASSERT_TRUE(z.ok() && noZ.ok());
    const Difference d = Compare(z, noZ, 40);
    EXPECT_GT(d.shareOver, 0.003);
    EXPECT_LT(d.shareOver, 0.2);
}

}  // namespace

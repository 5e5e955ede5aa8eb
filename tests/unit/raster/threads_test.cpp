// The rendering thread count: what the device asks for, or VARNEL_RASTER_THREADS within bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raster/raster.h"
#include "raster_fixture.h"

namespace {

using namespace varnel::raster;

TEST(RenderingThreads, TheVariableIsBoundedAndCheckedWithAWarning) {
    struct Case {
        const char* value;  // null: unset
        int asked;
        int threads;
        bool warns;
    } cases[] = {
        {nullptr, 2, 2, false},
        {nullptr, 0, 1, false},
        {"", 3, 3, false},
        {"3", 1, 3, false},
        {"0", 2, 1, false},
        {"64", 1, 64, false},          // the limit itself
        {"65", 1, 64, true},
        {"40000", 1, 64, true},
        {"99999999999", 1, 64, true},  // beyond 32 bits
        {"999999999999999999999999", 1, 64, true},
        {"-5", 2, 2, true},
        {"two", 2, 2, true},
        {"4x", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("VARNEL_RASTER_THREADS", c.value, 1);
        else
            unsetenv("VARNEL_RASTER_THREADS");
        testing::internal::CaptureStderr();
        EXPECT_EQ(RenderingThreads(c.asked), c.threads);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(!warning.empty(), c.warns) << warning;
    }
    unsetenv("VARNEL_RASTER_THREADS");
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(RenderingThreads(-1), cores < 1 ? 1 : cores > kMaxRenderingThreads ? kMaxRenderingThreads : cores);
}

// Jobs run on the rendering threads run each index once, once the frame recorded before them
// is drawn: every job sees the clear in its band of rows. Counts below, at and above the thread
// count, none included; the reference rasterizer runs them inline.
TEST(RunOnThreads, EveryJobOnceAfterTheFrameIsDrawn) {
    const uint32_t kClear = 0xFF336699u;
    for (int threads : {0, 1, 2, 3, 5}) {
        for (int count : {0, 1, 2, 3, 5, 8, 17}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " jobs");
            for (bool reference : {false, true}) {
                std::unique_ptr<Rasterizer> r = reference ? CreateReferenceRasterizer() : CreateFastRasterizer(threads);
                rt::Target t(130, 70);  // 3 x 2 tiles, the last ones narrow
                t.Bind(*r);
                rt::ClearTarget(*r, t, kClear);
                std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
                std::atomic<int> unseen{0};
                r->RunOnThreads(count, [&](int i) {
                    runs[static_cast<size_t>(i)].fetch_add(1);
                    const int y = i * 69 / (count > 1 ? count - 1 : 1);
                    if (t.Pixel(129, y) != kClear) unseen.fetch_add(1);
                });
                for (int i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "job " << i;
                EXPECT_EQ(unseen.load(), 0);
            }
        }
    }
}

}  // namespace

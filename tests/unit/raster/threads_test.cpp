// The rendering thread count: what the device asks for, or VARNEL_RASTER_THREADS within bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "raster/raster.h"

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

}  // namespace

// Collects what OutputDebugStringA writes while an instance is alive (the debug output goes to
// stderr in unit tests, which set no VARNEL_DEBUG_LOG).
#pragma once

#include <gtest/gtest.h>

#include <string>

class DebugCapture {
public:
    DebugCapture() { testing::internal::CaptureStderr(); }
    ~DebugCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    // Everything written so far; ends the capture.
    std::string Text() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

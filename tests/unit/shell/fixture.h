// Shared fixture of the shell's unit tests: a recording application behind the six callbacks,
// hand-made enumeration tables, and the debug output of the shell as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3dfe_internal.h"

// What the application callbacks saw; reset by ShellTest.
struct AppRecord {
    int setupCalls = 0;
    int initViewCalls = 0;
    int renderCalls = 0;
    int destroyViewCalls = 0;
    int closeCalls = 0;
    BOOL initViewResult = TRUE;
    BOOL renderResult = TRUE;
    std::string commandLine;  // what SetupApplication received
    DWORD viewWidth = 0, viewHeight = 0;
};
extern AppRecord gApp;

// The debug output written since the last call (VARNEL_DEBUG_LOG points to a file of the test's).
std::string TakeLog();

// Message boxes answered by the test and recorded: while one lives, boxes go to a host that has
// a "display" (so VARNEL_MSGBOX must be unset) and answers them from `answers` in turn, the last
// answer repeating (IDOK when none is given).
struct Box {
    std::string text, caption;
    UINT type;
};
struct BoxState;
class BoxScript {
public:
    explicit BoxScript(std::vector<int> answers = {});
    ~BoxScript();
    BoxScript(const BoxScript&) = delete;
    BoxScript& operator=(const BoxScript&) = delete;
    const std::vector<Box>& boxes() const;

private:
    BoxState* state_;
    BoxState* previous_;
};

// -- Hand-made tables --
int AddDriver(const char* description, BOOL canRenderWindowed, DWORD totalMemory, DWORD freeVideo, DWORD freeZ,
              DWORD caps2 = DDCAPS2_FLIPNOVSYNC);
void AddMode(int driver, DWORD w, DWORD h, DWORD bpp);
int AddDevice(int driver, const GUID& guid, const char* name, DWORD renderDepths);
// A Z format: Z bits with its mask at the top (ZS) or the bottom, stencil bits with theirs.
void AddZFormat(int driver, int device, DWORD zBits, DWORD stencilBits, bool zAboveStencil = true);

// Shell state back to its start values with empty tables and an empty log.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    // A window-mode machine: one primary driver with 640x480, 800x600 and 1024x768 at 16 and 32
    // bits (sorted as the survey sorts them), an RGB device and a HAL device rendering 16 and 32
    // bits with D16 and D24S8; the current settings on the HAL device, window mode, 16-bit desktop.
    void MakeWindowMachine(DWORD totalMemory = 8u << 20, DWORD freeMemory = 4u << 20);
};

// The fuzzer's own parts: a seed names one run, the judge tells each way a run can go wrong, the
// reduction finds the actions that matter, and the watchdog ends a real run that stops presenting.
#include <gtest/gtest.h>

#include <set>

#include "case.h"
#include "reduce.h"
#include "run.h"
#include "soak.h"

using namespace inputfuzz;

namespace {

// The paths come from macros that the build must define. `sanitized` is set only in a build with
// VARNEL_SANITIZED and otherwise keeps its default.
Programs TheBuild() {
    Programs p;
    p.envmap = VARNEL_ENVMAP;
    p.testapp = VARNEL_TESTAPP;
    p.profiles = VARNEL_PROFILES;
#ifdef VARNEL_SANITIZED
    p.sanitized = true;
#endif
    return p;
}

// Generates each case twice to show that nothing but the seed and the choices enters it, then
// checks the order and the frame range of its actions.
TEST(InputFuzz, ASeedNamesOneRunThatEndsGivingEverythingBack) {
    Choices choices;
    choices.profiles = DefaultProfiles();
    std::set<std::string> scripts;
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        Case a = Generate(seed, choices), b = Generate(seed, choices);
        EXPECT_EQ(Script(a.actions), Script(b.actions));
        EXPECT_EQ(a.args, b.args);
        scripts.insert(Script(a.actions));
        // An assertion that stops the test, since `n - 3` below would wrap around with fewer than
        // three actions.
        ASSERT_GE(a.actions.size(), 3u);
        // The last actions bring the window back and close the menus before the last frames.
        const size_t n = a.actions.size();
        EXPECT_EQ(a.actions[n - 3].what, "restore");
        EXPECT_EQ(a.actions[n - 2].what, "activate");
        EXPECT_EQ(a.actions[n - 1].what, "click 0,0");
        for (const Action& act : a.actions) {
            EXPECT_GE(act.frame, 2u);
            // Generate puts the closing click at `frames - 11`, the latest frame it uses. A run of
            // 40 frames has its body end by 26, restore and activate at 28 and the click at 29.
            EXPECT_LE(act.frame, uint64_t(a.frames - 11)) << act.what;
        }
    }
    // The set drops duplicates, so a size of 50 means that no two seeds gave the same script.
    EXPECT_EQ(scripts.size(), 50u);
}

// The facts of a run that ended by itself, which the cases below then spoil in one respect or
// another. Status 43 stands for the frame limit and comes with one readable picture that is not
// blank; other statuses have no picture.
RunFacts Ended(int status) {
    RunFacts f;
    f.exited = true;
    f.status = status;
    f.log = "Varnel : End of program\n";
    if (status == 43) f.captures = {{"Screen00.bmp", true, false, 320, 240}};
    return f;
}

// Each row gives the facts of a run with the kind and signature Judge must find; an empty kind
// means that the run passes. Signatures leave out what varies between runs of the same fault, such
// as addresses and frame counts, because the reduction compares them.
TEST(InputFuzz, TheJudgeTellsEachWayARunGoesWrong) {
    // Frame 0 lies in a header of the standard library, so the expected signature names frame 1,
    // the first in the program's own code, without its parameter list.
    const std::string asan =
        "==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x6 at pc 0x5 bp 0x4 sp 0x3\n"
        "READ of size 8 at 0x6 thread T0\n"
        "    #0 0x55 in std::vector<int>::size() const /usr/include/c++/12/bits/stl_vector.h:919\n"
        "    #1 0x56 in DirectDrawObject::SetCooperativeLevel(HWND__*, unsigned int) ../../platform/ddraw/ddraw.cpp:88\n";
    // Hides inputfuzz::Case within this test; a row here is a judged result, not a run to start.
    struct Case {
        const char* what;
        RunFacts facts;
        std::string kind, signature;
    } cases[] = {
        {"the frame limit with a picture", Ended(43), "", ""},
        {"the script's quit", Ended(0), "", ""},
        {"the watchdog", [] { RunFacts f = Ended(134); f.exited = false; f.signal = 6;
                              // The run also died of signal 6, but the watchdog's message must
                              // outrank the signal: the row expects a hang, not a crash.
                              f.output = "varnel: watchdog: no frame presented for 2 s (5 frames, script at 90); stopping\n";
                              return f; }(), "hang", "hang: no frame"},
        {"an AddressSanitizer report", [&] { RunFacts f = Ended(1); f.output = asan; return f; }(), "sanitizer",
         "sanitizer: heap-use-after-free in DirectDrawObject::SetCooperativeLevel"},
        {"undefined behaviour",
         [] { RunFacts f = Ended(1);
              f.output = "../../shell/setup.cpp:120:31: runtime error: signed integer overflow: 2147483647 + 8\n";
              return f; }(), "sanitizer", "sanitizer: runtime error at ../../shell/setup.cpp:120"},
        {"a leak", [] { RunFacts f = Ended(1); f.output = "==9==ERROR: LeakSanitizer: detected memory leaks\n"; return f; }(),
         "sanitizer", "sanitizer: detected memory leaks"},
        {"no end within the budget", [] { RunFacts f; f.timedOut = true; return f; }(), "hang", "hang: no end"},
        {"a signal", [] { RunFacts f; f.signal = 11; return f; }(), "crash", "crash: signal"},
        {"another exit status", Ended(1), "exit status", "exit status: 1"},
        {"an error that ended it",
         [] { RunFacts f = Ended(0); f.log = "Varnel : D3DFERender() has failed! Aborting program\n"; return f; }(), "error",
         "error: Varnel : D3DFERender() has failed! Aborting program"},
        {"handles left behind",
         [] { RunFacts f = Ended(43); f.log += "TestApp : left behind: menus 3 -> 4;\n"; return f; }(), "left behind",
         "left behind: left behind"},
        {"no last picture", [] { RunFacts f = Ended(43); f.captures.clear(); return f; }(), "no capture",
         "no capture: no capture"},
        {"a blank last picture", [] { RunFacts f = Ended(43); f.captures.push_back({"Screen01.bmp", true, true, 640, 480}); return f; }(),
         "blank capture", "blank capture: blank"},
        {"a blank picture before the last",
         [] { RunFacts f = Ended(43); f.captures.insert(f.captures.begin(), {"Screen00.bmp", true, true, 640, 480}); return f; }(),
         "", ""},
        {"a picture that cannot be read",
         [] { RunFacts f = Ended(0); f.captures = {{"Screen00.bmp", false, false, 0, 0}}; return f; }(), "blank capture",
         "blank capture: unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = Judge(c.facts);
        EXPECT_EQ(o.passed, c.kind.empty()) << o.detail;
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.signature, c.signature);
    }
}

// Pins the threshold from both sides: 990 of 1000 equal pixels are blank, 989 are not. An empty
// picture counts as blank too.
TEST(InputFuzz, APictureIsBlankFromNinetyNinePercentOfOneColour) {
    std::vector<uint32_t> pixels(1000, 0x203040);
    for (size_t i = 0; i < 10; ++i) pixels[i] = 0xFF0000;  // exactly 99% of one colour
    EXPECT_TRUE(IsBlank(pixels));
    pixels[10] = 0x00FF00;  // 98.9%
    EXPECT_FALSE(IsBlank(pixels));
    EXPECT_TRUE(IsBlank({}));

    // Below four pixels either way a scene may rightly be one colour; from four on it may not.
    struct Size {
        int width, height;
        // Whether a picture of this size in a single colour is to be called blank.
        bool judged;
    } sizes[] = {{640, 1, false}, {3, 480, false}, {640, 3, false}, {4, 4, true}, {640, 4, true}};
    for (const Size& z : sizes) {
        const std::vector<uint32_t> one(size_t(z.width) * size_t(z.height), 0x203040);
        // Every picture here has one colour, so the size alone decides the answer.
        EXPECT_EQ(IsBlankScene(one, z.width, z.height), z.judged) << z.width << "x" << z.height;
    }
}

TEST(InputFuzz, MemoryIsFlatWhenTheSecondHalfStaysWithinTheFirst) {
    // 20 set-ups expected: the warm-up is the first 2; then 4 samples in each half.
    auto samples = [](uint64_t last) {
        // The second number of a sample counts set-ups, the third is the memory. The samples at 0
        // and 1 set-ups are warm-up; those at 2, 5, 8 and 9 form the first half, those at 12, 15,
        // 18 and 20 the second. The halves are compared by their peaks, 10400 against `last`.
        return std::vector<Sample>{{0, 0, 9000}, {1, 1, 9500}, {2, 2, 10000}, {3, 5, 10400}, {4, 8, 10200},
                                   {5, 9, 10300}, {6, 12, 10100}, {7, 15, 10300}, {8, 18, 10000}, {9, 20, last}};
    };
    uint64_t first = 0, second = 0;
    EXPECT_TRUE(IsFlat(samples(10400 + 1024), 20, 1024, &first, &second));  // exactly the noise allowed
    EXPECT_EQ(first, 10400u);
    EXPECT_EQ(second, 10400u + 1024);
    // One unit more than the noise allowed, so the limit itself is still flat.
    EXPECT_FALSE(IsFlat(samples(10400 + 1025), 20, 1024, &first, &second));
    EXPECT_FALSE(IsFlat({{0, 5, 100}, {1, 20, 100}}, 20, 1024, &first, &second));  // too few samples to say
}

// The predicate says whether a list still fails. DeltaDebug must return the smallest part that
// does, in the original order, and an empty list when the failure needs no item.
TEST(InputFuzz, DeltaDebuggingKeepsOnlyWhatIsNeeded) {
    std::vector<int> items;
    for (int i = 0; i < 20; ++i) items.push_back(i);
    struct Case {
        const char* what;
        std::function<bool(const std::vector<int>&)> fails;
        std::vector<int> expected;
    } cases[] = {
        {"two items together",
         [](const std::vector<int>& v) { return std::count(v.begin(), v.end(), 3) && std::count(v.begin(), v.end(), 17); },
         {3, 17}},
        {"one item", [](const std::vector<int>& v) { return std::count(v.begin(), v.end(), 19) > 0; }, {19}},
        {"none needed", [](const std::vector<int>&) { return true; }, {}},
        {"three in a row",
         [](const std::vector<int>& v) {
             return std::count(v.begin(), v.end(), 8) && std::count(v.begin(), v.end(), 9) && std::count(v.begin(), v.end(), 10);
         },
         {8, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        // Wraps the predicate to count its calls; in real use each call can cost a whole run of a
        // program.
        std::function<bool(const std::vector<int>&)> counted = [&](const std::vector<int>& v) {
            ++calls;
            return c.fails(v);
        };
        EXPECT_EQ(DeltaDebug(items, counted), c.expected);
        // Bounds the cost for 20 items, far below the 2^20 subsets that an exhaustive search would
        // face.
        EXPECT_LE(calls, 100);
    }
}

TEST(InputFuzz, TheWatchdogEndsARunThatStopsPresenting) {
    // Minimised and never restored: the loop turns without a frame, and nothing would end it.
    Programs p = TheBuild();
    Case c;
    c.program = "testapp";
    c.host = "null";
    c.msgbox = "ok";
    c.frames = 40;
    c.actions = {{3, "minimize"}};
    Limits limits;
    // Far shorter than the budget, so that the watchdog and not the budget ends the run. Both are
    // judged a hang, which is why the detail is checked for the watchdog's own words.
    limits.watchdogSeconds = 2;
    limits.budgetSeconds = 120;
    Outcome o = RunCase(c, p, limits);
    EXPECT_EQ(o.kind, "hang") << o.detail;
    EXPECT_NE(o.detail.find("no frame presented for 2 s"), std::string::npos) << o.detail;
    // Removed before `o` is assigned again, as the path of this run's directory would then be
    // lost.
    RemoveTree(o.dir);

    // Restored, it runs to its limit and saves its last picture.
    c.actions.push_back({9, "restore"});
    o = RunCase(c, p, limits);
    EXPECT_TRUE(o.passed) << o.kind << ": " << o.detail << " in " << o.dir;
}

// Runs the real program, so it covers Judge, RunCase and Reduce working together.
TEST(InputFuzz, AFailureIsCutDownToWhatCausesIt) {
    // The fourth frame fails to render, whatever the script does: no action is needed, and of the
    // command line only that option.
    Programs p = TheBuild();
    Case c;
    c.seed = 99;
    c.program = "testapp";
    c.host = "null";
    c.msgbox = "ok,cancel";
    c.frames = 40;
    // FAILRENDER=4 is the cause; the sizes, TRACE and all five actions are ballast that the
    // reduction must remove.
    c.args = {"-WIDTH=200", "-HEIGHT=150", "FAILRENDER=4", "TRACE"};
    c.actions = {{2, "key F3"}, {2, "key F5"}, {3, "resize 300x200"}, {5, "menu Devices/#1"}, {8, "key Tab"}};
    Limits limits;
    Outcome first = RunCase(c, p, limits);
    // Stops here if the run did not fail as planned, since there would be no failure to reduce.
    ASSERT_EQ(first.kind, "error") << first.detail;
    // Each smaller candidate is run for real under the same limits as the first run, so that the
    // outcomes can be compared.
    Reduced r = Reduce(c, first, [&](const Case& k) { return RunCase(k, p, limits); }, 40, 600, nullptr);
    EXPECT_TRUE(r.shortest.actions.empty()) << Script(r.shortest.actions);
    EXPECT_EQ(r.shortest.args, std::vector<std::string>{"FAILRENDER=4"});
    EXPECT_EQ(r.shortest.msgbox, "ok");
    // The shortened case must still show the same failure, not another one met on the way.
    EXPECT_EQ(r.outcome.signature, first.signature);
    // Case::args leaves out the frame limit; CommandLine adds it straight after the one argument
    // that remains.
    EXPECT_NE(CommandLine(r.shortest, p, limits).find("FAILRENDER=4 -AUTOKILL_TIME="), std::string::npos);
    RemoveTree(first.dir);
    RemoveTree(r.outcome.dir);
}

}  // namespace

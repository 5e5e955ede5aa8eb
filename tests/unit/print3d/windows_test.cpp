// The window model: creation and the handle table, options, placement, titles, word wrap,
// scrolling and fitting. No device is involved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "printer.h"

using namespace print3d;

namespace {

const char kDescription[] =
    "Environment mapping with a flexible vertex format and multi-texturing. The environment map is ADDed "
    "to the diffuse lighting and this is MODULATEd by the texture.";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        D3DTPrint3DRemoveAllWindows();
        nextWindow = 1;
    }
    void TearDown() override { D3DTPrint3DRemoveAllWindows(); }

    static std::vector<std::string> Lines(DWORD h) {
        const Print3DWindow& w = windowTable[h];
        std::vector<std::string> lines;
        for (DWORD i = 0; i < w.lineCount; ++i) lines.emplace_back(w.text + size_t{i} * w.lineStride);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }
};

// -- Word wrap and scrolling --

struct WrapCase {
    const char* name;
    DWORD columns, lines;
    std::vector<std::string> writes;
    std::vector<std::string> expected;
};

TEST_F(WindowTest, WrapsAndScrolls) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    const WrapCase cases[] = {
        {"newline ends a line and is not stored", 10, 4, {"a\nb"}, {"a", "b"}},
        {"leading newline starts one line lower", 10, 4, {"\nx"}, {"", "x"}},
        {"45 characters without spaces in 40 columns", 40, 4, {std::string(45, 'w')},
         {std::string(40, 'w'), std::string(5, 'w')}},
        {"a word that does not fit moves, its space is dropped", 10, 4, {"abc defghij"}, {"abc", "defghij"}},
        {"a word that fits stays", 10, 4, {"abc def"}, {"abc def"}},
        {"a full line breaks before the next character", 5, 4, {"abcdefg"}, {"abcde", "fg"}},
        {"output continues where the last write ended", 10, 4, {"ab", "cd", "\ne"}, {"abcd", "e"}},
        {"more lines than the body scrolls the first away", 10, 3, {"1\n2\n3\n4"}, {"2", "3", "4"}},
        {"scrolling clears the new last line", 10, 2, {"abcdef\nxy\nz"}, {"xy", "z"}},
        {"scrolling by a full line", 3, 2, {"abcdefghi"}, {"def", "ghi"}},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD h = D3DTPrint3DCreateWindow(c.columns, c.lines);
        ASSERT_NE(h, 0u);
        for (const std::string& s : c.writes) D3DTPrint3DWriteText(h, "%s", s.c_str());
        EXPECT_EQ(Lines(h), c.expected);
        D3DTPrint3DRemoveWindow(h);
    }
}

TEST_F(WindowTest, ScrolledCursorStaysOnTheLastLine) {
    const DWORD h = D3DTPrint3DCreateWindow(10, 3);
    D3DTPrint3DWriteText(h, "1\n2\n3\n4\n5");
    const Print3DWindow& w = windowTable[h];
    EXPECT_EQ(w.cursor / w.lineStride, 2u);
    D3DTPrint3DWriteText(h, "6");
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"3", "4", "56"}));
}

TEST_F(WindowTest, DescriptionBreaksOnlyAtSpacesAndFillsEachLine) {
    const DWORD h = D3DTPrint3DCreateWindow(40, 50);
    D3DTPrint3DWriteText(h, "%s", kDescription);
    const std::vector<std::string> lines = Lines(h);
    ASSERT_GE(lines.size(), 4u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 40u) << lines[i];
        EXPECT_NE(lines[i].front(), ' ');
        EXPECT_NE(lines[i].back(), ' ');
        if (i + 1 < lines.size()) {
            // No line could have taken the next line's first word.
            const std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
            EXPECT_GT(lines[i].size() + 1 + next.size(), 40u) << lines[i] << " | " << next;
        }
        joined += (i ? " " : "") + lines[i];
    }
    EXPECT_EQ(joined, kDescription);
}

TEST_F(WindowTest, FormattedTextIsBoundedByTheBody) {
    // 5 columns and 2 lines format into (2 + 1) x (6 + 1) = 21 bytes: 20 characters are kept,
    // of which the last two lines stay after scrolling.
    const DWORD h = D3DTPrint3DCreateWindow(5, 2);
    const std::string longText = std::string("abcdefghijklmnopqrstuvwxyz") + std::string(2000, 'z');
    D3DTPrint3DWriteText(h, "%s", longText.c_str());
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"klmno", "pqrst"}));
    D3DTPrint3DWriteText(h, "%d-%s", 42, "x");
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"pqrst", "42-x"}));
}

TEST_F(WindowTest, BodiesWithoutLinesOrColumnsDropOutput) {
    for (auto [columns, lines] : {std::pair<DWORD, DWORD>{0, 3}, {5, 0}, {0, 0}}) {
        const DWORD h = D3DTPrint3DCreateWindow(columns, lines);
        ASSERT_NE(h, 0u);
        D3DTPrint3DWriteText(h, "some words\nand lines %d", 7);
        EXPECT_TRUE(Lines(h).empty());
        EXPECT_EQ(windowTable[h].cursor, 0u);
    }
}

// -- The handle table --

TEST_F(WindowTest, HandlesCountOnAndWrapAfter499WithAWarning) {
    EXPECT_EQ(D3DTPrint3DCreateWindow(4, 1), 1u);
    EXPECT_EQ(D3DTPrint3DCreateWindow(4, 1), 2u);
    D3DTPrint3DRemoveAllWindows();
    EXPECT_EQ(D3DTPrint3DCreateWindow(4, 1), 3u) << "removing windows does not reset the count";
    for (DWORD expected = 4; expected < kMaxWindows; ++expected) ASSERT_EQ(D3DTPrint3DCreateWindow(4, 1), expected);
    D3DTPrint3DWriteText(1, "old");

    testing::internal::CaptureStderr();
    const DWORD wrapped = D3DTPrint3DCreateWindow(8, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(wrapped, 1u);
    EXPECT_EQ(log, "\nD3DTPrint3DCreateWindow WARNING: MAX_WINDOWS overflow.\n");
    EXPECT_TRUE(Lines(1).empty()) << "the reused slot starts afresh";
    EXPECT_EQ(windowTable[1].lineStride, 9u);
    EXPECT_EQ(D3DTPrint3DCreateWindow(4, 1), 2u) << "the next creation reuses the next oldest slot";
}

TEST_F(WindowTest, CreationDefaults) {
    const DWORD h = D3DTPrint3DCreateWindow(12, 3);
    const Print3DWindow& w = windowTable[h];
    EXPECT_EQ(w.flags, 7u);
    EXPECT_EQ(w.lineStride, 13u);
    EXPECT_EQ(w.lineCount, 3u);
    EXPECT_EQ(w.cursor, 0u);
    EXPECT_FLOAT_EQ(w.titleScale, 1.0f);
    EXPECT_FLOAT_EQ(w.textScale, 0.5f);
    EXPECT_EQ(w.leftTitleColour, 0xFFFFFF00u);
    EXPECT_EQ(w.rightTitleColour, 0xFFFFFF00u);
    EXPECT_EQ(w.titleBarColour, 0xFF3030FFu);
    EXPECT_EQ(w.textColour, 0xFFFFFFFFu);
    EXPECT_EQ(w.bodyColour, 0xFF8080FFu);
    EXPECT_STREQ(w.leftTitle, "");
    EXPECT_STREQ(w.rightTitle, "");
    EXPECT_FLOAT_EQ(w.width, 20.0f);
    EXPECT_FLOAT_EQ(w.height, 20.0f);
    for (size_t i = 0; i < (12 + 2) * (3 + 2); ++i) ASSERT_EQ(w.text[i], 0) << i;
}

TEST_F(WindowTest, ImpossibleSizeFailsAndTheSlotIsReused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(D3DTPrint3DCreateWindow(0xFFFFFFFF, 0xFFFFFFFF), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nD3DTPrint3DCreateWindow : No memory enough for Text Buffer.\n");
    EXPECT_EQ(windowTable[1].flags, 0u) << "nothing half made stays in the table";
    const DWORD h = D3DTPrint3DCreateWindow(10, 2);
    EXPECT_EQ(h, 1u);
    D3DTPrint3DWriteText(h, "fine");
    EXPECT_EQ(Lines(h), std::vector<std::string>{"fine"});
}

TEST_F(WindowTest, HandlesOutsideTheTableOrFreeAreIgnored) {
    const DWORD h = D3DTPrint3DCreateWindow(10, 2);
    for (DWORD bad : {kMaxWindows, kMaxWindows + 1, 0xFFFFFFFFu, DWORD{0}, h + 1}) {
        SCOPED_TRACE(bad);
        D3DTPrint3DRemoveWindow(bad);
        D3DTPrint3DChangeWindowOptions(bad, 0xFF);
        D3DTPrint3DPlaceWindow(bad, 1, 2, 3.0f, 4, 5, 6, 7);
        D3DTPrint3DWriteTitle(bad, 1, 1.0f, 2, "left", 3, "right");
        D3DTPrint3DWriteText(bad, "text");
        D3DTPrint3DFitWindow(bad, 0);
        if (bad < kMaxWindows) {
            EXPECT_EQ(windowTable[bad].flags, 0u);
        }
    }
    EXPECT_EQ(windowTable[h].flags, 7u);
}

// -- Options, placement and titles --

TEST_F(WindowTest, OptionsApplyInOrderAndTheLastFourOnlySet) {
    struct Case {
        DWORD options;
        DWORD expected;
    };
    const Case cases[] = {
        {TEXTWIN_BODY_ON | TEXTWIN_BODY_OFF, 0x05},
        {TEXTWIN_TITLE_ON | TEXTWIN_TITLE_OFF, 0x03},
        {TEXTWIN_BODY_OFF | TEXTWIN_TITLE_OFF, 0x01},
        {TEXTWIN_OPAQUE | TEXTWIN_NO_PANEL | TEXTWIN_FLAT, 0xB7},
        {TEXTWIN_FIT, 0x47},
        {0, 0x07},
    };
    for (const Case& c : cases) {
        const DWORD h = D3DTPrint3DCreateWindow(10, 2);
        D3DTPrint3DChangeWindowOptions(h, c.options);
        EXPECT_EQ(windowTable[h].flags, c.expected) << std::hex << c.options;
        D3DTPrint3DRemoveWindow(h);
    }
    const DWORD h = D3DTPrint3DCreateWindow(10, 2);
    D3DTPrint3DChangeWindowOptions(h, TEXTWIN_BODY_OFF | TEXTWIN_OPAQUE);
    D3DTPrint3DChangeWindowOptions(h, TEXTWIN_BODY_ON);
    EXPECT_EQ(windowTable[h].flags, 0x17u) << "body back on, opaque kept";
}

TEST_F(WindowTest, PlacementIsInPercentOfTheScreen) {
    const DWORD h = D3DTPrint3DCreateWindow(10, 2);
    D3DTPrint3DPlaceWindow(h, 0x11223344, 0x55667788, -1.0f, 50.0f, 25.0f, 10.0f, 100.0f);
    const Print3DWindow& w = windowTable[h];
    EXPECT_EQ(w.bodyColour, 0x11223344u);
    EXPECT_EQ(w.textColour, 0x55667788u);
    EXPECT_FLOAT_EQ(w.textScale, -1.0f);
    EXPECT_FLOAT_EQ(w.x, 320.0f);
    EXPECT_FLOAT_EQ(w.y, 120.0f);
    EXPECT_FLOAT_EQ(w.width, 64.0f);
    EXPECT_FLOAT_EQ(w.height, 480.0f);
}

TEST_F(WindowTest, TitlesAreCopiedCutToTheirBuffersAndMeasured) {
    const DWORD h = D3DTPrint3DCreateWindow(10, 2);
    const std::string huge(5000, 'M');
    D3DTPrint3DWriteTitle(h, 0x01, 0.6f, 0x02, huge.c_str(), 0x03, "%d%s");
    const Print3DWindow& w = windowTable[h];
    EXPECT_EQ(std::strlen(w.leftTitle), kTitleBufferSize - 1);
    EXPECT_STREQ(w.rightTitle, "%d%s") << "titles are not formats";
    EXPECT_FLOAT_EQ(w.titleWidth, MeasureText(0.6f, w.leftTitle) + 10.0f);

    // A null text keeps that title; colours and scale change.
    D3DTPrint3DWriteTitle(h, 0x04, -1.0f, 0x05, "Left", 0x06, nullptr);
    EXPECT_STREQ(w.leftTitle, "Left");
    EXPECT_STREQ(w.rightTitle, "%d%s");
    EXPECT_EQ(w.titleBarColour, 0x04u);
    EXPECT_EQ(w.leftTitleColour, 0x05u);
    EXPECT_EQ(w.rightTitleColour, 0x06u);
    EXPECT_FLOAT_EQ(w.titleScale, -1.0f);
    EXPECT_FLOAT_EQ(w.titleWidth, MeasureText(-1.0f, "Left") + 10.0f);
}

// -- Fitting and titled windows --

TEST_F(WindowTest, FitMeasuresTitlesAndLines) {
    const DWORD h = D3DTPrint3DCreateWindow(20, 5);
    D3DTPrint3DWriteTitle(h, 0, 1.0f, 0, "Title", 0, "R");
    D3DTPrint3DWriteText(h, "short\na longer line\nx");
    Print3DWindow& w = windowTable[h];
    const float titles = MeasureText(1.0f, "Title") + MeasureText(1.0f, "R") + 12.0f;
    const float longest = MeasureText(0.5f, "a longer line");

    D3DTPrint3DFitWindow(h, 1);
    EXPECT_FLOAT_EQ(w.width, std::max(titles, longest) + 14.0f);
    EXPECT_FLOAT_EQ(w.height, 20.0f) << "width only";

    D3DTPrint3DFitWindow(h, 2);
    EXPECT_FLOAT_EQ(w.height, 3 * 0.5f * 29.0f + 16.0f);

    D3DTPrint3DChangeWindowOptions(h, TEXTWIN_TITLE_OFF);
    w.width = w.height = 1.0f;
    D3DTPrint3DFitWindow(h, 3);
    EXPECT_FLOAT_EQ(w.width, 1.0f) << "unknown what changes nothing";
    D3DTPrint3DFitWindow(h, 0);
    EXPECT_FLOAT_EQ(w.width, longest + 14.0f) << "without the title bar only the lines count";

    D3DTPrint3DPlaceWindow(h, 0, 0, -1.0f, 0, 0, 0, 0);
    D3DTPrint3DFitWindow(h, 2);
    EXPECT_FLOAT_EQ(w.height, 3 * 12.0f + 16.0f) << "small font lines are 12 high";
}

TEST_F(WindowTest, EmptyBodyFitsOneLine) {
    const DWORD h = D3DTPrint3DCreateWindow(20, 5);
    D3DTPrint3DFitWindow(h, 2);
    EXPECT_FLOAT_EQ(windowTable[h].height, 0.5f * 29.0f + 16.0f);
}

TEST_F(WindowTest, TitledWindows) {
    EXPECT_EQ(D3DTPrint3DCreateTitledWindow(1, 1, 40, nullptr, nullptr), static_cast<DWORD>(-1));

    // Title only: the body is hidden but its height is still one fitted line.
    const DWORD titleOnly = D3DTPrint3DCreateTitledWindow(1.0f, 1.333f, 40, "ZANTO Environment Mapping", nullptr);
    ASSERT_NE(titleOnly, 0u);
    const Print3DWindow& t = windowTable[titleOnly];
    EXPECT_EQ(t.flags, 0x45u);
    EXPECT_EQ(t.lineCount, 50u);
    EXPECT_FLOAT_EQ(t.height, 30.5f);
    EXPECT_FLOAT_EQ(t.x, 6.4f);
    EXPECT_FLOAT_EQ(t.y, 1.333f * 4.8f);
    EXPECT_FLOAT_EQ(t.titleScale, 0.6f);
    EXPECT_EQ(t.titleBarColour, 0xE02020B0u);
    EXPECT_EQ(t.leftTitleColour, 0xFFFFFF30u);
    EXPECT_EQ(t.rightTitleColour, 0xFFFFFF30u);
    EXPECT_STREQ(t.rightTitle, "\x01\x02\x03\x04");
    EXPECT_EQ(t.bodyColour, 0xE02030FFu);
    EXPECT_EQ(t.textColour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(t.width, MeasureText(0.6f, "ZANTO Environment Mapping") + MeasureText(0.6f, "\x01\x02\x03\x04") +
                                 12.0f + 14.0f);

    // Title and description: the text is written as it is, not as a format.
    const DWORD both = D3DTPrint3DCreateTitledWindow(1.0f, 1.333f, 40, "ZANTO Environment Mapping", "100% done");
    EXPECT_EQ(both, titleOnly + 1);
    EXPECT_EQ(windowTable[both].flags, 0x47u);
    EXPECT_EQ(Lines(both), std::vector<std::string>{"100% done"});

    // Text only: one line, the body colours of a window without a title.
    const DWORD textOnly = D3DTPrint3DCreateTitledWindow(0, 0, 10, nullptr, "abc");
    const Print3DWindow& b = windowTable[textOnly];
    EXPECT_EQ(b.flags, 0x43u);
    EXPECT_EQ(b.lineCount, 1u);
    EXPECT_EQ(b.textColour, 0xFFFFFF30u);
    EXPECT_EQ(b.bodyColour, 0xE02020B0u);
    EXPECT_FLOAT_EQ(b.width, MeasureText(0.5f, "abc") + 14.0f);
}

TEST_F(WindowTest, FitFollowsEachOutput) {
    const DWORD h = D3DTPrint3DCreateTitledWindow(1, 1, 40, "T", "one");
    const float before = windowTable[h].height;
    D3DTPrint3DWriteText(h, "\ntwo\nthree");
    EXPECT_FLOAT_EQ(windowTable[h].height, before + 2 * 0.5f * 29.0f);
}

}  // namespace

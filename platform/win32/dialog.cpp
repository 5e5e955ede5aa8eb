// Cursor, icons and message boxes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "win32/core.h"

namespace varnel::win32 {

namespace {
// VARNEL_MSGBOX: "ok" or "cancel", or a comma-separated list answering successive boxes (the
// last answer repeats).
struct Answers {
    bool parsed = false;
    // One entry per word of the list, true for cancel; empty when the variable is unset or empty.
    std::vector<bool> cancel;
    // Boxes answered from the list so far. It may run past the end, so the reader clamps it.
    size_t next = 0;
};

// The variable is read on the first call and the result kept for the life of the process; a later
// change to the environment is not seen.
Answers& TheAnswers() {
    static Answers a;
    if (!a.parsed) {
        a.parsed = true;
        const char* env = std::getenv("VARNEL_MSGBOX");
        if (env && *env) {
            std::string list = env;
            size_t start = 0;
            for (;;) {
                // "ok, Cancel" splits into "ok" and " Cancel"; dropping blanks and lowering the
                // case makes the second "cancel", so the list becomes {false, true}.
                size_t comma = list.find(',', start);
                std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                std::string lower;
                for (char c : word)
                    if (!std::isspace(static_cast<unsigned char>(c))) lower += char(std::tolower(static_cast<unsigned char>(c)));
                if (lower == "ok" || lower == "cancel") {
                    a.cancel.push_back(lower == "cancel");
                } else {
                    std::fprintf(stderr, "varnel: VARNEL_MSGBOX answer \"%s\" not understood (ok or cancel); using ok\n",
                                 word.c_str());
                    // A word that is not understood still takes its place, so the answers after it
                    // stay matched to their boxes.
                    a.cancel.push_back(false);
                }
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
    }
    return a;
}

// The answer a box of this type gives for "ok" (its first button) or "cancel" (its way out).
int ButtonFor(UINT type, bool cancel) {
    // The mask drops the icon and default-button flags, leaving the set of buttons.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return cancel ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE: return cancel ? IDABORT : IDRETRY;
    case MB_YESNOCANCEL: return cancel ? IDCANCEL : IDYES;
    case MB_YESNO: return cancel ? IDNO : IDYES;
    case MB_RETRYCANCEL: return cancel ? IDCANCEL : IDRETRY;
    default: return IDOK;  // a box with only OK answers OK however it is closed
    }
}

const char* ButtonName(int id) {
    switch (id) {
    case IDOK: return "IDOK";
    case IDCANCEL: return "IDCANCEL";
    case IDABORT: return "IDABORT";
    case IDRETRY: return "IDRETRY";
    case IDIGNORE: return "IDIGNORE";
    case IDYES: return "IDYES";
    case IDNO: return "IDNO";
    default: return "?";
    }
}
}  // namespace

int AnswerFromEnvironment(UINT type, bool* answered) {
    Answers& a = TheAnswers();
    bool unattended = !host::Current().HasDisplay();
    // Without a list, a box is answered here only when there is no display; otherwise the caller
    // must ignore the result and show the box. A list answers even when there is a display.
    if (a.cancel.empty()) {
        *answered = unattended;
        return ButtonFor(type, false);
    }
    *answered = true;
    // The list {false, true} gives ok, cancel, cancel for next = 0, 1, 2. It is not empty here, so
    // size() - 1 cannot wrap.
    bool cancel = a.cancel[std::min(a.next, a.cancel.size() - 1)];
    ++a.next;
    return ButtonFor(type, cancel);
}

}  // namespace varnel::win32

using namespace varnel::win32;

// -- Cursor --

int WINAPI ShowCursor(BOOL show) {
    State& s = S();
    // The host hears only of crossings between 0 and -1: two hides from 0 reach -2 with one call,
    // and it then takes two shows to bring the cursor back.
    bool before = s.cursorCount >= 0;
    s.cursorCount += show ? 1 : -1;
    bool after = s.cursorCount >= 0;
    if (before != after) varnel::host::Current().SetCursorVisible(after);
    return s.cursorCount;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
    State& s = S();
    HCURSOR old = s.cursor;
    // An unknown handle leaves the current cursor in place, while null is accepted and stored.
    if (cursor && !s.icons.Get(Raw(cursor))) return old;
    s.cursor = cursor;
    return old;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // The system cursors all look like the arrow here.
    if (instance == nullptr && IS_INTRESOURCE(name)) {
        ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
        if (id >= 32512 && id <= 32650) return S().stockArrow;
    }
    SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
    return nullptr;
}

BOOL WINAPI ClipCursor(const RECT* rect) {
    State& s = S();
    if (rect) {
        RECT r = *rect;
        if (r.right < r.left) std::swap(r.left, r.right);
        if (r.bottom < r.top) std::swap(r.top, r.bottom);
        s.cursorClip = r;
        // The right and bottom edges are exclusive: a clip from 100 to 200 allows 100 to 199. The
        // max keeps the upper bound from falling below the lower one for an empty rectangle, which
        // std::clamp does not permit.
        s.cursorPos.x = std::clamp(s.cursorPos.x, r.left, std::max(r.left, r.right - 1));
        s.cursorPos.y = std::clamp(s.cursorPos.y, r.top, std::max(r.top, r.bottom - 1));
    } else {
        s.cursorClip.reset();
    }
    varnel::host::Current().ClipCursor(s.cursorClip ? &*s.cursorClip : nullptr);
    return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    State& s = S();
    POINT p;
    // When the host gives no position, the last one stored by a mouse move, a clip or an earlier
    // query is returned.
    if (varnel::host::Current().CursorPos(&p)) s.cursorPos = p;
    *point = s.cursorPos;
    return TRUE;
}

BOOL WINAPI DestroyIcon(HICON icon) {
    Icon* i = S().icons.Get(Raw(icon));
    if (!i) return FALSE;
    if (i->shared) return TRUE;
    S().icons.Take(Raw(icon));
    return TRUE;
}

// -- Message boxes --

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::string body = text ? text : "";
    std::string title = caption ? caption : "Error";
    // A stale owner handle is treated as no owner, so the box still appears.
    if (owner && !GetWindow(owner)) owner = nullptr;
    bool answered = false;
    int result = AnswerFromEnvironment(type, &answered);
    if (answered) {
        std::fprintf(stderr, "MessageBox \"%s\": %s\n-> %s\n", title.c_str(), body.c_str(), ButtonName(result));
        std::fflush(stderr);
        return result;
    }
    return varnel::host::Current().MessageBox(owner, body, title, type);
}

BOOL WINAPI MessageBeep(UINT) {
    varnel::host::Current().Beep();
    return TRUE;
}

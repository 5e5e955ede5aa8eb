// The command line: the shell's own options, and the application's share of the line.
//
// The line is split at blanks and hyphens (runs of them count as one; tabs are not delimiters),
// each token compared in capitals. Flag options match a whole token; value options match a token
// that contains "NAME=", the value being the token's text after that many characters. Hyphenated
// shell options are removed from the application's share; BUFFER=, DEPTH= and STENCIL= stay.
#include <cctype>
#include <climits>
#include <cstring>

#include "d3dfe_internal.h"

namespace {

constexpr size_t kLineSize = D3DFE_CMDLINE_MAXLEN + 1;

enum OptionId {
    OPT_AUTOKILL,
    OPT_FULLSCREEN,
    OPT_SECONDARY,
    OPT_NOMEMORYCHECK,
    OPT_RGBDEVICE,
    OPT_REFDEVICE,
    OPT_BUFFER,
    OPT_DEPTH,
    OPT_STENCIL,
    OPT_BPP,
    OPT_WIDTH,
    OPT_HEIGHT,
    OPT_CAPTURE,
    OPT_CAPTUREDIR,
    OPT_AUTOKILLTIME,
    OPT_SETTING,
};

struct Option {
    OptionId id;
    const char* name;  // in capitals; value options end with '='
    bool removed;      // removed from the application's share when written with a hyphen
};

// In the order each token is tested against them.
const Option kOptions[] = {
    {OPT_AUTOKILL, "AUTOKILL", true},
    {OPT_FULLSCREEN, "FULLSCREEN", true},
    {OPT_SECONDARY, "SECONDARY", true},
    {OPT_NOMEMORYCHECK, "NOMEMORYCHECK", true},
    {OPT_RGBDEVICE, "RGBDEVICE", true},
    {OPT_REFDEVICE, "REFDEVICE", true},
    {OPT_BUFFER, "BUFFER=", false},
    {OPT_DEPTH, "DEPTH=", false},
    {OPT_STENCIL, "STENCIL=", false},
    {OPT_BPP, "BPP=", true},
    {OPT_WIDTH, "WIDTH=", true},
    {OPT_HEIGHT, "HEIGHT=", true},
    {OPT_CAPTURE, "CAPTURE=", true},
    {OPT_CAPTUREDIR, "CAPTURE_DIR=", true},
    {OPT_AUTOKILLTIME, "AUTOKILL_TIME=", true},
    {OPT_SETTING, "SETTING=", true},
};

bool IsDelimiter(char c) { return c == ' ' || c == '-'; }

// Copies the command line, cut to D3DFE_CMDLINE_MAXLEN characters. A longer line is cut before
// the token that would straddle the limit, so that no option survives half written.
bool CopyLine(const char* in, char* out) {
    size_t n = strnlen(in, D3DFE_CMDLINE_MAXLEN + 1);
    bool cut = n > D3DFE_CMDLINE_MAXLEN;
    if (cut) {
        n = D3DFE_CMDLINE_MAXLEN;
        if (!IsDelimiter(in[n]))
            while (n > 0 && !IsDelimiter(in[n - 1])) --n;
    }
    memcpy(out, in, n);
    out[n] = '\0';
    return cut;
}

void ToUpper(char* s) {
    for (; *s; ++s) *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}

struct Token {
    size_t start;  // offset in the line
    size_t end;    // one past the last character
};

bool NextToken(const char* line, size_t* pos, Token* token) {
    while (line[*pos] && IsDelimiter(line[*pos])) ++*pos;
    if (!line[*pos]) return false;
    token->start = *pos;
    while (line[*pos] && !IsDelimiter(line[*pos])) ++*pos;
    token->end = *pos;
    return true;
}

// Whether the token is this option; *valueStart receives the offset of its value.
bool Matches(const Option& option, const char* token, size_t tokenStart, size_t* valueStart) {
    size_t nameLen = strlen(option.name);
    if (option.name[nameLen - 1] != '=') return strcmp(token, option.name) == 0;
    if (!strstr(token, option.name)) return false;
    *valueStart = tokenStart + nameLen;
    return true;
}

// A signed decimal prefix as a 32-bit int. False for text that does not begin with a number,
// and for a number that 32 bits cannot hold (the target then stays unchanged).
bool ReadNumber(const char* text, int* out) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    long long v = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        v = v * 10 + (*text - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// The value of CAPTURE_DIR= in `line`: plain up to the end of the token, or quoted up to the next
// double quote with blanks and hyphens included.
struct DirValue {
    bool valid;    // false for a quoted value without its closing quote
    bool quoted;
    size_t start;  // first character of the directory
    size_t len;    // its length
    size_t end;    // one past the whole value, closing quote included
};

DirValue ReadCaptureDir(const char* line, size_t valueStart, size_t tokenEnd) {
    DirValue v = {true, false, valueStart, tokenEnd - valueStart, tokenEnd};
    if (line[valueStart] == '"') {
        const char* close = strchr(line + valueStart + 1, '"');
        if (!close) {
            v.valid = false;
            return v;
        }
        v.quoted = true;
        v.start = valueStart + 1;
        v.len = static_cast<size_t>(close - (line + v.start));
        v.end = static_cast<size_t>(close - line) + 1;
    }
    return v;
}

// szCaptureDir from a directory as typed: a backslash is a separator too, and a '/' ends it.
void SetCaptureDir(const char* dir, size_t len) {
    char* out = D3DFEState.szCaptureDir;
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) out[n++] = dir[i] == '\\' ? '/' : dir[i];
    if (n == 0 || out[n - 1] != '/') out[n++] = '/';
    out[n] = '\0';
}

void ApplyOption(const Option& option, const char* value) {
    D3DFE_STATE& s = D3DFEState;
    int n = 0;
    bool number = ReadNumber(value, &n);
    switch (option.id) {
    case OPT_AUTOKILL: s.bAutoKill = 1; break;
    case OPT_FULLSCREEN: s.dwFlags |= D3DFE_FULLSCREEN; break;
    case OPT_SECONDARY: s.dwFlags |= D3DFE_SECONDARY; break;
    case OPT_NOMEMORYCHECK: s.dwFlags |= D3DFE_NOMEMORYCHECK; break;
    case OPT_RGBDEVICE:
        s.dwFlags |= D3DFE_RGBDEVICE;
        s.dwFlags &= ~D3DFE_REFDEVICE;
        break;
    case OPT_REFDEVICE: s.dwFlags |= D3DFE_REFDEVICE; break;
    case OPT_BUFFER:
        if (number && n >= 1 && n <= 3) {
            s.nBufferingMode = n;
            s.dwFlags &= ~D3DFE_BUFFERINGMASK;
        }
        break;
    case OPT_DEPTH:
        if (number && (n == 16 || n == 24 || n == 32)) s.dwRequestedDepth = static_cast<DWORD>(n);
        break;
    case OPT_STENCIL:
        if (number && (n == 1 || n == 2 || n == 4 || n == 8)) s.dwRequestedStencil = static_cast<DWORD>(n);
        break;
    case OPT_BPP:
        if (number) s.dwCmdBpp = (n == 16 || n == 24 || n == 32) ? static_cast<DWORD>(n) : 0;
        break;
    case OPT_WIDTH:
        if (number && n >= 0) s.dwCmdWidth = static_cast<DWORD>(n);
        break;
    case OPT_HEIGHT:
        if (number && n >= 0) s.dwCmdHeight = static_cast<DWORD>(n);
        break;
    case OPT_CAPTURE:
        if (number) s.nCaptureFrame = n;
        break;
    case OPT_AUTOKILLTIME:
        s.bAutoKill = 1;  // even without a readable number: the default limit then applies
        if (number) s.nAutoKillFrames = n;
        break;
    case OPT_SETTING:
        if (number) s.nSetting = n;
        break;
    case OPT_CAPTUREDIR: break;  // needs the untouched line; handled by the caller
    }
}

}  // namespace

void D3DFERemoveOption(char* appCommandLine, const char* option) {
    if (!appCommandLine || !option || !*option) return;
    size_t optionLen = strlen(option);
    // Only a whole option counts: "-FULLSCREEN" is not removed out of "-FULLSCREENX".
    for (char* p = strstr(appCommandLine, option); p; p = strstr(p + 1, option)) {
        char next = p[optionLen];
        if (next != '\0' && next != ' ' && next != '-') continue;
        // Take the separating blank with it; a hyphen belongs to the next option.
        size_t cut = optionLen + (next == ' ' ? 1 : 0);
        memmove(p, p + cut, strlen(p + cut) + 1);
        return;
    }
}

void D3DFEMakeAppCommandLine(const char* commandLine, char* appCommandLine, size_t appCommandLineSize) {
    if (!appCommandLine || appCommandLineSize == 0) return;
    char line[kLineSize];
    CopyLine(commandLine ? commandLine : "", line);
    ToUpper(line);
    snprintf(appCommandLine, appCommandLineSize, "%s", line);

    char token[kLineSize];
    char removal[kLineSize + 4];
    size_t pos = 0;
    Token t;
    while (NextToken(line, &pos, &t)) {
        memcpy(token, line + t.start, t.end - t.start);
        token[t.end - t.start] = '\0';
        for (const Option& option : kOptions) {
            size_t valueStart = 0;
            if (!option.removed || !Matches(option, token, t.start, &valueStart)) continue;
            if (option.id == OPT_CAPTUREDIR) {
                DirValue v = ReadCaptureDir(line, valueStart, t.end);
                if (!v.valid) continue;
                snprintf(removal, sizeof(removal), v.quoted ? "-%s\"%.*s\"" : "-%s%.*s", option.name,
                         static_cast<int>(v.len), line + v.start);
                // The words inside a quoted directory are the directory, not options.
                if (v.end > pos) pos = v.end;
            } else {
                // A value option's text is the hyphen, the name and the rest of the token.
                bool hasValue = option.name[strlen(option.name) - 1] == '=';
                int valueLen = hasValue ? static_cast<int>(t.end - valueStart) : 0;
                snprintf(removal, sizeof(removal), "-%s%.*s", option.name, valueLen, line + valueStart);
            }
            D3DFERemoveOption(appCommandLine, removal);
        }
    }
}

void D3DFEParseCommandLine(char* commandLine) {
    if (!commandLine) return;
    D3DFE_STATE& s = D3DFEState;
    char original[kLineSize];
    if (CopyLine(commandLine, original))
        OutputDebugStringA("Varnel *WARNING* : Command line too long: options after the first 299 characters are ignored.\n");
    char line[kLineSize];
    memcpy(line, original, sizeof(line));
    ToUpper(line);

    char token[kLineSize];
    size_t pos = 0;
    Token t;
    while (NextToken(line, &pos, &t)) {
        memcpy(token, line + t.start, t.end - t.start);
        token[t.end - t.start] = '\0';
        for (const Option& option : kOptions) {
            size_t valueStart = 0;
            if (!Matches(option, token, t.start, &valueStart)) continue;
            if (option.id != OPT_CAPTUREDIR) {
                // The value, in capitals, ends with the token.
                char value[kLineSize];
                memcpy(value, line + valueStart, t.end - valueStart);
                value[t.end - valueStart] = '\0';
                ApplyOption(option, value);
                continue;
            }
            DirValue v = ReadCaptureDir(line, valueStart, t.end);
            if (!v.valid) {
                OutputDebugStringA("Varnel *WARNING* : CAPTURE_DIR= value has no closing quote: option ignored.\n");
                continue;
            }
            if (v.end > pos) pos = v.end;
            if (v.len > D3DFE_CAPTUREDIR_MAXLEN) {
                OutputDebugStringA("Varnel *WARNING* : CAPTURE_DIR= directory longer than 246 characters: option ignored.\n");
                continue;
            }
            // Directory names keep the case they were typed in.
            SetCaptureDir(original + v.start, v.len);
        }
    }

    // The requested size: a display mode in full screen, the client size in a window.
    if (s.dwFlags & (D3DFE_FULLSCREEN | D3DFE_FORCEFULLSCREEN)) {
        if (s.dwCmdWidth && s.dwCmdHeight) {
            int mode = D3DFEFindMode(s.nDriver, s.dwCmdWidth, s.dwCmdHeight, s.dwCmdBpp ? s.dwCmdBpp : 16);
            if (mode != -1) s.nMode = mode;
        }
    } else {
        if (s.dwCmdWidth) s.dwWindowWidth = s.dwCmdWidth;
        if (s.dwCmdHeight) s.dwWindowHeight = s.dwCmdHeight;
        s.bWindowSizeSet = 1;
    }
}

// Formatted log lines and message boxes. Every formatted text goes through szMessage, cut to its
// size: a long title, path or description can shorten a line but never overrun the record.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "d3dfe_internal.h"

// Formats into a local buffer first, so that szMessage itself may be one of the arguments.
static void FormatMessageText(const char* format, va_list args) {
    char text[D3DFE_MESSAGE_SIZE];
    vsnprintf(text, sizeof(text), format, args);
    memcpy(D3DFEState.szMessage, text, sizeof(text));
}

void D3DFELog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatMessageText(format, args);
    va_end(args);
    OutputDebugStringA(D3DFEState.szMessage);
}

int D3DFEMessageBox(HWND owner, UINT type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatMessageText(format, args);
    va_end(args);
    return MessageBoxA(owner, D3DFEState.szMessage, D3DFEState.szTitle, type);
}

// Debug output of the library: one formatted line at a time through OutputDebugStringA.
#include <cstdarg>
#include <cstdio>

#include "stages.h"

namespace texture {

void Log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

}  // namespace texture

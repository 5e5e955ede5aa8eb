#include "win32/command_line.h"

namespace varnel::win32 {

std::string BuildCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        std::string arg = argv[i];
        if (!line.empty()) line += ' ';
        if (arg.find(' ') == std::string::npos) {
            line += arg;
            continue;
        }
        size_t eq = arg.find('=');
        size_t quoteAt = eq == std::string::npos ? 0 : eq + 1;
        line.append(arg, 0, quoteAt);
        line.push_back('"');
        line.append(arg, quoteAt, std::string::npos);
        line.push_back('"');
    }
    return line;
}

}  // namespace varnel::win32

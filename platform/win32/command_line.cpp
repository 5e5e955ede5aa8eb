/*
 * Turns main's arguments into the command line string, the request found in them and the program's
 * name, each by a function that reads only its arguments and keeps no state.
 */
#include "win32/command_line.h"

#include <cstring>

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
        // For -DIR=/my shots the '=' is at index 4, so quoteAt is 5 and the result is -DIR="/my
        // shots"; without an '=' it is 0 and the quotes enclose the whole argument.
        size_t quoteAt = eq == std::string::npos ? 0 : eq + 1;
        line.append(arg, 0, quoteAt);
        line.push_back('"');
        line.append(arg, quoteAt, std::string::npos);
        line.push_back('"');
    }
    return line;
}

Request RequestOf(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Request::Help;
        if (std::strcmp(argv[i], "--version") == 0) return Request::Version;
    }
    return Request::Run;
}

std::string ProgramName(const char* argv0) {
    if (!argv0 || !*argv0) return "varnel";
    const char* slash = std::strrchr(argv0, '/');
    return slash && slash[1] ? slash + 1 : argv0;
}

}  // namespace varnel::win32

// The command line WinMain receives, rebuilt from main's arguments.
#pragma once

#include <string>

namespace varnel::win32 {

// Joins the arguments after the program name with single blanks. An argument that contains a
// blank gets back the quotes the shell removed: around the part after its first '=', or around
// the whole argument when it has none, so -CAPTURE_DIR="/tmp/my shots" arrives as typed.
std::string BuildCommandLine(int argc, const char* const* argv);

}  // namespace varnel::win32

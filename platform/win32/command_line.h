// The command line WinMain receives, rebuilt from main's arguments.
#pragma once

#include <string>

namespace varnel::win32 {

// Joins the arguments after the program name with single blanks. An argument that contains a
// blank gets back the quotes the shell removed: around the part after its first '=', or around
// the whole argument when it has none, so -CAPTURE_DIR="/tmp/my shots" arrives as typed.
std::string BuildCommandLine(int argc, const char* const* argv);

// What the command line asks of the process before anything starts: the usage ("--help" or
// "-h" anywhere among the arguments), the version ("--version"), or a run of the program with
// every argument as given. The first of them on the line wins.
enum class Request { Run, Help, Version };
Request RequestOf(int argc, const char* const* argv);

// The program's name as a user typed it, without its directory ("envmap").
std::string ProgramName(const char* argv0);

}  // namespace varnel::win32

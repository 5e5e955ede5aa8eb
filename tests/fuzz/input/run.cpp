/*
 * Runs one case as a child process and turns what it left into a verdict. RunCase makes a fresh
 * directory, LaunchOf turns the case into arguments and environment, RunProcess forks, waits and
 * collects the output and log, ReadCaptures loads the saved pictures, and Judge names the first
 * fault it finds. These steps meet in RunFacts, which must be filled before Judge reads it.
 * CommandLine goes through the same LaunchOf, so the printed command carries the same settings as
 * the run.
 */
#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "common/text.h"

extern char** environ;

namespace inputfuzz {

namespace {

// A last line without a newline still counts, while a final newline adds no empty line: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The function of the first stack frame in the project's own code (paths relative to the build
// directory), after line `from`: what tells one fault from another when addresses change.
std::string FirstOwnFrame(const std::vector<std::string>& lines, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        size_t hash = l.find_first_not_of(' ');
        if (hash == std::string::npos || l[hash] != '#') continue;
        size_t in = l.find(" in "), own = l.find(" ../../");
        if (in == std::string::npos || own == std::string::npos || own < in) continue;
        // From "#1 0x55 in Draw(int) ../../src/x.cpp:9" this takes "Draw(int)", and the next line
        // cuts it to "Draw". Frames without a " ../../" path, such as those in libraries, were
        // skipped above.
        std::string function = l.substr(in + 4, own - in - 4);
        if (size_t paren = function.find('('); paren != std::string::npos) function.resize(paren);
        return function;
    }
    return "";
}

bool IsSanitizerLine(const std::string& l) {
    return (l.find("ERROR: ") != std::string::npos && l.find("Sanitizer") != std::string::npos) ||
           l.find("runtime error:") != std::string::npos || l.find("rss limit exhausted") != std::string::npos;
}

// "heap-use-after-free" from "==12==ERROR: AddressSanitizer: heap-use-after-free on address ...".
std::string SanitizerKind(const std::string& line) {
    size_t runtime = line.find("runtime error:");
    if (runtime != std::string::npos) {
        // "file:line:col: runtime error: text": the place tells it.
        std::string place = line.substr(0, runtime);
        while (!place.empty() && (place.back() == ' ' || place.back() == ':')) place.pop_back();
        // "../../src/a.cpp:12:5" becomes "../../src/a.cpp:12", and anything before the last space
        // goes too, so the signature holds just file and line.
        if (size_t colon = place.rfind(':'); colon != std::string::npos) place.resize(colon);  // the column
        if (size_t start = place.rfind(' '); start != std::string::npos) place.erase(0, start + 1);
        return "runtime error at " + place;
    }
    size_t colon = line.find("Sanitizer: ");
    if (colon == std::string::npos) return line;
    std::string rest = line.substr(colon + 11);
    // What follows " on " or " (" is usually an address or other detail that changes between runs;
    // left in, it would stop Reduce from recognising the same fault.
    if (size_t on = rest.find(" on "); on != std::string::npos) rest.resize(on);
    if (size_t paren = rest.find(" ("); paren != std::string::npos) rest.resize(paren);
    return rest;
}

// Makes one shell word. An empty string must become '' or the argument would vanish, and a quote
// inside closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-=+,./:") ==
                          std::string::npos)
        return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string MakeRunDir(uint64_t seed) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/input_fuzz." + std::to_string(seed) + ".XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

void RemoveTree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            // lstat does not follow links, so a link to a directory is unlinked itself and the
            // tree behind it stays untouched. Contents go before the directory because rmdir
            // removes just empty ones.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

// Reads an uncompressed 24-bit BMP into top-down pixels with blue in the low byte. The outputs are
// written after the checks have passed, so a false return leaves them as they were. A negative
// height, which marks a top-down file, is refused.
bool ReadPicture(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height) {
    std::string f = testtext::ReadFile(path);
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &f[at], 4);
        return v;
    };
    int32_t w = int32_t(u32(18)), h = int32_t(u32(22));
    uint32_t offset = u32(10);
    if (uint8_t(f[28]) != 24 || w <= 0 || h <= 0 || w > 65536 || h > 65536) return false;
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in
    // 16.
    uint64_t stride = (uint64_t(w) * 3 + 3) & ~uint64_t(3);
    // This check covers every row read below. The 64-bit product cannot wrap, as both sides are at
    // most 65536.
    if (f.size() < offset + stride * uint64_t(h)) return false;
    pixels->assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        // The file stores the bottom row first, so row y of the picture is stored row h - 1 - y.
        const unsigned char* row = reinterpret_cast<const unsigned char*>(&f[offset + stride * uint64_t(h - 1 - y)]);
        for (int x = 0; x < w; ++x)
            (*pixels)[size_t(y) * size_t(w) + size_t(x)] = uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 |
                                                            uint32_t(row[3 * x + 2]) << 16;
    }
    *width = w;
    *height = h;
    return true;
}

// Blank means that one colour fills at least 99 percent, so a few stray pixels do not hide an
// empty picture: at 640x480 that is 304128 of 307200 pixels. No pixels at all also counts as
// blank.
bool IsBlank(const std::vector<uint32_t>& pixels) {
    if (pixels.empty()) return true;
    std::map<uint32_t, size_t> counts;
    size_t most = 0;
    for (uint32_t p : pixels) most = std::max(most, ++counts[p]);
    return most * 100 >= pixels.size() * 99;
}

// Below kSmallestJudged in either direction a picture is not called blank, because a tiny window
// may rightly show a single colour.
bool IsBlankScene(const std::vector<uint32_t>& pixels, int width, int height) {
    return width >= kSmallestJudged && height >= kSmallestJudged && IsBlank(pixels);
}

std::vector<Capture> ReadCaptures(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "Screen", 6) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());  // Screen00.bmp, Screen01.bmp, ...: the order written
    std::vector<Capture> captures;
    for (const std::string& name : names) {
        Capture c;
        c.name = name;
        std::vector<uint32_t> pixels;
        c.readable = ReadPicture(dir + "/" + name, &pixels, &c.width, &c.height);
        // An unreadable picture is not marked blank; Judge reports it under a signature of its
        // own.
        c.blank = c.readable && IsBlankScene(pixels, c.width, c.height);
        captures.push_back(c);
    }
    return captures;
}

// The order of the checks decides the verdict, since the first match returns. One fault often
// shows in several ways, and the more telling sign is looked for first: a sanitizer report, for
// instance, also ends in a nonzero status.
Outcome Judge(const RunFacts& f) {
    Outcome o;
    // `detail` is for the reader and may vary between runs; `signature` is what Reduce compares,
    // so it should hold what stays the same for one fault.
    auto fail = [&](const std::string& kind, const std::string& detail, const std::string& signature) {
        o.passed = false;
        o.kind = kind;
        o.detail = detail;
        o.signature = kind + ": " + signature;
        return o;
    };
    const std::vector<std::string> out = Lines(f.output);
    // This comes before the sanitizer check because the watchdog's SIGABRT makes the sanitizer
    // print a report too, which would turn a hang into a sanitizer fault.
    for (const std::string& l : out)
        if (l.find("varnel: watchdog:") != std::string::npos) return fail("hang", l, "no frame");
    for (size_t i = 0; i < out.size(); ++i) {
        if (!IsSanitizerLine(out[i])) continue;
        std::string frame = FirstOwnFrame(out, i + 1);
        return fail("sanitizer", out[i], SanitizerKind(out[i]) + (frame.empty() ? "" : " in " + frame));
    }
    // RunProcess leaves `exited` unset after a timeout, so this must come before the crash check.
    if (f.timedOut) return fail("hang", "still running at the end of its time budget", "no end");
    // Memory gone wrong may end in one signal or another from run to run: a crash is a crash.
    if (!f.exited) return fail("crash", "ended by signal " + std::to_string(f.signal) + " (" + strsignal(f.signal) + ")",
                               "signal");
    // A process status keeps the low eight bits of the exit code, so 555 arrives as 43. Here it
    // means that the frame limit was reached, which is a good end.
    const int kLimit = 555 & 0xFF;
    if (f.status != 0 && f.status != kLimit)
        return fail("exit status", "exit status " + std::to_string(f.status), std::to_string(f.status));
    for (const std::string& l : Lines(f.log)) {
        if (l.find("*ERROR*") != std::string::npos || l.find("has failed") != std::string::npos)
            return fail("error", l, l);
        if (l.find("left behind:") != std::string::npos) return fail("left behind", l, "left behind");
    }
    if (f.status == kLimit && f.captures.empty())
        return fail("no capture", "the run reached its frame limit without saving its last picture", "no capture");
    for (const Capture& c : f.captures)
        if (!c.readable) return fail("blank capture", c.name + " is not a 24-bit picture", "unreadable");
    // The last picture of a run that reached its limit comes after the script has given everything
    // back: it must show something. One taken earlier may be taken between a re-creation and the
    // first frame drawn after it, when there is nothing to show yet.
    if (f.status == kLimit) {
        // back() is valid here: a run that reached its limit without captures has already returned
        // above.
        const Capture& c = f.captures.back();
        if (c.blank)
            return fail("blank capture",
                        c.name + " (" + std::to_string(c.width) + "x" + std::to_string(c.height) + ") is one colour",
                        "blank");
    }
    // Status 0 is accepted if the script held a quitting action or the log shows the normal end of
    // the program.
    if (f.status == 0 && !f.endsByQuit && f.log.find("Varnel : End of program") == std::string::npos)
        return fail("exit status", "ended with 0 before its frame limit", "early end");
    o.passed = true;
    return o;
}

Launch LaunchOf(const Case& c, const Programs& p, const Limits& limits, const std::string& captureDir) {
    Launch l;
    l.program = p.For(c.program);
    l.args = c.args;
    l.args.push_back("-AUTOKILL_TIME=" + std::to_string(c.frames));
    // The picture is asked for two frames before the limit, so a run of 300 frames captures at
    // 298, while it is still going.
    l.args.push_back("-CAPTURE=" + std::to_string(c.frames - 2));
    l.args.push_back("-CAPTURE_DIR=" + captureDir);
    l.env.push_back({"VARNEL_HOST", c.host});
    if (c.host == "qt") l.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
    l.env.push_back({"VARNEL_CLOCK", "step:40"});
    l.env.push_back({"VARNEL_MSGBOX", c.msgbox});
    // An empty profile leaves the variable unset, which selects the built-in machine.
    if (!c.profile.empty()) l.env.push_back({"VARNEL_MACHINE", p.profiles + "/" + c.profile});
    if (!c.rasterThreads.empty()) l.env.push_back({"VARNEL_RASTER_THREADS", c.rasterThreads});
    l.env.push_back({"VARNEL_WATCHDOG", std::to_string(limits.watchdogSeconds)});
    l.env.push_back({"VARNEL_INPUT", Script(c.actions)});
    return l;
}

std::string CommandLine(const Case& c, const Programs& p, const Limits& limits) {
    // No hyphen in it: the program reads one in an unquoted option as the start of the next option.
    const std::string shots = "/tmp/input_fuzz_" + std::to_string(c.seed);
    Launch l = LaunchOf(c, p, limits, shots);
    std::string s = "mkdir -p " + shots + " && ";
    for (auto& [k, v] : l.env) s += k + "=" + Quote(v) + " ";
    s += Quote(l.program);
    for (auto& a : l.args) s.append(" ").append(Quote(a));
    return s;
}

// The value is in kilobytes; strtoull skips the blanks before the number and stops at the unit.
// The result is 0 when the process is gone or has no such line.
uint64_t ResidentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs the program in `dir` for at most about `seconds` and fills `facts` with how it ended, its
// output and its log. `tick`, if given, is called with the pid about every 50 ms while the child
// runs. After a timeout the exit fields keep their earlier values, and output and log are still
// read.
void RunProcess(const Launch& launch, const std::string& dir, double seconds, bool sanitized, RunFacts* facts,
                const std::function<void(pid_t)>& tick) {
    mkdir(dir.c_str(), 0755);
    const std::string outPath = dir + "/output.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the timeout below kill the program's children along with
        // it.
        setpgid(0, 0);
        // Settings from the caller's shell would make runs differ from machine to machine. They
        // must go before launch.env is applied, or the loop would erase the case's own values.
        for (char** e = environ; e && *e;) {
            std::string name(*e, strcspn(*e, "="));
            if (name.rfind("VARNEL_", 0) == 0 || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
                name == "QT_QPA_PLATFORM") {
                unsetenv(name.c_str());
                e = environ;  // the array changed under us
                continue;
            }
            ++e;
        }
        for (auto& [k, v] : launch.env) setenv(k.c_str(), v.c_str(), 1);
        setenv("VARNEL_DEBUG_LOG", (dir + "/debug.log").c_str(), 1);
        // Sanitizer reports go to the output; a huge allocation is a report rather than the
        // machine's memory; SIGABRT from the watchdog prints where the loop was.
        setenv("ASAN_OPTIONS",
               "detect_leaks=1:handle_abort=1:allocator_may_return_null=0:max_allocation_size_mb=3072:"
               "hard_rss_limit_mb=6144:detect_stack_use_after_return=0",
               0);
        // The final 0 keeps a value already in the environment, so sanitizer options can be set
        // from outside.
        setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
        // What the libraries below Qt keep for the life of the process is no leak of ours.
        setenv("LSAN_OPTIONS", "suppressions=" VARNEL_SOURCE_DIR "/tests/sanitizers/lsan.supp:print_suppressions=0", 0);
        // AddressSanitizer reserves terabytes of address space for its shadow memory, so an 8 GiB
        // limit would stop such a build from starting.
        if (!sanitized) {
            rlimit limit{uint64_t(8) << 30, uint64_t(8) << 30};  // a runaway allocation fails instead
            setrlimit(RLIMIT_AS, &limit);
        }
        // The relative "captures" path from RunCase is resolved from here. _exit leaves the
        // parent's copied stdio buffers unflushed and its exit handlers uncalled; Judge then sees
        // 126, or 127 when execv fails.
        if (chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(launch.program.c_str()));
        for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(launch.program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (tick) tick(pid);
        if (std::chrono::steady_clock::now() > deadline) {
            facts->timedOut = true;
            // The first kill reaches the whole group; the second covers a child that has not yet
            // got to setpgid. The waitpid after them reaps it, so no zombie stays.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!facts->timedOut) {
        facts->exited = WIFEXITED(status);
        facts->status = facts->exited ? WEXITSTATUS(status) : -1;
        facts->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    facts->output = testtext::ReadFile(outPath);
    facts->log = testtext::ReadFile(dir + "/debug.log");
}

Outcome RunCase(const Case& c, const Programs& p, const Limits& limits) {
    auto start = std::chrono::steady_clock::now();
    std::string dir = MakeRunDir(c.seed);
    RunFacts facts;
    // Judge does not see the actions, so whether the script may end the program early is worked
    // out here.
    facts.endsByQuit = std::any_of(c.actions.begin(), c.actions.end(), Quits);
    mkdir((dir + "/captures").c_str(), 0755);
    // Longer runs get more time: with a budget of 60 s and 0.5 s a frame, 300 frames may take 210
    // s.
    RunProcess(LaunchOf(c, p, limits, "captures"), dir, limits.budgetSeconds + limits.secondsPerFrame * c.frames,
               p.sanitized, &facts);
    facts.captures = ReadCaptures(dir + "/captures");
    Outcome o = Judge(facts);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.dir = dir;
    if (o.passed && !limits.keepPassed) {
        // Captures, output and log have been read into memory by now. The emptied `dir` tells
        // callers that nothing is left on disk; a failed run keeps its directory for study.
        RemoveTree(dir);
        o.dir.clear();
    }
    return o;
}

}  // namespace inputfuzz

/*
 * Starts the test application in a child process and turns what it leaves behind into values a
 * test can check. RunTestApp prepares a fresh directory, sets the child's environment and limits
 * between fork and execv, waits with a time limit, and only then reads the log and output into a
 * RunResult. Boxes, Lines and InOrder work on those texts, while ReadBmp and Pixel decode captures
 * from the same directory, which is left in place for them.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testtext::ReadFile;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Returns an empty string when the directory cannot be made; RunTestApp then gives back a result
// with exitCode still -1.
std::string MakeRunDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string base = std::string("shell_e2e_") + (info ? std::string(info->test_suite_name()) + "." + info->name() : "run");
    // Parameterised tests have '/' in their names, which would point mkdtemp at a parent directory
    // that does not exist.
    for (char& c : base)
        if (c == '/') c = '_';
    std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/" + base + ".XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

}  // namespace

RunResult RunTestApp(const RunOptions& options) {
    RunResult result;
    result.dir = MakeRunDir();
    if (result.dir.empty()) return result;
    // Directories come before files and links, which may lie inside them.
    for (const std::string& d : options.dirs) mkdir(result.File(d).c_str(), 0755);
    for (const std::string& f : options.files) WriteFile(result.File(f), "old");
    for (const auto& [name, target] : options.links)
        if (symlink(target.c_str(), result.File(name).c_str()) != 0) ADD_FAILURE() << "cannot link " << name;
    std::string profile;
    if (!options.profile.empty()) profile = std::string(VARNEL_PROFILES) + "/" + options.profile;
    if (!options.profileJson.empty()) {
        profile = result.File("machine.json");
        WriteFile(profile, options.profileJson);
    }

    std::map<std::string, std::string> env = {
        {"VARNEL_HOST", "null"},
        {"VARNEL_DEBUG_LOG", result.File("debug.log")},
        {"VARNEL_CLOCK", "step:16"},
    };
    // The test's values replace the defaults, for instance VARNEL_HOST=qt. A profile is set after
    // them and so wins over a VARNEL_MACHINE given in env.
    for (const auto& [k, v] : options.env) env[k] = v;
    if (!profile.empty()) env["VARNEL_MACHINE"] = profile;

    std::string outPath = result.File("output.txt");
    pid_t pid = fork();
    if (pid == 0) {
        // Drops what the caller's shell may have set, so a run depends only on its options; this
        // must come before the setenv loop.
        for (const char* name : {"VARNEL_MACHINE", "VARNEL_MSGBOX", "VARNEL_INPUT", "VARNEL_CLOCK", "DISPLAY",
                                 "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        if (chdir(result.dir.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit) {
            // A write past the limit fails with EFBIG instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            // Both the limit and the ignored signal survive execv, so they hold for the
            // application.
            struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VARNEL_TESTAPP));
        // The loop variable must be a reference: argv keeps pointers into options.args, and those
        // into a copy would dangle.
        for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VARNEL_TESTAPP, argv.data());
        _exit(127);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            // After the kill a blocking waitpid reaps the child. Status -1 then keeps a timeout
            // from being counted as a crash.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the test application did not end within " << options.timeoutSeconds << " s";
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (status != -1 && WIFSIGNALED(status)) result.crashed = true;
    result.log = ReadFile(result.File("debug.log"));
    result.output = ReadFile(outPath);
    return result;
}

// A text's own final newline is kept: "A\n" is printed as "A\n\n-> ", and the search stops at the
// second newline.
std::vector<std::string> RunResult::Boxes() const {
    // The null host prints each box as: MessageBox "caption": text\n-> ANSWER\n
    std::vector<std::string> boxes;
    const std::string start = "MessageBox \"";
    size_t pos = 0;
    while ((pos = output.find(start, pos)) != std::string::npos) {
        size_t text = output.find("\": ", pos);
        size_t end = output.find("\n-> ", text);
        if (text == std::string::npos || end == std::string::npos) break;
        boxes.push_back(output.substr(text + 3, end - text - 3));
        pos = end;
    }
    return boxes;
}

// A last line without '\n' is returned as it is; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& expected) {
    // Each search starts after the previous match, so a string listed twice must occur twice.
    size_t pos = 0;
    for (const std::string& e : expected) {
        size_t at = log.find(e, pos);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << e << "\"\nin the log:\n" << log;
        pos = at + e.size();
    }
    return ::testing::AssertionSuccess();
}

Bmp ReadBmp(const std::string& path) {
    Bmp bmp;
    std::string data = ReadFile(path);
    // 54 is the 14-byte file header plus the 40-byte info header.
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return bmp;
    bmp.bytes.assign(data.begin(), data.end());
    auto u32 = [&](size_t at) {
        return uint32_t(bmp.bytes[at]) | uint32_t(bmp.bytes[at + 1]) << 8 | uint32_t(bmp.bytes[at + 2]) << 16 |
               uint32_t(bmp.bytes[at + 3]) << 24;
    };
    bmp.fileSize = u32(2);
    bmp.offBits = u32(10);
    bmp.width = u32(18);
    bmp.height = u32(22);
    bmp.bitCount = static_cast<uint16_t>(bmp.bytes[28] | bmp.bytes[29] << 8);
    bmp.imageSize = u32(34);
    bmp.ok = bmp.bitCount == 24 && bmp.bytes.size() == 54 + size_t(bmp.imageSize);
    return bmp;
}

// Rows are stored bottom up, so y = 0 reads the last one. The result is 0xRRGGBB; x and y must lie
// inside a bitmap whose ok is true.
uint32_t Bmp::Pixel(uint32_t x, uint32_t y) const {
    uint32_t stride = (3 * width + 3) & ~3u;
    size_t at = offBits + size_t(height - 1 - y) * stride + 3 * size_t(x);
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16;
}

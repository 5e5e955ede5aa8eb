/*
 * Launches a program in a fresh temporary directory, waits for it with a time limit, and turns its
 * log, output and pictures into values a test can check. RunDemo forks and executes the program,
 * then reads back the files the child wrote. ReadImage decodes a captured picture into plain
 * pixels, and Matches judges two such pictures through Compare, writing PNGs only when they differ
 * too much. Golden supplies the expected picture and, in update mode, must be called with the new
 * picture before Matches so that the comparison sees the refreshed file.
 */
#include "harness.h"

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testtext::ReadFile;

// The directory is named after the running test so that its leftovers can be found; mkdtemp
// replaces the X's to keep runs of one test apart. An empty result means that it could not be
// created.
std::string MakeRunDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string base = "demo_" + (info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("run"));
    // Parameterized tests have slashes in their names, which would otherwise be taken for
    // directories that do not exist.
    for (char& c : base)
        if (c == '/') c = '_';
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

DemoRun RunDemo(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv,
                const std::string& programPath, const std::vector<std::string>& dirs) {
    DemoRun run;
    run.dir = MakeRunDir();
    if (run.dir.empty()) {
        ADD_FAILURE() << "cannot make a run directory";
        return run;
    }
    for (const std::string& d : dirs) mkdir((run.dir + "/" + d).c_str(), 0755);

    std::map<std::string, std::string> env = {{"VARNEL_HOST", "null"},
                                              {"VARNEL_CLOCK", "step:40"},
                                              {"VARNEL_MSGBOX", "ok"},
                                              {"VARNEL_DEBUG_LOG", run.dir + "/debug.log"}};
    // The caller's entries go in before the profile lookup below, so a VARNEL_MACHINE given there
    // is resolved too.
    for (const auto& [k, v] : extraEnv) env[k] = v;
    if (auto it = env.find("VARNEL_MACHINE"); it != env.end() && it->second.find('/') == std::string::npos)
        it->second = std::string(VARNEL_PROFILES) + "/" + it->second;

    const std::string program = programPath.empty() ? std::string(VARNEL_ENVMAP) : programPath;
    const std::string outputPath = run.dir + "/output.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        // The child changes directory first, so a relative program path or file argument is
        // resolved against the run directory. It leaves through _exit, which skips the exit
        // handlers and stdio buffers inherited from the test process.
        if (chdir(run.dir.c_str()) != 0) _exit(126);
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Both streams share one descriptor and thus one file offset, so neither overwrites
            // the other's text.
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    int status = 0;
    const int timeoutSeconds = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        // WNOHANG makes this a poll, which lets the loop watch the deadline as well.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waits for the killed child so that no zombie stays behind; -1 then marks the timeout
            // for the check after the loop.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the run did not end within " << timeoutSeconds << " s";
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.log = ReadFile(run.dir + "/debug.log");
    run.output = ReadFile(outputPath);
    return run;
}

Image ReadImage(const std::string& path) {
    Image image;
    QImage q;
    if (!q.load(QString::fromStdString(path))) return image;
    // One fixed 32-bit layout lets the rows be read as uint32_t whatever the file's format; the
    // mask below drops the alpha byte, which would otherwise count in direct pixel comparisons.
    q = q.convertToFormat(QImage::Format_RGB32);
    image.width = q.width();
    image.height = q.height();
    image.pixels.resize(size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(q.constScanLine(y));
        for (int x = 0; x < image.width; ++x) image.pixels[size_t(y) * image.width + x] = row[x] & 0xFFFFFF;
    }
    return image;
}

bool WritePng(const Image& image, const std::string& path) {
    QImage q(image.width, image.height, QImage::Format_RGB32);
    for (int y = 0; y < image.height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(q.scanLine(y));
        for (int x = 0; x < image.width; ++x) row[x] = 0xFF000000u | image.At(x, y);
    }
    return q.save(QString::fromStdString(path), "PNG");
}

Difference Compare(const Image& a, const Image& b, int threshold) {
    Difference d;
    // Pictures that cannot be compared, two empty ones included, get the largest possible
    // differences, so ordinary limits reject them.
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) {
        d.mean = 255;
        d.largest = 255;
        d.shareOver = 1;
        return d;
    }
    uint64_t sum = 0, over = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int worst = 0;
        // Takes blue, green and red in turn. With threshold 8, pixels 0x102030 and 0x10202A differ
        // by 6, 0 and 0: the sum grows by 6, worst is 6 and the pixel is not counted as over.
        for (int shift = 0; shift < 24; shift += 8) {
            const int diff = std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF));
            sum += diff;
            worst = std::max(worst, diff);
        }
        d.largest = std::max(d.largest, worst);
        over += worst > threshold;
    }
    d.mean = double(sum) / (3.0 * a.pixels.size());
    d.shareOver = double(over) / a.pixels.size();
    return d;
}

::testing::AssertionResult Matches(const Image& actual, const Image& expected, double maxMean, double maxShareOver,
                                   int threshold, const std::string& saveAs) {
    if (!actual.ok()) return ::testing::AssertionFailure() << "no picture to compare";
    const Difference d = Compare(actual, expected, threshold);
    // Both limits must hold: the mean catches a slight shift of the whole picture, the share a
    // small area that is badly off.
    if (d.mean <= maxMean && d.shareOver <= maxShareOver) return ::testing::AssertionSuccess();
    WritePng(actual, saveAs + ".actual.png");
    if (expected.ok()) WritePng(expected, saveAs + ".expected.png");
    return ::testing::AssertionFailure() << actual.width << "x" << actual.height << " against " << expected.width
                                         << "x" << expected.height << ": mean difference " << d.mean << " (at most "
                                         << maxMean << "), " << d.shareOver * 100 << "% of pixels off by more than "
                                         << threshold << " (at most " << maxShareOver * 100 << "%), largest "
                                         << d.largest << "; see " << saveAs << ".actual.png and .expected.png";
}

Image Golden(const std::string& name, const Image& actual) {
    const std::string path = std::string(VARNEL_DEMO_GOLDEN) + "/" + name + ".png";
    const char* update = std::getenv("VARNEL_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0 && actual.ok()) {
        const Image old = ReadImage(path);
        // An identical golden is left untouched. A change of size also counts as a difference,
        // since Compare then reports 255 as the largest.
        if (!old.ok() || Compare(old, actual, 0).largest != 0) WritePng(actual, path);
    }
    return ReadImage(path);
}

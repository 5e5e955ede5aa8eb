/*
 * Measures CPU time, compares and saves ARGB pictures, and runs a single measurement in a fresh
 * process. RunChild executes the program again with a temporary file's path as the last argument,
 * reads two figures through a pipe and, when asked, loads the picture the child left in that file.
 * CountDiffering can then compare such a picture with another, and SameFrame turns its count, -1
 * included, into a yes or no.
 */
#include "bench.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Only the low 24 bits are compared, so alpha never matters, and the break keeps a pixel from
// counting twice. Channel values 100 and 124 still match; 100 and 125 differ.
int CountDiffering(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((a[i] >> shift) & 255) - static_cast<int>((b[i] >> shift) & 255);
            if (d > kTolerance || d < -kTolerance) {
                ++n;
                break;
            }
        }
    }
    return n;
}

// At 640x480 the limit is 307.2, so 307 passes and 308 fails; -1 fails the first test.
bool SameFrame(int differ, uint32_t width, uint32_t height) {
    return differ >= 0 && differ <= kMaxDiffering * width * height;
}

void WriteBmp(const std::string& path, const std::vector<uint32_t>& px, uint32_t width, uint32_t height) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16.
    const uint32_t rowBytes = (width * 3 + 3) & ~3u;
    std::vector<uint8_t> f(54 + size_t{rowBytes} * height, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B', f[1] = 'M';
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    f[26] = 1, f[28] = 24;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = px[size_t{y} * width + x];
            // A positive height in the header means bottom row first, so row 0 goes to the end of
            // the file.
            uint8_t* p = &f[54 + size_t{rowBytes} * (height - 1 - y) + 3 * x];
            p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

bool ParseSize(const char* s, uint32_t* width, uint32_t* height) {
    return std::sscanf(s, "%ux%u", width, height) == 2 && *width && *height;
}

Rate RunChild(const char* name, const std::vector<std::string>& args, uint32_t width, uint32_t height,
              std::vector<uint32_t>* picture) {
    char path[] = "/tmp/bench_child_XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return {};
    close(file);
    Rate rate;
    int fds[2];
    if (pipe(fds) != 0) {
        unlink(path);
        return {};
    }
    std::vector<const char*> argv = {name, "--gl-child"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(path);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The program itself, by /proc, so that no shell and no search path is involved.
        execv("/proc/self/exe", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // The parent's copy of the write end has to go, or read would never see the end of the output.
    close(fds[1]);
    std::string out;
    if (pid > 0) {
        char buf[256];
        // Draining the pipe before waitpid keeps a child that fills it from blocking for ever.
        for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
              std::sscanf(out.c_str(), "%lf %lf", &rate.fps, &rate.cpuMs) == 2)) {
            rate = {};
        }
    }
    close(fds[0]);
    if (picture && rate.fps > 0) {
        picture->assign(size_t{width} * height, 0);
        FILE* f = std::fopen(path, "rb");
        // A missing or short file leaves the picture empty, which CountDiffering reports as -1.
        if (!f || std::fread(picture->data(), 4, picture->size(), f) != picture->size()) picture->clear();
        if (f) std::fclose(f);
    }
    unlink(path);
    return rate;
}

}  // namespace bench

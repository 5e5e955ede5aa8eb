// Runs envmap in child processes and times them (wall clock and the child's CPU time).
#include "demo_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace frame {

namespace {

// Times envmap from outside and turns pairs of process runs into a cost per frame. RunDemo writes
// a temporary machine profile, then starts a short and a long run through RunOnce up to three
// times; each child gets the profile's path through its environment. RunOnce forks, waits for the
// child and fills a Run whose ok flag decides whether its times count. One failed run ends the
// measurement and leaves a zero rate.
struct Run {
    bool ok = false;
    double wallMs = 0, cpuMs = 0;
};

// envmap in full screen for `frames` frames after the first; stdout and stderr go nowhere.
Run RunOnce(const std::string& envmap, const std::string& profile, int threads, uint32_t w, uint32_t h, int bpp,
            int frames) {
    const std::string args[] = {"-FULLSCREEN", "-WIDTH=" + std::to_string(w), "-HEIGHT=" + std::to_string(h),
                                "-BPP=" + std::to_string(bpp), "-AUTOKILL_TIME=" + std::to_string(frames)};
    const std::string threadCount = std::to_string(threads);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        if (FILE* null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), STDOUT_FILENO);
            dup2(fileno(null), STDERR_FILENO);
        }
        // Set after the fork, so these values reach envmap alone and the benchmark's own
        // environment stays as it was.
        setenv("VARNEL_HOST", "null", 1);
        setenv("VARNEL_MACHINE", profile.c_str(), 1);
        setenv("VARNEL_RASTER_THREADS", threadCount.c_str(), 1);
        setenv("VARNEL_DEBUG_LOG", "/dev/null", 1);
        setenv("VARNEL_MSGBOX", "ok", 1);
        unsetenv("VARNEL_CLOCK");
        unsetenv("VARNEL_INPUT");
        execl(envmap.c_str(), "envmap", args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(),
              args[4].c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 is not 43, so the run counts as failed.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    Run r;
    r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.cpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3);
    // A run ended by its frame limit reports 555, of which the exit status keeps 43.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 43;
    return r;
}

}  // namespace

std::string DefaultEnvmapPath() {
    char self[4096];
    // readlink writes no terminator, so the string below is built from the length n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "envmap";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));  // .../bench/frame
    return path + "/../../demo/envmap";
}

Rate RunDemo(const std::string& envmap, int threads, uint32_t width, uint32_t height, int bpp, double seconds,
             double fpsHint) {
    // A machine whose desktop holds every mode measured.
    char profile[] = "/tmp/frame_bench_machine_XXXXXX";
    const int fd = mkstemp(profile);
    if (fd < 0) return {};
    const char json[] = "{ \"name\": \"frame_bench\", \"desktop\": { \"width\": 1600, \"height\": 1200, \"bpp\": 32 } }\n";
    const bool written = write(fd, json, sizeof(json) - 1) == static_cast<ssize_t>(sizeof(json) - 1);
    close(fd);
    Rate rate;
    if (written) {
        const int shortRun = 10;
        // At 3 seconds and a hint of 200 fps the long run draws 600 frames more, 610 against 10. A
        // zero hint counts as 1 fps and ends at the floor of 40.
        const int extra = static_cast<int>(std::clamp(seconds * std::max(fpsHint, 1.0), 40.0, 5000.0));
        std::vector<double> wall, cpu;
        for (int pair = 0; pair < 3; ++pair) {
            const Run a = RunOnce(envmap, profile, threads, width, height, bpp, shortRun);
            const Run b = RunOnce(envmap, profile, threads, width, height, bpp, shortRun + extra);
            if (!a.ok || !b.ok) break;
            wall.push_back((b.wallMs - a.wallMs) / extra);
            cpu.push_back((b.cpuMs - a.cpuMs) / extra);
        }
        if (wall.size() == 3) {
            // The two lists are sorted separately, so the middle wall time and the middle CPU time
            // may come from different pairs.
            std::sort(wall.begin(), wall.end());
            std::sort(cpu.begin(), cpu.end());
            if (wall[1] > 0) rate = Rate{1000.0 / wall[1], cpu[1]};
        }
    }
    unlink(profile);
    return rate;
}

}  // namespace frame

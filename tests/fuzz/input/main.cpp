// The scripted-input fuzzer: seeded random user actions (keys, items of the live menus, resizes from
// 1x1 to far beyond the desktop, minimise and restore, activation changes, Alt+Enter storms, device
// switches, clicks) against envmap and the shell's test application, on the null and Qt hosts and
// the test machines. Each run must end by its frame limit or by the script's quit, with no
// sanitizer report, no hang, no error that ended it, nothing left behind and a last capture that is
// not blank. A failing seed is cut down to the shortest script that still fails the same way and
// printed as a command line.
//
//   input_fuzz --seeds 1-20 [--host null|qt] [--program envmap|testapp]   the given seeds
//   input_fuzz --seconds 3600 [--first-seed N]                            new seeds for that long
//   input_fuzz --soak [--frames 10000] [--every 50]                       memory and handles over a long run
//
// Other options: --frames MIN-MAX (frame limits drawn), --profile NAME (one machine; "default" for
// the built-in one), --no-reduce, --max-reduce-runs N, --max-reduce-seconds S, --keep (keep every run's directory),
// --watchdog S, --budget S, --print (print the command line of each seed and run nothing),
// --envmap PATH and --testapp PATH (copies of the programs, of the same kind of build).
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "case.h"
#include "common/text.h"
#include "reduce.h"
#include "run.h"

using namespace inputfuzz;

namespace {

struct Options {
    uint64_t firstSeed = 1, lastSeed = 0;  // lastSeed 0: by time
    double seconds = 0;
    bool soak = false, reduce = true, print = false;
    int maxReduceRuns = 150;
    double maxReduceSeconds = 1800;
    int soakFrames = 10000, soakEvery = 50;
    Choices choices;
    Limits limits;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "input_fuzz: %s\n"
                 "usage: input_fuzz (--seeds A-B | --seed N | --seconds S [--first-seed N] | --soak)\n"
                 "                  [--host null|qt] [--program envmap|testapp] [--profile NAME|default]\n"
                 "                  [--frames MIN-MAX] [--no-reduce] [--max-reduce-runs N] [--max-reduce-seconds S] [--keep]\n"
                 "                  [--watchdog S] [--budget S] [--print] [--every N] [--envmap PATH] [--testapp PATH]\n",
                 why);
    std::exit(2);
}

bool ReadRange(const std::string& text, uint64_t* a, uint64_t* b) {
    char* end = nullptr;
    *a = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    if (*end == '\0') return *b = *a, true;
    if (*end != '-') return false;
    const char* second = end + 1;
    *b = std::strtoull(second, &end, 10);
    return end != second && *end == '\0' && *b >= *a;
}

Options Parse(int argc, char** argv, Programs& programs) {
    Options o;
    o.choices.profiles = DefaultProfiles();
    if (programs.sanitized) {
        o.limits.watchdogSeconds = 90;
        o.limits.budgetSeconds = 240;
        o.limits.secondsPerFrame = 3;
    } else {
        o.limits.watchdogSeconds = 30;
        o.limits.budgetSeconds = 60;
        o.limits.secondsPerFrame = 0.5;
    }
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        uint64_t x = 0, y = 0;
        if (a == "--seeds" || a == "--seed") {
            if (!ReadRange(value(), &x, &y)) Usage("bad seed range");
            o.firstSeed = x, o.lastSeed = y, chosen = true;
        } else if (a == "--seconds") {
            o.seconds = std::atof(value().c_str());
            chosen = true;
        } else if (a == "--first-seed") {
            if (!ReadRange(value(), &x, &y)) Usage("bad seed");
            o.firstSeed = x;
        } else if (a == "--soak") {
            o.soak = chosen = true;
        } else if (a == "--host") {
            o.choices.hosts = {value()};
        } else if (a == "--program") {
            o.choices.programs = {value()};
        } else if (a == "--profile") {
            std::string p = value();
            o.choices.profiles = {p == "default" ? "" : p};
        } else if (a == "--frames") {
            if (o.soak) {
                o.soakFrames = std::atoi(value().c_str());
                continue;
            }
            if (!ReadRange(value(), &x, &y) || x < 30) Usage("bad frame range (at least 30)");
            o.choices.minFrames = int(x), o.choices.maxFrames = int(y);
        } else if (a == "--every") {
            o.soakEvery = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--no-reduce") {
            o.reduce = false;
        } else if (a == "--max-reduce-runs") {
            o.maxReduceRuns = std::atoi(value().c_str());
        } else if (a == "--max-reduce-seconds") {
            o.maxReduceSeconds = std::atof(value().c_str());
        } else if (a == "--keep") {
            o.limits.keepPassed = true;
        } else if (a == "--watchdog") {
            o.limits.watchdogSeconds = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--budget") {
            o.limits.budgetSeconds = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--print") {
            o.print = true;
        } else if (a == "--envmap") {
            programs.envmap = value();
        } else if (a == "--testapp") {
            programs.testapp = value();
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }
    if (!chosen) Usage("say which seeds, for how long, or --soak");
    for (auto& h : o.choices.hosts)
        if (h != "null" && h != "qt") Usage("the hosts are null and qt");
    for (auto& p : o.choices.programs)
        if (p != "envmap" && p != "testapp") Usage("the programs are envmap and testapp");
    return o;
}

std::string Describe(const Case& c) {
    std::string s = c.host + " " + c.program + " " + (c.profile.empty() ? "default" : c.profile) + ", " +
                    std::to_string(c.frames) + " frames, " + std::to_string(c.actions.size()) + " actions";
    for (const std::string& a : c.args) s += " " + a;
    return s;
}

// Runs one seed; true when it passed. A failure is reduced and printed.
bool RunSeed(uint64_t seed, const Options& o, const Programs& p) {
    Case c = Generate(seed, o.choices);
    if (o.print) {
        std::printf("seed %llu: %s\n  %s\n", static_cast<unsigned long long>(seed), Describe(c).c_str(),
                    CommandLine(c, p, o.limits).c_str());
        return true;
    }
    Outcome out = RunCase(c, p, o.limits);
    std::printf("seed %llu: %s: %s (%.1f s)\n", static_cast<unsigned long long>(seed), Describe(c).c_str(),
                out.passed ? "passed" : out.kind.c_str(), out.seconds);
    std::fflush(stdout);
    if (out.passed) return true;
    std::printf("  FAILED: %s\n  run directory: %s\n  command: %s\n", out.detail.c_str(), out.dir.c_str(),
                CommandLine(c, p, o.limits).c_str());
    std::fflush(stdout);
    if (!o.reduce) return false;
    auto progress = [](const std::string& line) {
        std::printf("  reducing: %s\n", line.c_str());
        std::fflush(stdout);
    };
    Reduced r = Reduce(c, out, [&](const Case& k) { return RunCase(k, p, o.limits); }, o.maxReduceRuns, o.maxReduceSeconds,
                       progress);
    std::printf("  REDUCED seed %llu (%s) from %zu to %zu actions in %d runs%s: %s\n  run directory: %s\n"
                "  command: %s\n",
                static_cast<unsigned long long>(seed), out.signature.c_str(), c.actions.size(),
                r.shortest.actions.size(), r.runs, r.exhausted ? " (run limit reached)" : "", r.outcome.detail.c_str(),
                r.outcome.dir.c_str(), CommandLine(r.shortest, p, o.limits).c_str());
    std::fflush(stdout);
    return false;
}

int Fuzz(const Options& o, const Programs& p) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    uint64_t seed = o.firstSeed;
    int runs = 0, failures = 0;
    std::vector<uint64_t> failed;
    for (;; ++seed) {
        if (o.lastSeed != 0 ? seed > o.lastSeed : elapsed() >= o.seconds) break;
        ++runs;
        if (!RunSeed(seed, o, p)) {
            ++failures;
            failed.push_back(seed);
        }
    }
    std::printf("input_fuzz: %d runs (seeds %llu to %llu) in %.0f s, %d failed", runs,
                static_cast<unsigned long long>(o.firstSeed), static_cast<unsigned long long>(seed - 1), elapsed(),
                failures);
    for (size_t i = 0; i < failed.size(); ++i)
        std::printf("%s%llu", i ? ", " : ": seeds ", static_cast<unsigned long long>(failed[i]));
    std::printf("\n");
    return failures == 0 ? 0 : 1;
}

// -- Soak --

// Every one of these re-creates the device: the Z-buffer off and on, full screen and back, two
// window sizes, two devices.
const std::vector<std::string> kSoakCycle = {"key F5",          "key F5",          "key Alt+Return",
                                             "key Alt+Return",  "resize 320x240",  "resize 640x480",
                                             "menu Devices/RGB Emulation", "menu Devices/Direct3D HAL"};

int Soak(const Options& o, const Programs& p) {
    int failures = 0;
    for (const std::string& host : o.choices.hosts)
        for (const std::string& program : o.choices.programs) {
            Case c;
            c.seed = 0;
            c.program = program;
            c.host = host;
            c.profile = o.choices.profiles.size() == 1 ? o.choices.profiles[0] : "";
            c.msgbox = "ok";
            c.frames = o.soakFrames;
            if (program == "testapp") c.args = {"TRACE", "LEAKCHECK"};
            for (int f = o.soakEvery, i = 0; f < o.soakFrames - 10; f += o.soakEvery, ++i)
                c.actions.push_back({uint64_t(f), kSoakCycle[size_t(i) % kSoakCycle.size()]});
            const int expected = 1 + int(c.actions.size());

            std::string dir = "/tmp/input_fuzz-soak-" + std::to_string(getpid()) + "-" + host + "-" + program;
            RemoveTree(dir);
            mkdir(dir.c_str(), 0755);
            mkdir((dir + "/captures").c_str(), 0755);
            struct Sample {
                double seconds;
                int setUps;
                uint64_t rss;
            };
            std::vector<Sample> samples;
            auto start = std::chrono::steady_clock::now();
            auto last = start - std::chrono::seconds(10);
            auto tick = [&](pid_t pid) {
                auto now = std::chrono::steady_clock::now();
                if (now - last < std::chrono::milliseconds(500)) return;
                last = now;
                uint64_t rss = ResidentKilobytes(pid);
                int setUps = testtext::Count(testtext::ReadFile(dir + "/debug.log"), "** Varnel Initialising D3D **");
                if (rss) samples.push_back({std::chrono::duration<double>(now - start).count(), setUps, rss});
            };
            RunFacts facts;
            Limits limits = o.limits;
            RunProcess(LaunchOf(c, p, limits, "captures"), dir, limits.budgetSeconds + limits.secondsPerFrame * c.frames,
                       p.sanitized, &facts, tick);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            facts.captures = ReadCaptures(dir + "/captures");
            Outcome out = Judge(facts);
            int setUps = testtext::Count(facts.log, "** Varnel Initialising D3D **");

            std::printf("soak: %s host, %s, %d frames, a re-creation every %d frames: %d set-ups of %d, %.0f s\n",
                        host.c_str(), program.c_str(), c.frames, o.soakEvery, setUps, expected, seconds);
            std::printf("  %8s %8s %10s\n", "seconds", "set-ups", "RSS kB");
            // About twenty rows, and always the last.
            size_t step = std::max<size_t>(1, (samples.size() + 19) / 20);
            for (size_t i = 0; i < samples.size(); ++i)
                if (i % step == 0 || i + 1 == samples.size())
                    std::printf("  %8.1f %8d %10llu\n", samples[i].seconds, samples[i].setUps,
                                static_cast<unsigned long long>(samples[i].rss));
            // Warm-up: the first tenth of the set-ups. After it resident memory must stay flat: the
            // second half of the run never goes higher than the first half did, give or take the
            // allocator's noise.
            std::vector<uint64_t> after;
            for (const Sample& s : samples)
                if (s.setUps >= expected / 10) after.push_back(s.rss);
            const auto middle = after.begin() + long(after.size() / 2);
            const uint64_t firstHalf = middle == after.begin() ? 0 : *std::max_element(after.begin(), middle);
            const uint64_t secondHalf = middle == after.end() ? 0 : *std::max_element(middle, after.end());
            const uint64_t allowed = 1024;  // kB
            bool flat = after.size() >= 4 && secondHalf <= firstHalf + allowed;
            std::printf("  RSS after warm-up: highest %llu kB in the first half, %llu kB in the second: %s\n",
                        static_cast<unsigned long long>(firstHalf), static_cast<unsigned long long>(secondHalf),
                        flat ? "flat" : "GROWS");
            bool leakChecked = program != "testapp" || facts.log.find("TestApp : nothing left behind") != std::string::npos;
            if (program == "testapp")
                std::printf("  leak check: %s\n", leakChecked ? "every count back to its start" : "FAILED");
            std::printf("  end: %s%s%s\n", out.passed ? "as it should" : out.kind.c_str(), out.passed ? "" : ": ",
                        out.passed ? "" : out.detail.c_str());
            bool ok = out.passed && setUps == expected && flat && leakChecked;
            if (!ok) {
                ++failures;
                std::printf("  FAILED; run directory: %s\n", dir.c_str());
            } else {
                RemoveTree(dir);
            }
            std::fflush(stdout);
        }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Programs programs;
    programs.envmap = VARNEL_ENVMAP;
    programs.testapp = VARNEL_TESTAPP;
    programs.profiles = VARNEL_PROFILES;
#ifdef VARNEL_SANITIZED
    programs.sanitized = true;
#endif
    Options o = Parse(argc, argv, programs);
    return o.soak ? Soak(o, programs) : Fuzz(o, programs);
}

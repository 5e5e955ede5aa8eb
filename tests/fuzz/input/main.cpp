// The scripted-input fuzzer: seeded random user actions (keys, items of the live menus, resizes from
// 1x1 to far beyond the desktop, minimise and restore, activation changes, Alt+Enter storms, device
// switches, clicks) against envmap and the shell's test application, on the null and Qt hosts and
// the test machines. Each run must end by its frame limit or by the script's quit, with no
// sanitizer report, no hang, no error that ended it, nothing left behind and a last capture that is
// not blank. A failing seed is cut down to the shortest script that still fails the same way and
// printed as a command line.
//
//   input_fuzz --seeds 1-20,31 [--host null|qt] [--program envmap|testapp]   the given seeds
//   input_fuzz --seconds 3600 [--first-seed N]                            new seeds for that long
//   input_fuzz --soak [--frames 10000] [--every 50]                       memory and handles over a long run
//
// Other options: --frames MIN-MAX (frame limits drawn), --profile NAME (one machine; "default" for
// the built-in one), --no-reduce, --max-reduce-runs N, --max-reduce-seconds S, --keep (keep every run's directory),
// --watchdog S, --budget S, --print (print the command line of each seed and run nothing),
// --envmap PATH and --testapp PATH (copies of the programs, of the same kind of build).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "case.h"
#include "reduce.h"
#include "run.h"
#include "soak.h"

using namespace inputfuzz;

namespace {

struct Options {
    std::vector<uint64_t> seeds;  // given seeds; empty: new seeds from firstSeed for `seconds`
    uint64_t firstSeed = 1;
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
                 "usage: input_fuzz (--seeds A-B,C,... | --seconds S [--first-seed N] | --soak)\n"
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
            // A list of seeds and ranges: 1-4,7,9-12.
            std::string list = value();
            for (size_t start = 0; start <= list.size();) {
                size_t comma = std::min(list.find(',', start), list.size());
                if (!ReadRange(list.substr(start, comma - start), &x, &y) || y - x > 10000000) Usage("bad seed list");
                for (uint64_t seed = x; seed <= y; ++seed) o.seeds.push_back(seed);
                start = comma + 1;
            }
            chosen = true;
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
    std::vector<uint64_t> ran, failed;
    for (uint64_t next = o.firstSeed;; ++next) {
        const size_t i = ran.size();
        if (o.seeds.empty() ? elapsed() >= o.seconds : i >= o.seeds.size()) break;
        const uint64_t seed = o.seeds.empty() ? next : o.seeds[i];
        ran.push_back(seed);
        if (!RunSeed(seed, o, p)) failed.push_back(seed);
    }
    std::printf("input_fuzz: %zu runs", ran.size());
    if (!ran.empty())
        std::printf(" (seeds %llu to %llu)", static_cast<unsigned long long>(ran.front()),
                    static_cast<unsigned long long>(ran.back()));
    std::printf(" in %.0f s, %zu failed", elapsed(), failed.size());
    for (size_t i = 0; i < failed.size(); ++i)
        std::printf("%s%llu", i ? ", " : ": seeds ", static_cast<unsigned long long>(failed[i]));
    std::printf("\n");
    return failed.empty() ? 0 : 1;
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
    if (!o.soak) return Fuzz(o, programs);
    SoakSettings soak;
    soak.hosts = o.choices.hosts;
    soak.programs = o.choices.programs;
    soak.profile = o.choices.profiles.size() == 1 ? o.choices.profiles[0] : "";
    soak.frames = o.soakFrames;
    soak.every = o.soakEvery;
    soak.limits = o.limits;
    return Soak(soak, programs) ? 0 : 1;
}

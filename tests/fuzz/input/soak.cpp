/*
 * Runs one long scripted case for each pair of host and program and decides whether it held up.
 * SoakCase writes the script; SoakOne runs it in a directory of its own and, meanwhile, pairs the
 * process's resident memory with the number of set-ups its debug log shows so far. Once the
 * process has ended, the verdict of Judge, the final set-up count, IsFlat on the samples and the
 * leak-check line are combined into one result per pair.
 */
#include "soak.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/text.h"

namespace inputfuzz {

namespace {

// Counted in the debug log to tell how many set-ups were made, so it must match the logged line to
// the letter.
const char kSetUpBanner[] = "** Varnel Initialising D3D **";

// Each of these re-creates the device: the Z-buffer off and on, full screen and back, two window
// sizes, two devices.
const std::vector<std::string> kCycle = {"key F5",         "key F5",         "key Alt+Return",
                                         "key Alt+Return", "resize 320x240", "resize 640x480",
                                         "menu Devices/RGB Emulation", "menu Devices/Direct3D HAL"};

Case SoakCase(const SoakSettings& settings, const std::string& host, const std::string& program) {
    Case c;
    c.program = program;
    c.host = host;
    c.profile = settings.profile;
    c.msgbox = "ok";
    c.frames = settings.frames;
    if (program == "testapp") c.args = {"TRACE", "LEAKCHECK"};
    // The last ten frames get no action. With 10000 frames and a step of 50 the actions fall on
    // frames 50 to 9950, 199 of them. The step must be above zero, or the loop never advances.
    for (int f = settings.every, i = 0; f < settings.frames - 10; f += settings.every, ++i)
        c.actions.push_back({uint64_t(f), kCycle[size_t(i) % kCycle.size()]});
    return c;
}

// The lines of the test application's leak check: the counts at start and at the end.
void PrintLeakCheck(const std::string& log) {
    size_t pos = 0;
    // Without a final newline `end` is npos: the line is then the rest of the log, and the next
    // find ends the loop.
    while ((pos = log.find("TestApp : ", pos)) != std::string::npos) {
        size_t end = log.find('\n', pos);
        std::string line = log.substr(pos, end - pos);
        if (line.find("counts") != std::string::npos || line.find("left behind") != std::string::npos)
            std::printf("  %s\n", line.c_str() + 10);
        pos = end;
    }
}

bool SoakOne(const SoakSettings& settings, const Programs& programs, const std::string& host, const std::string& program) {
    const Case c = SoakCase(settings, host, program);
    // The set-up at start, then one per action: 200 for the default settings.
    const int expected = 1 + int(c.actions.size());
    // No hyphen in it: the program reads one in an unquoted option as the start of the next option.
    const std::string dir = "/tmp/input_fuzz_soak_" + std::to_string(getpid()) + "_" + host + "_" + program;
    RemoveTree(dir);
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/captures").c_str(), 0755);

    std::vector<Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    // Ten seconds back, so that the first poll already takes a sample.
    auto last = start - std::chrono::seconds(10);
    auto sample = [&](pid_t pid) {
        const auto now = std::chrono::steady_clock::now();
        // Each sample reads the whole log again, so polls closer than half a second apart are
        // skipped.
        if (now - last < std::chrono::milliseconds(500)) return;
        last = now;
        uint64_t rss = ResidentKilobytes(pid);
        int setUps = testtext::Count(testtext::ReadFile(dir + "/debug.log"), kSetUpBanner);
        // A reading of 0 means the memory could not be read; kept, it would count as a real sample
        // in IsFlat.
        if (rss) samples.push_back({std::chrono::duration<double>(now - start).count(), setUps, rss});
    };
    RunFacts facts;
    RunProcess(LaunchOf(c, programs, settings.limits, "captures"), dir,
               settings.limits.budgetSeconds + settings.limits.secondsPerFrame * c.frames, programs.sanitized, &facts,
               sample);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    facts.captures = ReadCaptures(dir + "/captures");
    const Outcome out = Judge(facts);
    const int setUps = testtext::Count(facts.log, kSetUpBanner);

    std::printf("soak: %s host, %s, %d frames, a re-creation every %d frames: %d set-ups of %d, %.0f s\n",
                host.c_str(), program.c_str(), c.frames, settings.every, setUps, expected, seconds);
    std::printf("  %8s %8s %10s\n", "seconds", "set-ups", "RSS kB");
    // Rounded up: 45 samples give a step of 3.
    const size_t step = std::max<size_t>(1, (samples.size() + 19) / 20);  // about twenty rows, and the last
    for (size_t i = 0; i < samples.size(); ++i)
        if (i % step == 0 || i + 1 == samples.size())
            std::printf("  %8.1f %8d %10llu\n", samples[i].seconds, samples[i].setUps,
                        static_cast<unsigned long long>(samples[i].rss));
    uint64_t firstHalf = 0, secondHalf = 0;
    const bool flat = IsFlat(samples, expected, 1024, &firstHalf, &secondHalf);
    std::printf("  RSS after warm-up: highest %llu kB in the first half, %llu kB in the second: %s\n",
                static_cast<unsigned long long>(firstHalf), static_cast<unsigned long long>(secondHalf),
                flat ? "flat" : "GROWS");
    const bool leakChecked =
        program != "testapp" || facts.log.find("TestApp : nothing left behind") != std::string::npos;
    if (program == "testapp") PrintLeakCheck(facts.log);
    std::printf("  end: %s%s%s\n", out.passed ? "as it should" : out.kind.c_str(), out.passed ? "" : ": ",
                out.passed ? "" : out.detail.c_str());
    const bool ok = out.passed && setUps == expected && flat && leakChecked;
    if (ok)
        RemoveTree(dir);
    else
        std::printf("  FAILED; run directory: %s\n", dir.c_str());
    std::fflush(stdout);
    return ok;
}

}  // namespace

bool IsFlat(const std::vector<Sample>& samples, int expected, uint64_t allowed, uint64_t* firstHalf,
            uint64_t* secondHalf) {
    // Samples from the warm-up are dropped: with 200 expected set-ups, those with fewer than 20.
    // Below 10 expected the division gives 0 and every sample stays.
    std::vector<uint64_t> after;
    for (const Sample& s : samples)
        if (s.setUps >= expected / 10) after.push_back(s.rss);
    // An odd sample goes to the second half: 7 split into 3 and 4. An empty half yields 0 instead
    // of reading past the end.
    const auto middle = after.begin() + long(after.size() / 2);
    *firstHalf = middle == after.begin() ? 0 : *std::max_element(after.begin(), middle);
    *secondHalf = middle == after.end() ? 0 : *std::max_element(middle, after.end());
    // Fewer than four samples prove nothing and count as a failure.
    return after.size() >= 4 && *secondHalf <= *firstHalf + allowed;
}

bool Soak(const SoakSettings& settings, const Programs& programs) {
    bool ok = true;
    // SoakOne stands left of the &&, so the remaining pairs still run after a failure.
    for (const std::string& host : settings.hosts)
        for (const std::string& program : settings.programs) ok = SoakOne(settings, programs, host, program) && ok;
    return ok;
}

}  // namespace inputfuzz

// How many threads the fast rasterizer renders with: what the device asks for, or what
// VARNEL_RASTER_THREADS says, within what a machine can usefully run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "raster/raster.h"

namespace varnel::raster {

int RenderingThreads(int asked) {
    int threads = asked;
    if (const char* v = std::getenv("VARNEL_RASTER_THREADS"); v && *v) {
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(v, &end, 10);
        if (end == v || *end != '\0' || n < 0) {
            std::fprintf(stderr, "varnel: VARNEL_RASTER_THREADS=%s is not a thread count: ignored\n", v);
        } else if (errno == ERANGE || n > kMaxRenderingThreads) {
            std::fprintf(stderr, "varnel: VARNEL_RASTER_THREADS=%s is more than %d: using %d\n", v,
                         kMaxRenderingThreads, kMaxRenderingThreads);
            threads = kMaxRenderingThreads;
        } else {
            threads = static_cast<int>(n);
        }
    }
    if (threads < 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads < 1) threads = 1;
    if (threads > kMaxRenderingThreads) threads = kMaxRenderingThreads;
    return threads;
}

}  // namespace varnel::raster

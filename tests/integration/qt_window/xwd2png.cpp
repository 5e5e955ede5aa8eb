// Converts an X window dump to PNG, for people to look at the screenshots the window tests take.
// Usage: xwd2png SHOT.xwd SHOT.png
#include <cstdio>

#include "common/xwd_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xwd2png SHOT.xwd SHOT.png\n");
        return 2;
    }
    std::string error;
    QImage image = ReadXwd(argv[1], &error);
    if (image.isNull()) {
        std::fprintf(stderr, "xwd2png: %s\n", error.c_str());
        return 1;
    }
    if (!image.save(argv[2], "PNG")) {
        std::fprintf(stderr, "xwd2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

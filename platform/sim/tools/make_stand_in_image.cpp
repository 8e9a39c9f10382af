// make_stand_in_image ID OUT: writes the stand-in for image 138, 156 or 161, enciphered
// for the simulated stick's keys.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "binx_maker.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s 138|156|161 OUT\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> image = parvo::sim::StandInImage(std::atoi(argv[1]));
    if (image.empty()) {
        std::fprintf(stderr, "%s: no stand-in for image %s\n", argv[0], argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // Closing first flushes the last bytes, so a write that fails only at that point still shows
    // in the stream's state below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}

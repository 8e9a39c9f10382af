// parvo-make-test-binx: writes a BINX firmware file enciphered for the simulated stick's
// keys, for the tool in the guest to choose.
//
//   parvo-make-test-binx OUT VERSION     (VERSION as a.b.c.d)
#include <cstdio>
#include <fstream>

#include "simulated_stick.h"

int main(int argc, char** argv) {
    unsigned v[4] = {};
    if (argc != 3 || std::sscanf(argv[2], "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4) {
        std::fprintf(stderr, "usage: %s OUT VERSION\n", argv[0]);
        return 2;
    }
    parvo::sim::HeaderSpec spec;
    for (int i = 0; i < 4; ++i) {
        spec.version[i] = static_cast<std::uint8_t>(v[i]);
    }
    const std::vector<std::uint8_t> binx = parvo::sim::MakeBinx(spec);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(binx.data()),
              static_cast<std::streamsize>(binx.size()));
    return out ? 0 : 1;
}

#include "calibration.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "samples.h"

namespace parvo::figures {

namespace {

constexpr int kOperations = 500;

// The first whole disk /sys/block lists.
std::string FirstDisk() {
    DIR* listing = ::opendir("/sys/block");
    if (listing == nullptr) {
        return {};
    }
    std::string name;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') {
            name = entry->d_name;
            break;
        }
    }
    ::closedir(listing);
    return name;
}

}  // namespace

bool Calibrate(int runs, Calibration& calibration) {
    const std::string disk = FirstDisk();
    if (disk.empty()) {
        return false;
    }
    const std::string link = "/sys/block/" + disk;
    const std::string attribute = link + "/size";
    Samples reads;
    Samples links;
    Samples computes;
    volatile std::uint64_t sink = 0;
    for (int run = 0; run < runs; ++run) {
        char text[256];
        auto begun = Clock::now();
        for (int i = 0; i < kOperations; ++i) {
            const int fd = ::open(attribute.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                sink = sink + static_cast<std::uint64_t>(::read(fd, text, sizeof text));
                ::close(fd);
            }
        }
        reads.Add(Milliseconds(Clock::now() - begun) * 1000.0 / kOperations);

        begun = Clock::now();
        for (int i = 0; i < kOperations; ++i) {
            sink = sink + static_cast<std::uint64_t>(::readlink(link.c_str(), text, sizeof text));
        }
        links.Add(Milliseconds(Clock::now() - begun) * 1000.0 / kOperations);

        begun = Clock::now();
        std::uint64_t x = 88172645463325252ull;
        for (int i = 0; i < (1 << 20); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        sink = sink + x;
        computes.Add(Milliseconds(Clock::now() - begun));
    }
    calibration = {reads.Median(), links.Median(), computes.Median()};
    return true;
}

}  // namespace parvo::figures

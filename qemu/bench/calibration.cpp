/*
 * Times three costs on this machine, using the first block disk BlockDiskNames lists: opening and
 * reading its sysfs size attribute, readlink on its /sys/block link, and a fixed arithmetic loop.
 * Each run measures every cost once, and the medians over all runs fill the Calibration. With no
 * block disk, it returns false and leaves calibration untouched.
 */
#include "calibration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "samples.h"
#include "stick_disk.h"

namespace parvo::figures {

namespace {

constexpr int kOperations = 500;

}  // namespace

bool Calibrate(int runs, Calibration& calibration) {
    const auto disks = linux_platform::BlockDiskNames();
    if (!disks || disks->empty()) {
        return false;
    }
    const std::string link = "/sys/block/" + disks->front();
    const std::string attribute = link + "/size";
    Samples reads;
    Samples links;
    Samples computes;
    // Each result is added into a volatile so the calls and the loop cannot be optimized away.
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
        // Multiplied by 1000 and divided over the 500 operations: each operation's time, in units
        // a thousandth of Milliseconds' unit.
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
        // Unscaled: the time of the whole loop of 2^20 steps.
        computes.Add(Milliseconds(Clock::now() - begun));
    }
    calibration = {reads.Median(), links.Median(), computes.Median()};
    return true;
}

}  // namespace parvo::figures

#pragma once

namespace parvo::figures {

// What this machine takes for the operations the tool's detection is made of, so that a
// guest's figures can be set against the host's speed: the emulator slows each kind of
// work by its own factor.
struct Calibration {
    double sysfsReadMicroseconds = 0;  // open, read and close of a disk's sysfs attribute
    double readlinkMicroseconds = 0;   // readlink of a /sys/block entry
    double computeMilliseconds = 0;    // a fixed loop of arithmetic
};

// Medians of `runs` runs; false when this machine lists no block disk.
bool Calibrate(int runs, Calibration& calibration);

}  // namespace parvo::figures

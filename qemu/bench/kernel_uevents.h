#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "samples.h"

namespace parvo::figures {

// The kernel's own announcements of new devices, before udevd has seen them, heard on a
// thread of its own so that each is stamped the moment it comes. Only devices under
// `devpathMarker` (the stick's host controller) are kept.
class KernelUevents {
  public:
    explicit KernelUevents(std::string devpathMarker);
    ~KernelUevents();
    KernelUevents(const KernelUevents&) = delete;
    KernelUevents& operator=(const KernelUevents&) = delete;

    bool IsOpen() const { return socket_ >= 0; }
    // When the kernel announced the first block disk, or the first USB device, under the
    // marker after `since`.
    std::optional<Clock::time_point> DiskAddedAfter(Clock::time_point since) const;
    std::optional<Clock::time_point> UsbDeviceAddedAfter(Clock::time_point since) const;

  private:
    enum class Kind { Disk, UsbDevice };
    struct Arrival {
        Clock::time_point at;
        Kind kind;
    };

    void Listen();
    std::optional<Clock::time_point> FirstAfter(Kind kind, Clock::time_point since) const;

    std::string marker_;
    int socket_ = -1;
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::thread listener_;
};

}  // namespace parvo::figures

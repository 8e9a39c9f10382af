#pragma once

#include <optional>
#include <utility>
#include <vector>
#include "device/isp_command_set.h"

#include "ports/device_io.h"
#include "samples.h"

namespace parvo::figures {

// The tool's ports with the time spent in them counted.

// The tool's device I/O with the time spent waiting for the stick's answers counted: what
// the stick and the USB path take, not the tool. It also notes when the stick was told to
// restart, after which the stick is away until it enumerates again.
class TimedDeviceIo : public DeviceIo {
  public:
    explicit TimedDeviceIo(DeviceIo& inner) : inner_(inner) {}

    OpenRefusalWords RefusalWords() const override { return inner_.RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        const auto begun = Clock::now();
        const int id = inner_.Open(path, access, failure);
        const auto took = Clock::now() - begun;
        opening_ += took;
        opens_.push_back({access, Milliseconds(took), id != kInvalidDeviceId});
        return id;
    }
    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        const auto begun = Clock::now();
        const TransportOutcome outcome = inner_.Submit(id, request);
        answering_ += Clock::now() - begun;
        if (request.cdb.size() == kExecuteBlockSize && request.cdb[0] == kVendorOpcode &&
            request.cdb[1] == LayoutOf(ISP_CMD_EXECUTE).code) {
            restartSent_ = true;
        }
        return outcome;
    }
    void Close(int id) override {
        const auto begun = Clock::now();
        inner_.Close(id);
        const auto took = Clock::now() - begun;
        opening_ += took;
        closing_ += took;
        opens_.push_back({std::nullopt, Milliseconds(took), true});
    }

    // Time spent in requests so far, and in opening and closing the stick (the tool's own
    // work, part of which the road's profile shows); of the latter, in closing it, where a
    // disk that has restarted makes the close wait for the kernel's teardown.
    Clock::duration answering() const { return answering_; }
    Clock::duration opening() const { return opening_; }
    Clock::duration closing() const { return closing_; }

    // Each open and close so far, for the road's profile.
    struct TimedOpen {
        std::optional<OpenAccess> access;  // nothing: a close
        double milliseconds;
        bool opened;
    };
    const std::vector<TimedOpen>& opens() const { return opens_; }
    // Whether ISP_CMD_EXECUTE was sent since the last call.
    bool TakeRestartSent() { return std::exchange(restartSent_, false); }

  private:
    DeviceIo& inner_;
    Clock::duration answering_{};
    Clock::duration opening_{};
    Clock::duration closing_{};
    std::vector<TimedOpen> opens_;
    bool restartSent_ = false;
};

// The tool's disk enumeration with its calls counted and timed, for the road's profile.
class TimedDiskEnumerator : public DiskEnumerator {
  public:
    explicit TimedDiskEnumerator(DiskEnumerator& inner) : inner_(inner) {}

    bool EnumerateDisks(std::vector<DiskRecord>& disks) override {
        const auto begun = Clock::now();
        const bool listed = inner_.EnumerateDisks(disks);
        enumerating_ += Clock::now() - begun;
        ++calls_;
        return listed;
    }

    Clock::duration enumerating() const { return enumerating_; }
    int calls() const { return calls_; }

  private:
    DiskEnumerator& inner_;
    Clock::duration enumerating_{};
    int calls_ = 0;
};

}  // namespace parvo::figures

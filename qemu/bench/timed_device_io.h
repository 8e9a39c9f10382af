#pragma once

#include <utility>
#include "device/isp_command_set.h"

#include "ports/device_io.h"
#include "samples.h"

namespace parvo::figures {

// The tool's device I/O with the time spent waiting for the stick's answers counted: what
// the stick and the USB path take, not the tool. It also notes when the stick was told to
// restart, after which the stick is away until it enumerates again.
class TimedDeviceIo : public DeviceIo {
  public:
    explicit TimedDeviceIo(DeviceIo& inner) : inner_(inner) {}

    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        return inner_.Open(path, access, failure);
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
    void Close(int id) override { inner_.Close(id); }

    // Time spent in requests so far.
    Clock::duration answering() const { return answering_; }
    // Whether ISP_CMD_EXECUTE was sent since the last call.
    bool TakeRestartSent() { return std::exchange(restartSent_, false); }

  private:
    DeviceIo& inner_;
    Clock::duration answering_{};
    bool restartSent_ = false;
};

}  // namespace parvo::figures

#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "bulk_only_session.h"

namespace parvo::gadget {

// The mass-storage function over FunctionFS: writes its descriptors and strings to ep0,
// opens the bulk-in and bulk-out endpoint files, and answers ep0's class requests
// (Get Max LUN, Bulk-Only Mass Storage Reset) on a thread of its own.
class FunctionFsEndpoints : public BulkEndpoints {
  public:
    FunctionFsEndpoints() = default;
    ~FunctionFsEndpoints() override;
    FunctionFsEndpoints(const FunctionFsEndpoints&) = delete;
    FunctionFsEndpoints& operator=(const FunctionFsEndpoints&) = delete;

    // `onReset` runs on the ep0 thread when the host resets the function.
    bool Open(const std::string& mountPoint, std::function<void()> onReset, std::string& error);
    void Close();

    long Receive(std::span<std::uint8_t> buffer) override;
    long Send(std::span<const std::uint8_t> bytes) override;
    void HaltBoth() override;

  private:
    void ServeControl();

    int ep0_ = -1;
    int bulkIn_ = -1;
    int bulkOut_ = -1;
    std::function<void()> onReset_;
    std::thread control_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> controlEnded_{false};
};

}  // namespace parvo::gadget

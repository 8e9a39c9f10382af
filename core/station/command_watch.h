#pragma once

#include <functional>
#include <optional>
#include <span>

#include "device/isp_command_set.h"
#include "ports/device_io.h"

namespace parvo::station {

// Which of the stick's commands a command block is, read back from its bytes as the
// command set writes them; nothing for a block that is none of them.
std::optional<IspCommand> IspCommandOf(std::span<const std::uint8_t> cdb, IspDialect dialect);

// One request as it went to the stick and what became of it.
struct SentCommand {
    std::optional<IspCommand> command;
    const ScsiRequest& request;
    const TransportOutcome& outcome;
};

// The engine's device I/O: the platform's, with every request told to the engine after
// it has been answered, so that the row follows the update by what is actually sent and
// what the stick answers, never by guessing from the time gone by.
class WatchedDeviceIo : public DeviceIo {
  public:
    using Listener = std::function<void(const SentCommand&)>;

    WatchedDeviceIo(DeviceIo& devices, Listener listener)
        : devices_(devices), listener_(std::move(listener)) {}

    // The protect ISP code spells two of its program commands with other bytes.
    void SetDialect(IspDialect dialect) { dialect_ = dialect; }

    OpenRefusalWords RefusalWords() const override { return devices_.RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        return devices_.Open(path, access, failure);
    }
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override { devices_.Close(id); }

  private:
    DeviceIo& devices_;
    Listener listener_;
    IspDialect dialect_ = IspDialect::MaskOrOta;
};

}  // namespace parvo::station

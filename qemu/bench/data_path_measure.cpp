#include <fstream>

#include "device/isp_command_set.h"
#include "device/open_stick.h"
#include "measures.h"
#include "sg_raw_runner.h"
#include "stick_disk.h"
#include "udev_handles.h"

namespace parvo::figures {

namespace {

// The stick's scsi_generic node, which sg_raw is given.
std::string GenericNodeOf(const std::string& devicePath) {
    const auto diskSeq = linux_platform::ParseDiskSeqPath(devicePath);
    linux_platform::UdevPtr context(udev_new());
    if (!diskSeq || !context) {
        return {};
    }
    linux_platform::UdevDevicePtr disk = linux_platform::FindDiskBySeq(context.get(), *diskSeq);
    return disk ? linux_platform::ScsiGenericNodeOf(context.get(), disk.get()) : std::string();
}

}  // namespace

bool MeasureDataPath(StickConductor& stick, const Setup& setup, DataPathFigure& figure,
                     std::string& error) {
    ToolUnderTest tool(setup.firmware);
    if (!PlugAndFind(stick, setup, tool, error)) {
        return false;
    }
    COrlimbISPDlg& dialog = tool.dialog();
    const std::string node = GenericNodeOf(std::string(dialog.state.devicePath.view()));
    if (node.empty()) {
        error = "the stick has no scsi_generic node";
        return false;
    }
    // The 64 KiB the EF32_0 run programs, in application code: its key slot selected once,
    // as the run does; the stick keeps it between opens.
    std::vector<std::uint8_t> data(kMainMemoryLength);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::string dataFile = "/tmp/parvo-figures-64k.bin";
    std::ofstream(dataFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    CommandBlock block;
    {
        DeviceHandle handle = OpenStick(dialog, OpenAccess::Claim);
        if (!handle.IsValid() || !SendIspCommand(dialog, handle, block, ISP_CMD_SELECT_KEY,
                                                 KEY_SLOT_IMAGE, data.data())) {
            error = "the stick's key slot could not be selected:\n" + tool.Tail();
            return false;
        }
    }
    block.WriteFiller();
    CommandBlock sent = block;
    sent.Write(ISP_CMD_PROGRAM_EF32_MAIN);

    for (int run = 0; run < setup.runs; ++run) {
        {
            // Both hold the node in turn: the tool's open is exclusive.
            // Straight after the open, as sg_raw's call comes straight after its start: under
            // the emulator a pause first lets the CPUs idle, and waking them slows the next
            // command by up to several milliseconds.
            DeviceHandle handle = OpenStick(dialog, OpenAccess::Claim);
            const auto begun = Clock::now();
            const bool good =
                handle.IsValid() &&
                SendIspCommand(dialog, handle, block, ISP_CMD_PROGRAM_EF32_MAIN, 0, data.data());
            figure.ours.Add(Milliseconds(Clock::now() - begun));
            if (!good) {
                error = "the tool's data phase failed:\n" + tool.Tail();
                return false;
            }
        }
        tool.AwaitCloses();
        const auto call = RunSgRaw(setup.sgRaw, setup.sgioClock, node, sent.bytes(), dataFile,
                                   kMainMemoryLength, error);
        if (!call) {
            return false;
        }
        figure.sgRaw.Add(call->ioctlMilliseconds);
        figure.sgRawProcess.Add(call->processMilliseconds);
    }
    return true;
}

}  // namespace parvo::figures

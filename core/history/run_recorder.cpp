#include "history/run_recorder.h"

#include <chrono>
#include <cstdio>
#include <map>

#include "firmware/firmware_header.h"
#include "history/file_facts.h"
#include "ports/diagnostic_text.h"
#include "station/command_watch.h"

namespace parvo::history {

namespace {

std::string VersionText(const FirmwareHeader& header) {
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", header.version(0), header.version(1),
                  header.version(2), header.version(3));
    return text;
}

// The serial is the last part of the parent's instance ID, "USB\VID_0A81&PID_5001\<serial>".
std::string SerialOf(const DiskRecord& disk) {
    const std::size_t slash = disk.parentInstanceId.rfind('\\');
    return slash == std::string::npos ? std::string() : disk.parentInstanceId.substr(slash + 1);
}

std::string CodeOf(const UpdaterState& state) {
    switch (state.deviceMode) {
        case MODE_MASK_CODE:
            return "mask";
        case MODE_PROTECT_CODE:
            return "protect";
        case MODE_APP_OTA_CODE:
            return state.applicationCode ? "application" : "OTA";
        default:
            return {};
    }
}

// Whether the run's log holds `line` as a line of its own: a name shown in the log can
// never be one, as its control characters are escaped.
bool HasLine(const std::string& log, std::string_view line) {
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find("\r\n", start);
        if (end == std::string::npos) {
            end = log.size();
        }
        if (std::string_view(log).substr(start, end - start) == line) {
            return true;
        }
        start = end + 2;
    }
    return false;
}

}  // namespace

class RunRecorder::Disks : public DiskEnumerator {
  public:
    Disks(RunRecorder& owner, DiskEnumerator& disks) : owner_(owner), disks_(disks) {}
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override {
        const bool listed = disks_.EnumerateDisks(disks);
        if (listed) {
            owner_.listing_ = disks;
        }
        return listed;
    }

  private:
    RunRecorder& owner_;
    DiskEnumerator& disks_;
};

class RunRecorder::Devices : public DeviceIo {
  public:
    Devices(RunRecorder& owner, DeviceIo& devices) : owner_(owner), devices_(devices) {}
    OpenRefusalWords RefusalWords() const override { return devices_.RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        const int id = devices_.Open(path, access, failure);
        if (id != kInvalidDeviceId) {
            paths_[id] = std::string(path);
        }
        return id;
    }
    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        const TransportOutcome outcome = devices_.Submit(id, request);
        Note(id, request, outcome);
        return outcome;
    }
    void Close(int id) override {
        paths_.erase(id);
        devices_.Close(id);
    }

  private:
    void Note(int id, const ScsiRequest& request, const TransportOutcome& outcome) {
        if (outcome.category == TransportCategory::SystemCallFailed && outcome.stickGone) {
            owner_.stickGone_ = true;
        }
        // Either dialect's header reads and programs are spelt alike.
        const std::optional<IspCommand> command =
            station::IspCommandOf(request.cdb, IspDialect::MaskOrOta);
        if (command == ISP_CMD_EXECUTE && owner_.run_) {
            // Its answer is not waited for: the stick may restart before it gives one.
            owner_.executeSent_ = true;
        }
        if (!command || outcome.category != TransportCategory::Good) {
            return;
        }
        const bool header = request.direction == DATA_IN && request.length >= kFirmwareHeaderSize &&
                            request.data != nullptr;
        const auto path = paths_.find(id);
        switch (*command) {
            case ISP_CMD_READ_EF64_HEADER:
                if (header && path != paths_.end()) {
                    owner_.lastPath_ = path->second;
                    owner_.lastEf64_ = VersionText(FirmwareHeader(request.data));
                }
                break;
            case ISP_CMD_READ_EF32_HEADER:
                if (header && path != paths_.end()) {
                    owner_.lastPath_ = path->second;
                    owner_.lastEf32_ = VersionText(FirmwareHeader(request.data));
                }
                break;
            case ISP_CMD_READ_IMAGE_HEADER:
                // The stick reads an image's header out of its encrypted head: the built-in
                // OTA image carries the EF32_0 tag, the firmware file does not.
                if (header) {
                    const FirmwareHeader image(request.data);
                    (HasEf32Tag(image) ? owner_.lastImageEf32_ : owner_.lastFileVersion_) =
                        VersionText(image);
                }
                break;
            case ISP_CMD_PROGRAM_EF32_MAIN:
                owner_.ef32Written_ = owner_.ef32Written_ || owner_.run_.has_value();
                break;

            default:
                break;
        }
    }

    RunRecorder& owner_;
    DeviceIo& devices_;
    std::map<int, std::string> paths_;
};

class RunRecorder::Diags : public Diagnostics {
  public:
    Diags(RunRecorder& owner, Diagnostics& diagnostics)
        : owner_(owner), diagnostics_(diagnostics) {}
    void AttemptFailed(const FailedAttempt& record) override {
        owner_.lastFailedCommand_ = record.command;
        owner_.lastDiagnostic_ = DescribeFailedAttempt(record);
        diagnostics_.AttemptFailed(record);
    }
    void OpenRefused(const RefusedOpen& record) override {
        if (record.access == OpenAccess::Claim) {
            owner_.lastFailedCommand_ = "claim";
        }
        owner_.lastDiagnostic_ = DescribeRefusedOpen(record);
        diagnostics_.OpenRefused(record);
    }

  private:
    RunRecorder& owner_;
    Diagnostics& diagnostics_;
};

std::int64_t SystemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RunRecorder::RunRecorder(UpdateHistory& history, RecorderIdentity identity, DiskEnumerator& disks,
                         DeviceIo& devices, Diagnostics& diagnostics, FileSystem& files,
                         Clock clock)
    : history_(history),
      identity_(std::move(identity)),
      files_(files),
      clock_(std::move(clock)),
      disks_(std::make_unique<Disks>(*this, disks)),
      devices_(std::make_unique<Devices>(*this, devices)),
      diagnostics_(std::make_unique<Diags>(*this, diagnostics)) {}

RunRecorder::~RunRecorder() = default;

DiskEnumerator& RunRecorder::disks() {
    return *disks_;
}
DeviceIo& RunRecorder::devices() {
    return *devices_;
}
Diagnostics& RunRecorder::diagnostics() {
    return *diagnostics_;
}

RunRecorder::StickSeen RunRecorder::SeenNow() const {
    StickSeen seen;
    const std::string_view path = dialog_->state.devicePath.view();
    for (const DiskRecord& disk : listing_) {
        if (disk.interfacePath == path) {
            seen.serial = SerialOf(disk);
            seen.port = disk.portPath;
        }
    }
    if (!path.empty() && path == lastPath_) {
        seen.ef64 = lastEf64_;
        seen.ef32 = lastEf32_;
    }
    return seen;
}

void RunRecorder::BeginRun() {
    const UpdaterState& state = dialog_->state;
    UpdateRecord record;
    record.startedMs = clock_();
    record.program = identity_.program;
    record.programVersion = identity_.version;
    record.host = identity_.host;
    const StickSeen seen = SeenNow();
    record.port = seen.port;
    record.serialBefore = seen.serial;
    record.codeAtStart = CodeOf(state);
    // Versions read while the stick ran its application code; a stick found in another
    // code had none read.
    if (state.applicationCode) {
        record.ef64Before = seen.ef64;
        record.ef32Before = seen.ef32;
    }
    FileFacts file = ReadFileFacts(files_, state.fileNameText);
    record.fileName = std::move(file.name);
    record.fileSize = file.size;
    record.fileSha256 = std::move(file.sha256);
    record.sessionLog = sessionLog_;
    run_ = std::move(record);
    ef32Written_ = false;
    executeSent_ = false;
    stickGone_ = false;
    lastFailedCommand_.clear();
    lastDiagnostic_.clear();
}

void RunRecorder::EndRun(RunResult result) {
    UpdateRecord record = std::move(*run_);
    run_.reset();
    record.endedMs = clock_();
    const StickSeen seen = SeenNow();
    record.serialAfter = seen.serial.empty() ? record.serialBefore : seen.serial;
    if (record.port.empty()) {
        record.port = seen.port;
    }
    record.result = result;
    if (result == RunResult::Pass) {
        // The stick checked each area written against the file's own checksum: EF64 now
        // holds the file's firmware, whose version the stick read when it checked the file
        // (a stick found in another code than its application's checked nothing), and
        // EF32_0 the built-in loader where it was written.
        record.ef64After = lastFileVersion_;
        record.ef32After = ef32Written_ ? lastImageEf32_ : record.ef32Before;
    } else if (result == RunResult::Fail || result == RunResult::Removed) {
        record.failedStep = lastFailedCommand_;
        record.lastDiagnostic = lastDiagnostic_;
    } else if (result == RunResult::NotOpened) {
        record.lastDiagnostic = lastDiagnostic_;
    }
    const HistoryWrite write = history_.Add(record);
    if (!write.note.empty() && noteListener_) {
        noteListener_(write.note);
    }
}

void RunRecorder::AfterEvent() {
    if (!run_ || depth_ != 0) {
        return;
    }
    const UpdaterState& state = dialog_->state;
    if (UpdateUnderWay(state)) {
        return;  // handed over, waiting for the checks, or counting down
    }
    // The run is over: by its result line, or without one.
    const std::string& log = dialog_->LogText();
    if (HasLine(log, "Updat FW.... PASS !!")) {
        EndRun(RunResult::Pass);
    } else if (HasLine(log, "Updat FW.... FAIL !!")) {
        if (HasLine(log, "Error opening input file.") || HasLine(log, "Open USB device failed.")) {
            EndRun(RunResult::NotOpened);
        } else {
            EndRun(stickGone_ ? RunResult::Removed : RunResult::Fail);
        }
    } else if (executeSent_) {
        // Handed over to the restart, and the stick came back in its application code, so
        // that no update followed.
        EndRun(RunResult::HandedOver);
    } else if (HasLine(log, "Run Code at Application ") && !state.deviceReady) {
        // Nothing was sent while the press waited for the checks, and the stick left.
        EndRun(RunResult::Removed);
    } else {
        EndRun(RunResult::Refused);  // the refusal's box
    }
}

void RunRecorder::Finish() {
    if (run_) {
        EndRun(RunResult::HandedOver);
    }
}

bool RunRecorder::OnInitDialog() {
    return Forward([&] { return dialog_->OnInitDialog(); });
}

void RunRecorder::OnTimer(unsigned timerId) {
    Forward([&] { dialog_->OnTimer(timerId); });
}

bool RunRecorder::OnDeviceChange(unsigned eventType, std::uintptr_t eventData) {
    return Forward([&] { return dialog_->OnDeviceChange(eventType, eventData); });
}

void RunRecorder::OnBnClickedUpdate() {
    // The press the countdown posts after a restart continues the run it belongs to.
    if (!run_) {
        BeginRun();
    }
    Forward([&] { dialog_->OnBnClickedUpdate(); });
}

void RunRecorder::OnBnClickedBrowse() {
    // Another file, or the same one changed: its version is read again by the checks.
    // While an update is under way Browse changes nothing.
    if (!UpdateUnderWay(dialog_->state)) {
        lastFileVersion_.clear();
    }
    Forward([&] { dialog_->OnBnClickedBrowse(); });
}

void RunRecorder::OnBnClickedTest() {
    Forward([&] { dialog_->OnBnClickedTest(); });
}

void RunRecorder::OnBnClickedClear() {
    Forward([&] { dialog_->OnBnClickedClear(); });
}

void RunRecorder::OnSysCommand(unsigned id, long parameter) {
    Forward([&] { dialog_->OnSysCommand(id, parameter); });
}

void RunRecorder::OnCancel() {
    Forward([&] { dialog_->OnCancel(); });
}

}  // namespace parvo::history

#pragma once

// A small in-test platform: scripted disks, a device that answers from a queue of
// outcomes and records every request, and controls that record what the core showed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/orlimb_isp_dlg.h"
#include "ports/diagnostic_text.h"

namespace parvo {

// Failing comparisons print the records as the support desk reads them.
inline void PrintTo(const TransportOutcome& outcome, std::ostream* out) {
    *out << DescribeOutcome(outcome) << (outcome.completed ? " (completed)" : "");
}
inline void PrintTo(const FailedAttempt& record, std::ostream* out) {
    *out << DescribeFailedAttempt(record);
}
inline void PrintTo(const RefusedOpen& record, std::ostream* out) {
    *out << DescribeRefusedOpen(record);
}

}  // namespace parvo

namespace parvo::test {

struct RecordedRequest {
    std::vector<std::uint8_t> cdb;
    DataDirection direction;
    std::uint32_t length;
    const std::uint8_t* data;
    std::string name;
};

class FakeDisks : public DiskEnumerator {
  public:
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override {
        disks = this->disks;
        return available;
    }
    std::vector<DiskRecord> disks;
    bool available = true;
};

// Names a vendor command by its bytes (and, for 0x5A, by its length, which is what
// tells the two codes' meanings apart).
inline std::string CommandName(std::span<const std::uint8_t> cdb, std::uint32_t length) {
    if (cdb.size() < 3 || cdb[0] != 0xFF) {
        return "?";
    }
    switch (cdb[1]) {
        case 0x44:
            return "IDENTIFY";
        case 0x62:
            return "SELECT_KEY";
        case 0x52:
            return "ERASE_EF64_MAIN";
        case 0x53:
            return "ERASE_EF64_INFO";
        case 0x50:
            return "PROGRAM_EF64_MAIN";
        case 0x5A:
            return length == 65536 ? "PROGRAM_EF64_MAIN" : "PROGRAM_EF64_INFO";
        case 0x5B:
            return "PROGRAM_EF64_INFO";
        case 0x58:
            return "CHECKSUM_EF64_MAIN";
        case 0x59:
            return "CHECKSUM_EF64_INFO";
        case 0x56:
            return "JUMP_EFLASH";
        case 0x29:
            return "PROGRAM_EF32_MAIN";
        case 0x24:
            return "CHECKSUM_EF32_MAIN";
        case 0x2A:
            return "PROGRAM_EF32_INFO";
        case 0x25:
            return "CHECKSUM_EF32_INFO";
        case 0xA0:
            switch (cdb[2]) {
                case 0x02:
                    return "EXECUTE";
                case 0x04:
                    return "READ_EF64_HEADER";
                case 0x05:
                    return "READ_EF32_HEADER";
                case 0x06:
                    return "LOAD_IMAGE_HEAD";
                case 0x07:
                    return "READ_IMAGE_HEADER";
            }
    }
    return "?";
}

using HeaderBytes = std::array<std::uint8_t, 64>;

inline HeaderBytes MakeHeader(std::array<std::uint8_t, 4> version,
                              std::array<std::uint8_t, 4> tag = {1, 2, 3, 4},
                              std::string_view name = "") {
    HeaderBytes h{};
    std::copy(tag.begin(), tag.end(), h.begin() + 7);
    std::copy(version.begin(), version.end(), h.begin() + 11);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 24), h.begin() + 32);
    return h;
}

// What the Linux adapter tells of a refused open: the core's tests read what the operator
// of the Linux tool reads.
inline constexpr OpenRefusalWords kLinuxRefusalWords{
    .permissionDenied =
        "Access to the stick was refused: install the tool's udev rule "
        "(70-parvo-stick.rules), then unplug the stick and plug it in again.",
    .busy =
        "The stick is in use by another program, so this tool cannot reach it. Close the "
        "other program (another update tool or a disk utility); the stick is then found "
        "by itself.",
};

// Failed transfers as the Linux adapter reports them, code and words.
inline TransportOutcome LinuxTransferError() {
    return TransportOutcome::HostError(0x07, "host status 0x07 (DID_ERROR)");
}
inline TransportOutcome LinuxTimeOut() {
    return TransportOutcome::HostError(0x03, "host status 0x03 (DID_TIME_OUT)");
}
inline TransportOutcome LinuxStickGone() {
    return TransportOutcome::SystemCallFailed(19, "errno 19 (No such device)", true);
}

// A device that answers GOOD unless told to fail a command, and fills header reads from
// `headers`. Every request is recorded; refusals are told in `refusalWords`.
class FakeDevices : public DeviceIo {
  public:
    OpenRefusalWords RefusalWords() const override { return refusalWords; }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        opens.emplace_back(path);
        accesses.push_back(access);
        if (auto it = refusedWith.find(std::string(path)); it != refusedWith.end()) {
            failure.error = it->second;
            return kInvalidDeviceId;
        }
        if (access == OpenAccess::Claim && claimRefusal.error != OpenError::None) {
            failure = claimRefusal;
            return kInvalidDeviceId;
        }
        if (auto it = refused.find(std::string(path));
            (it != refused.end() && it->second) || openCount > 0) {
            failure.error = OpenError::Busy;
            return kInvalidDeviceId;
        }
        ++openCount;
        return 7;
    }
    TransportOutcome Submit(int, const ScsiRequest& request) override {
        const std::string name = CommandName(request.cdb, request.length);
        requests.push_back({std::vector<std::uint8_t>(request.cdb.begin(), request.cdb.end()),
                            request.direction, request.length, request.data, name});
        if (!outcomes.empty()) {
            TransportOutcome outcome = outcomes.front();
            outcomes.pop_front();
            return outcome;
        }
        if (auto it = failing.find(name); it != failing.end()) {
            return it->second;
        }
        if (auto it = failingFrom.find(name);
            it != failingFrom.end() && ++attemptsOf[name] >= it->second) {
            return TransportOutcome::DeviceStatus(kStatusCheckCondition);
        }
        if (auto it = headers.find(name); it != headers.end() && request.length == 64) {
            std::copy(it->second.begin(), it->second.end(), request.data);
        }
        return TransportOutcome::Good();
    }
    void Close(int) override { --openCount; }

    // The names of the commands sent, one per attempt.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const RecordedRequest& r : requests) {
            names.push_back(r.name);
        }
        return names;
    }

    std::vector<std::string> opens;
    std::vector<OpenAccess> accesses;                 // of each open, in order
    OpenFailure claimRefusal;                         // when set, how every claiming open fails
    std::map<std::string, bool> refused;              // refused as busy
    std::map<std::string, OpenError> refusedWith;     // refused for that reason
    std::deque<TransportOutcome> outcomes;            // answered first, in order
    std::map<std::string, TransportOutcome> failing;  // by command name, every attempt
    std::map<std::string, int> failingFrom;           // CHECK CONDITION from the Nth attempt on
    std::map<std::string, int> attemptsOf;
    std::map<std::string, HeaderBytes> headers;  // by command name
    std::vector<RecordedRequest> requests;
    int openCount = 0;
    OpenRefusalWords refusalWords = kLinuxRefusalWords;
};

class FakeResources : public ResourceStore {
  public:
    ResourceResult LoadResource(int id) override {
        asked.push_back(id);
        auto it = results.find(id);
        return it == results.end() ? ResourceResult{} : it->second;
    }
    std::map<int, ResourceResult> results;
    std::vector<int> asked;
};

// An in-memory file that can be told to fail in each way a real one can.
class MemoryFile : public BinaryFile {
  public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::optional<std::int64_t> Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    bool Rewind() override {
        position_ = 0;
        return rewindable;
    }
    std::size_t Read(std::uint8_t* destination, std::size_t count) override {
        std::size_t n = std::min(count, bytes_.size() - position_);
        n = std::min(n, readLimit);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, destination);
        position_ += n;
        readLimit -= n;
        return n;
    }
    bool rewindable = true;
    std::size_t readLimit = SIZE_MAX;  // bytes left before reads come up short

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class FakeFiles : public FileSystem {
  public:
    std::unique_ptr<BinaryFile> OpenForReading(std::string_view path) override {
        auto it = files.find(std::string(path));
        if (it == files.end()) {
            return nullptr;
        }
        auto file = std::make_unique<MemoryFile>(it->second);
        file->rewindable = rewindable;
        file->readLimit = readLimit;
        return file;
    }
    std::map<std::string, std::vector<std::uint8_t>> files;
    bool rewindable = true;
    std::size_t readLimit = SIZE_MAX;
};

class FakeControls : public DialogControls {
  public:
    void LogAppended(std::string_view line) override { shownLog.append(line); }
    void LogCleared() override { shownLog.clear(); }
    void ShowStatusPicture(Picture p) override { events.push_back("picture " + std::to_string(p)); }
    void ShowProgress(int position) override {
        events.push_back("progress " + std::to_string(position));
    }
    void EnableUpdateButton(bool enabled) override {
        events.push_back(enabled ? "button on" : "button off");
    }
    void ShowFilePath(std::string_view path) override {
        events.push_back("path " + std::string(path));
    }
    // Kept apart from `events`, whose transcripts are about the controls' values.
    void ShowUpdateButtonHint(std::string_view hint) override { buttonHint = hint; }
    void ShowUpdateUnderWay(bool underWay) override { underWayChanges.push_back(underWay); }
    void ShowMessageBox(std::string_view text) override {
        events.push_back("box " + std::string(text));
        if (onMessageBox) {
            onMessageBox();
        }
    }
    void PostUpdateCommand() override { events.push_back("post update"); }
    std::optional<std::string> ChooseFirmwareFile() override { return chosen; }
    void ShowAboutDialog() override { events.push_back("about"); }
    void ShowHelpDialog() override { events.push_back("help"); }
    void DefaultSysCommand(unsigned id, long) override {
        events.push_back("default " + std::to_string(id));
    }
    void DisableDiagnosticControls() override { events.push_back("diagnostics off"); }
    void FitWindowToStatusArea() override { events.push_back("fit window"); }
    void StartSupervisionTimer() override { events.push_back("timer"); }
    void CloseDialog() override { events.push_back("close"); }

    std::string shownLog;
    std::vector<std::string> events;
    std::string buttonHint;
    std::vector<bool> underWayChanges;  // each change, in order
    std::optional<std::string> chosen;
    std::function<void()> onMessageBox;  // runs inside the box, as its loop would
};

// Keeps every diagnostic record the core reports, in order.
class RecordingDiagnostics : public Diagnostics {
  public:
    void AttemptFailed(const FailedAttempt& record) override { attempts.push_back(record); }
    void OpenRefused(const RefusedOpen& record) override { opens.push_back(record); }
    std::vector<FailedAttempt> attempts;
    std::vector<RefusedOpen> opens;
};

using Lines = std::vector<std::string>;

// The transport's three lines for a command the stick keeps answering CHECK CONDITION.
inline const Lines kCheckConditionThrice(3, "SendSCSICommand FAIL : >0x2<");

inline Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The log split into its lines, without their "\r\n"; an unfinished last line is left out.
// Every dialog the tests build, over the fakes or over a platform, reads its log this way.
inline std::vector<std::string> SplitLogLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
        lines.push_back(text.substr(start, at - start));
    }
    return lines;
}

// A dialog over the fakes.
struct FakeDialog {
    FakeDisks disks;
    FakeDevices devices;
    FakeResources resources;
    FakeFiles files;
    FakeControls controls;
    RecordingDiagnostics diagnostics;
    COrlimbISPDlg dlg{Ports{disks, devices, resources, files, controls, diagnostics}};

    std::vector<std::string> LogLines() const { return SplitLogLines(dlg.LogText()); }
};

}  // namespace parvo::test

/*
 * Stands in for the platform in the dialog's tests: FakeDialog builds a COrlimbISPDlg over fake
 * disks, devices, resources, files and controls. Tests set the fakes' public fields before driving
 * the dialog, then read back what each fake recorded: opens, requests, resource ids, control
 * events and the log. FakeDevices allows one open at a time and answers from a queue of outcomes,
 * while FakeFiles opens nothing.
 */
#pragma once

// A small in-test platform: scripted disks, a device that answers from a queue of
// outcomes and records every request, and controls that record what the core showed.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/orlimb_isp_dlg.h"

namespace parvo::test {

// The cdb bytes are copied, but data keeps only the caller's pointer, so the bytes it shows are
// those of that buffer, not a snapshot.
struct RecordedRequest {
    std::vector<std::uint8_t> cdb;
    DataDirection direction;
    std::uint32_t length;
    const std::uint8_t* data;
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

class FakeDevices : public DeviceIo {
  public:
    // Refuses with Busy when the path is in refused at all, whatever its bool, or while an earlier
    // open is still unclosed; otherwise counts the open and returns 7 as the id. Every attempt,
    // refused or not, goes into opens.
    int Open(std::string_view path, OpenError& error) override {
        opens.emplace_back(path);
        if (refused.count(std::string(path)) != 0 || openCount > 0) {
            error = OpenError::Busy;
            return kInvalidDeviceId;
        }
        ++openCount;
        return 7;
    }
    // The request is recorded before the answer is chosen, so requests also lists those that
    // failed.
    TransportOutcome Submit(int, const ScsiRequest& request) override {
        requests.push_back({std::vector<std::uint8_t>(request.cdb.begin(), request.cdb.end()),
                            request.direction, request.length, request.data});
        if (outcomes.empty()) {
            return {true, 0};
        }
        TransportOutcome outcome = outcomes.front();
        outcomes.pop_front();
        return outcome;
    }
    // Undoing the count lets the next Open succeed.
    void Close(int) override { --openCount; }

    std::vector<std::string> opens;
    std::map<std::string, bool> refused;
    std::deque<TransportOutcome> outcomes;  // answered in order, then GOOD
    std::vector<RecordedRequest> requests;
    int openCount = 0;
};

class FakeResources : public ResourceStore {
  public:
    // Unknown ids give a default ResourceResult; every id asked is kept in order, repeats
    // included.
    ResourceResult LoadResource(int id) override {
        asked.push_back(id);
        auto it = results.find(id);
        return it == results.end() ? ResourceResult{} : it->second;
    }
    std::map<int, ResourceResult> results;
    std::vector<int> asked;
};

class FakeFiles : public FileSystem {
  public:
    // Every path fails to open.
    std::unique_ptr<BinaryFile> OpenForReading(std::string_view) override { return nullptr; }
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
    void MessageBox(std::string_view text) override {
        events.push_back("box " + std::string(text));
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
    // One string per control call, in call order, such as "progress 50" or "button off", so whole
    // transcripts can be compared.
    std::vector<std::string> events;
    std::optional<std::string> chosen;
};

// A dialog over the fakes.
struct FakeDialog {
    FakeDisks disks;
    FakeDevices devices;
    FakeResources resources;
    FakeFiles files;
    FakeControls controls;
    // Declared after the fakes, so they are built before the dialog and destroyed after it.
    COrlimbISPDlg dlg{Ports{disks, devices, resources, files, controls}};

    // The log split into its lines, without their "\r\n".
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string& text = dlg.LogText();
        std::size_t start = 0;
        // Text after the last "\r\n" is dropped: "a\r\nb" gives just {"a"}.
        for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
            lines.push_back(text.substr(start, at - start));
        }
        return lines;
    }
};

}  // namespace parvo::test

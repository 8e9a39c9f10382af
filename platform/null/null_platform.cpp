/*
 * Implements each port as a no-op that finds nothing. Enumeration yields an empty list, opens fail
 * with NotFound, resources and files are absent, and the dialog controls drop every request. The
 * station hands engines these adapters and opens no session.
 */
#include "null_platform.h"

namespace parvo::null_platform {

bool NullDiskEnumerator::EnumerateDisks(std::vector<DiskRecord>& disks) {
    // Cleared so a vector reused from an earlier enumeration keeps no stale disks; true reports a
    // scan that succeeded and found none.
    disks.clear();
    return true;
}

OpenRefusalWords NullDeviceIo::RefusalWords() const {
    return {
        .permissionDenied = "Access to the stick was refused by the system.",
        .busy =
            "The stick is in use by another program; close it, and the stick is then "
            "found by itself.",
    };
}
int NullDeviceIo::Open(std::string_view, OpenAccess, OpenFailure& failure) {
    // The failure is filled before kInvalidDeviceId is returned, so callers read NotFound with
    // both other fields empty rather than leftover values.
    failure = {OpenError::NotFound, {}, {}};
    return kInvalidDeviceId;
}
TransportOutcome NullDeviceIo::Submit(int, const ScsiRequest&) {
    // Sends nothing and returns a value-initialised outcome.
    return {};
}
void NullDeviceIo::Close(int) {}

ResourceResult NullResourceStore::LoadResource(int) {
    return {ResourceLookup::NotFound, {}};
}

std::unique_ptr<BinaryFile> NullFileSystem::OpenForReading(std::string_view) {
    return nullptr;
}

void NullDialogControls::LogAppended(std::string_view) {}
void NullDialogControls::LogCleared() {}
void NullDialogControls::ShowStatusPicture(Picture) {}
void NullDialogControls::ShowProgress(int) {}
void NullDialogControls::EnableUpdateButton(bool) {}
void NullDialogControls::ShowUpdateButtonHint(std::string_view) {}
void NullDialogControls::ShowFilePath(std::string_view) {}
void NullDialogControls::ShowUpdateUnderWay(bool) {}
void NullDialogControls::ShowMessageBox(std::string_view) {}
void NullDialogControls::PostUpdateCommand() {}
// nullopt is how a cancelled chooser is reported.
std::optional<std::string> NullDialogControls::ChooseFirmwareFile() {
    return std::nullopt;
}
void NullDialogControls::ShowAboutDialog() {}
void NullDialogControls::ShowHelpDialog() {}
void NullDialogControls::DefaultSysCommand(unsigned, long) {}
void NullDialogControls::DisableDiagnosticControls() {}
void NullDialogControls::FitWindowToStatusArea() {}
void NullDialogControls::StartSupervisionTimer() {}
void NullDialogControls::CloseDialog() {}

EngineAdapters NullStationPlatform::MakeEngineAdapters() {
    // Only disks, devices and files are set; any other members of EngineAdapters keep their
    // defaults.
    EngineAdapters adapters;
    adapters.disks = std::make_unique<NullDiskEnumerator>();
    adapters.devices = std::make_unique<NullDeviceIo>();
    adapters.files = std::make_unique<NullFileSystem>();
    return adapters;
}

std::unique_ptr<StickSession> NullStationPlatform::OpenSession(std::string_view) {
    // No session log is kept for any port.
    return nullptr;
}

}  // namespace parvo::null_platform

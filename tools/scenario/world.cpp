/*
 * Plays the updater dialog against the simulated platform and writes every event to the given
 * stream as one line, a tag padded to eight columns followed by text. Operator actions pass
 * TakesOperatorAction, call the matching handler on history::RunRecorder, then call Deliver, which
 * hands queued device changes and posted update commands to the recorder until none remain.
 * RecordingDevice sits between the recorder and the platform, applying an optional request filter
 * and printing each command's bytes and outcome. PrintedHistory prints run records instead of
 * storing them. World itself answers the dialog's display, message box, diagnostics and file
 * calls, and prints picture, progress and button only when they change.
 */
#include "world.h"

#include <cstdio>
#include <cstring>

#include "embedded_resource_store.h"
#include "parvo_images.h"
#include "ports/diagnostic_text.h"

namespace parvo::scenario {

namespace {

// Reads from the stored byte vector by reference, so the ScenarioFile it came from must stay in
// files_, unchanged, while the reader lives.
class MemoryFile : public BinaryFile {
  public:
    explicit MemoryFile(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::optional<std::int64_t> Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    bool Rewind() override {
        position_ = 0;
        return true;
    }
    std::size_t Read(std::uint8_t* destination, std::size_t count) override {
        // At the end n is 0 and nothing is copied; for example, 10 bytes at position 8 with count
        // 4 copy 2 bytes.
        const std::size_t n = std::min(count, bytes_.size() - position_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, destination);
        position_ += n;
        return n;
    }

  private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t position_ = 0;
};

// Gives uppercase hex bytes separated by single spaces, so {0x12, 0xAB} gives "12 AB"; four chars
// hold a space, two digits and the terminator.
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", b);
        out += hex;
    }
    return out;
}

// Gives the four bytes from at as dotted decimal, so 100, 2, 0, 0 gives 100.2.0.0.
std::string QuadText(const sim::Header& h, int at) {
    return std::to_string(h[at]) + "." + std::to_string(h[at + 1]) + "." +
           std::to_string(h[at + 2]) + "." + std::to_string(h[at + 3]);
}

// Erased wins over everything else. Otherwise the name is header bytes 32 to 55 up to the first
// zero, with unprintable bytes shown as dots, and version and tag come from offsets 11 and 7.
std::string AreaText(const sim::AreaContent& area) {
    if (area.erased) {
        return "erased";
    }
    std::string text;
    if (area.header) {
        const sim::Header& h = *area.header;
        std::string name;
        for (int i = 32; i < 56 && h[i] != 0; ++i) {
            name.push_back(h[i] >= 0x20 && h[i] < 0x7F ? static_cast<char>(h[i]) : '.');
        }
        text = "version=" + QuadText(h, 11) + " tag=" + QuadText(h, 7) + " name=" + name;
    } else {
        text = "no header";
    }
    return text + (area.verifies ? " verifies" : " does-not-verify");
}

}  // namespace

// Carriage return and line feed become the two-character escapes \r and \n; other bytes below 0x20
// and 0x7F become \xNN, so ESC gives \x1B. Bytes from 0x80 up pass unchanged, and five chars hold
// the four-char escape and its terminator.
std::string Visible(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            // No other control byte reaches the terminal that shows the transcript.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Writes every request and its outcome as it passes to the simulated platform.
class World::RecordingDevice : public DeviceIo {
  public:
    RecordingDevice(World& world, DeviceIo& inner) : world_(world), inner_(inner) {}
    OpenRefusalWords RefusalWords() const override { return inner_.RefusalWords(); }
    // Volume events that the platform records during an open are printed right after it, before
    // the caller uses the id.
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        const int id = inner_.Open(path, access, failure);
        world_.ShowVolumeEvents();
        return id;
    }
    void Close(int id) override { inner_.Close(id); }
    // A filter that returns an outcome replaces the platform call, so the request never reaches
    // the stick. The printed line shows the outcome the recorder receives either way.
    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        std::optional<TransportOutcome> filtered;
        if (world_.requestFilter_) {
            filtered = world_.requestFilter_(request);
        }
        const TransportOutcome outcome = filtered ? *filtered : inner_.Submit(id, request);
        char status[32];
        // An incomplete request is reported before status, so scsiStatus is read only for
        // completed requests.
        if (!outcome.completed) {
            std::snprintf(status, sizeof status, "not-completed");
        } else if (outcome.scsiStatus == 0) {
            std::snprintf(status, sizeof status, "good");
        } else {
            std::snprintf(status, sizeof status, "status 0x%02X", outcome.scsiStatus);
        }
        world_.Print("cdb", Hex(request.cdb) + (request.direction == DATA_IN ? " in " : " out ") +
                                std::to_string(request.length) + " -> " + status);
        return outcome;
    }

  private:
    World& world_;
    DeviceIo& inner_;
};

class World::PrintedHistory : public UpdateHistory {
  public:
    explicit PrintedHistory(World& world) : world_(world) {}
    // Fields print as before>after with - for an empty side, so an empty before and X after prints
    // ->X. Times divide the clock's milliseconds by 1000, which gives tick numbers.
    HistoryWrite Add(const UpdateRecord& r) override {
        const auto change = [](const std::string& before, const std::string& after) {
            return (before.empty() ? "-" : before) + ">" + (after.empty() ? "-" : after);
        };
        world_.Print("history",
                     std::string(RunResultWord(r.result)) + " code=" + r.codeAtStart +
                         " port=" + r.port + " serial=" + change(r.serialBefore, r.serialAfter) +
                         " ef64=" + change(r.ef64Before, r.ef64After) +
                         " ef32=" + change(r.ef32Before, r.ef32After) + " file=" + r.fileName +
                         " size=" + std::to_string(r.fileSize) +
                         " sha256=" + r.fileSha256.substr(0, 16) +
                         " ticks=" + std::to_string(r.startedMs / 1000) + ">" +
                         std::to_string(r.endedMs / 1000) +
                         (r.failedStep.empty() ? "" : " step=" + r.failedStep) +
                         (r.lastDiagnostic.empty() ? "" : " last=" + Visible(r.lastDiagnostic)));
        // Every write is reported as succeeded.
        return {true, {}};
    }
    // Nothing is stored, so every query finds an empty list.
    std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery&, std::string&) override {
        return std::vector<UpdateRecord>{};
    }

  private:
    World& world_;
};

// The clock counts each tick as 1000 ms. The recorder gets this World as its diagnostics and file
// system, and the dialog takes its ports from the recorder, so the dialog's calls reach World
// through it.
World::World(std::ostream& out)
    : out_(out),
      device_(std::make_unique<RecordingDevice>(*this, platform_)),
      resources_(std::make_unique<EmbeddedResourceStore>(parvo_images_table())),
      history_(std::make_unique<PrintedHistory>(*this)),
      recorder_(std::make_unique<history::RunRecorder>(
          *history_, history::RecorderIdentity{"parvo-scenario", "0", "bench"}, platform_, *device_,
          static_cast<Diagnostics&>(*this), static_cast<FileSystem&>(*this),
          [this] { return std::int64_t{ticks_} * 1000; })),
      dlg_(Ports{recorder_->disks(), recorder_->devices(), *resources_, *this, *this,
                 recorder_->diagnostics()}) {
    // Attached only once dlg_ exists, since the dialog was built from the recorder's ports.
    recorder_->Attach(dlg_);
}

World::~World() = default;

void World::AddFile(const std::string& name, ScenarioFile file) {
    // A name added twice keeps only the later file.
    files_[name] = std::move(file);
}

// The tag is left-justified in eight columns. With empty text only the tag's own characters are
// written, so dismiss has no trailing spaces.
void World::Print(const char* tag, const std::string& text) {
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-8s", tag);
    out_ << (text.empty() ? std::string_view(padded, std::strlen(tag)) : std::string_view(padded))
         << (text.empty() ? "" : " ") << text << '\n';
}

void World::Note(const std::string& text) {
    Print("note", text);
}

void World::ShowVolumeEvents() {
    const std::vector<std::string>& events = platform_.volumeEvents();
    // shownVolumeEvents_ counts the events already printed, so each event is printed once however
    // often this runs.
    for (; shownVolumeEvents_ < events.size(); ++shownVolumeEvents_) {
        // The mount point comes from the scenario's desktop directive.
        Print("volume", Visible(events[shownVolumeEvents_]));
    }
}

void World::Step(int line, const std::string& text) {
    Print("step", std::to_string(line) + ": " + Visible(text));
}

// Each pass prints new volume events, hands this pass's device changes to the recorder, then runs
// at most one posted update. The loop repeats while updates remain or changes arrived, so changes
// caused by an update are delivered too.
void World::Deliver() {
    for (;;) {
        ShowVolumeEvents();
        const auto events = platform_.TakeDeviceEventsWithPorts();
        // Without a window the events just taken are dropped, not kept for later.
        if (!WindowExists()) {
            if (!events.empty()) {
                Note("no window: the device change reaches nobody");
            }
            return;
        }
        for (const auto& [event, port] : events) {
            Print("device", std::string(event == kDeviceArrival ? "arrival" : "removal") +
                                (showPorts_ ? " at " + port : ""));
            recorder_->OnDeviceChange(event, 0);
        }
        // The posted command runs here, after the handler that posted it has returned.
        if (posted_ > 0) {
            --posted_;
            Print("dispatch", "update");
            recorder_->OnBnClickedUpdate();
            continue;
        }
        if (events.empty()) {
            return;
        }
    }
}

// Refused while the window is gone or a message box is open.
bool World::TakesOperatorAction(const char* action) {
    if (!WindowExists()) {
        Note(std::string("the tool is not running: ") + action + " does nothing");
        return false;
    }
    if (boxDepth_ > 0) {
        Note(std::string("a message box is open: ") + action + " cannot be reached");
        return false;
    }
    return true;
}

void World::Start() {
    if (started_) {
        Note("the tool runs already: start does nothing");
        return;
    }
    started_ = true;
    recorder_->OnInitDialog();
    Deliver();
}

void World::Browse(const std::string* name) {
    if (!TakesOperatorAction("Browse")) {
        return;
    }
    // nullptr stands for a cancelled chooser, and ChooseFirmwareFile then returns no file.
    chooserAnswer_ = name != nullptr ? std::optional<std::string>(*name) : std::nullopt;
    recorder_->OnBnClickedBrowse();
    Deliver();
}

void World::PressUpdate() {
    if (!TakesOperatorAction("Update F/W")) {
        return;
    }
    // The disabled button is checked here, so the recorder's handler is not called at all.
    if (!dlg_.state.updateButtonEnabled) {
        Note("Update F/W is disabled: the press does nothing");
        return;
    }
    recorder_->OnBnClickedUpdate();
    Deliver();
}

void World::PressTest() {
    if (!TakesOperatorAction("TEST")) {
        return;
    }
    recorder_->OnBnClickedTest();
    Deliver();
}

void World::SysCommand(unsigned id) {
    if (!TakesOperatorAction("the system menu")) {
        return;
    }
    recorder_->OnSysCommand(id, 0);
    Deliver();
}

void World::Close() {
    if (!TakesOperatorAction("closing the window")) {
        return;
    }
    // No Deliver follows the close.
    recorder_->OnCancel();
}

void World::Tick() {
    // ticks_ counts only ticks that ran, and the recorder's clock is built from it.
    if (!timerRunning_) {
        Note("no timer runs: the tick does nothing");
        return;
    }
    Print("tick", std::to_string(++ticks_));
    recorder_->OnTimer(kSupervisionTimerId);
    Deliver();
}

void World::Unplug(bool notify) {
    platform_.UnplugStick(notify);
    Deliver();
}

void World::Plug(bool notify) {
    platform_.PlugStick(notify);
    Deliver();
}

// An unplug then a plug, with the same notification choice, each followed by Deliver.
void World::Restart(bool notify) {
    // The tool is idle meanwhile: it hears of the removal while the stick is away.
    Unplug(notify);
    Plug(notify);
}

// Another device's change goes straight to the recorder, never through the platform's event queue.
void World::OtherDeviceChange(unsigned eventType) {
    if (!WindowExists()) {
        Note("no window: the device change reaches nobody");
        return;
    }
    Print("device",
          eventType == kDeviceArrival ? "arrival (another device)" : "removal (another device)");
    recorder_->OnDeviceChange(eventType, 0);
    Deliver();
}

void World::Dismiss() {
    if (boxDepth_ == 0) {
        Note("no message box is open");
        return;
    }
    // Only sets the flag; ShowMessageBox closes the box after its loop returns.
    dismissed_ = true;
}

bool World::DismissPending() const {
    return dismissed_;
}

void World::AttemptFailed(const FailedAttempt& record) {
    Print("diag", Visible(DescribeFailedAttempt(record)));
}

void World::OpenRefused(const RefusedOpen& record) {
    Print("diag", Visible(DescribeRefusedOpen(record)));
}

void World::LogAppended(std::string_view line) {
    // Every line must be at least two bytes long.
    line.remove_suffix(2);  // the "\r\n" every line ends in
    Print("log", Visible(line));
}

void World::LogCleared() {
    Print("log", "(emptied)");
}

void World::ShowStatusPicture(Picture picture) {
    // onPass_ runs on each PASS call, even when PASS already shows; only the printed line is
    // limited to changes.
    if (picture == PICTURE_PASS && onPass_) {
        onPass_();
    }
    if (picture == shownPicture_) {
        return;
    }
    shownPicture_ = picture;
    Print("picture", std::to_string(picture) + (picture == PICTURE_PASS   ? " PASS"
                                                : picture == PICTURE_FAIL ? " FAIL"
                                                                          : " idle"));
}

void World::ShowProgress(int position) {
    if (position == shownProgress_) {
        return;
    }
    shownProgress_ = position;
    Print("progress", std::to_string(position));
}

void World::EnableUpdateButton(bool enabled) {
    if (int(enabled) == shownButton_) {
        return;
    }
    shownButton_ = enabled;
    Print("button", enabled ? "enabled" : "disabled");
}

void World::ShowFilePath(std::string_view path) {
    Print("path", Visible(path));
}

void World::ShowMessageBox(std::string_view text) {
    Print("box", Visible(text));
    // Operator actions are refused while boxDepth_ is positive. Each nested box resets dismissed_,
    // and the reset after the loop keeps a dismissal from carrying into the next box.
    ++boxDepth_;
    dismissed_ = false;
    if (boxLoop_) {
        boxLoop_();
    }
    if (!dismissed_) {
        Note("the message box closes: nothing is left to play inside it");
    }
    dismissed_ = false;
    --boxDepth_;
    Print("dismiss", "");
}

void World::PostUpdateCommand() {
    // Only counted here; Deliver runs it once the current handler has returned.
    ++posted_;
    Print("post", "update");
}

std::optional<std::string> World::ChooseFirmwareFile() {
    return chooserAnswer_;
}

void World::ShowAboutDialog() {
    Print("dialog", "about");
}
void World::ShowHelpDialog() {
    Print("dialog", "help");
}
void World::DefaultSysCommand(unsigned id, long) {
    Print("dialog", "default system command " + std::to_string(id));
}

void World::StartSupervisionTimer() {
    timerRunning_ = true;
}

void World::CloseDialog() {
    // With the timer stopped, later ticks do nothing.
    closed_ = true;
    timerRunning_ = false;
    Print("dialog", "closed");
}

std::unique_ptr<BinaryFile> World::OpenForReading(std::string_view path) {
    const auto it = files_.find(std::string(path));
    // A missing name, or a file marked not openable, gives no reader.
    if (it == files_.end() || !it->second.openable) {
        return nullptr;
    }
    return std::make_unique<MemoryFile>(it->second.bytes);
}

void World::Summarise() {
    // The tool ends here: a run still open is written as it stands.
    recorder_->Finish();
    const UpdaterState& s = dlg_.state;
    char mode[8];
    // Eight bytes fit 0x, four hex digits and the terminator.
    std::snprintf(mode, sizeof mode, "0x%04X", s.deviceMode);
    Print("state", std::string("deviceMode=") + mode);
    Print("state", "devicePath=" + std::string(s.devicePath.empty() ? "(empty)" : "(set)"));
    Print("state", "deviceReady=" + std::to_string(s.deviceReady));
    Print("state", "applicationCode=" + std::to_string(s.applicationCode));
    Print("state", "fileSelected=" + std::to_string(s.fileSelected));
    Print("state", "fileNameEdit=" + Visible(s.fileNameText));
    Print("state", "ef64State=" + std::to_string(s.ef64State));
    Print("state", "ef32State=" + std::to_string(s.ef32State));
    Print("state", "mask0210=" + std::to_string(s.mask0210));
    Print("state", "restartPending=" + std::to_string(s.restartPending));
    Print("state", "autoUpdateCountdown=" + std::to_string(s.autoUpdateCountdown));
    Print("state", "detectTicks=" + std::to_string(s.detectTicks));
    Print("state", "maskProbeTicks=" + std::to_string(s.maskProbeTicks));
    Print("state", "resultHoldTicks=" + std::to_string(s.resultHoldTicks));
    Print("state", "updateButton=" + std::string(s.updateButtonEnabled ? "enabled" : "disabled"));
    Print("state", "statusPicture=" + std::to_string(s.statusPicture));
    Print("state", "progress=" + std::to_string(s.progressPosition));
    // Flash lines appear only while the platform has a stick.
    if (platform_.HasStick()) {
        sim::SimulatedStick& stick = platform_.stick();
        Print("flash", "EF64 " + AreaText(stick.Ef64()));
        Print("flash", "EF32_0 " + AreaText(stick.Ef32()));
    }
    Print("check", "open-handles=" + std::to_string(platform_.openHandles()) +
                       " violations=" + std::to_string(platform_.violations().size()));
    for (const std::string& violation : platform_.violations()) {
        Print("check", "violation: " + violation);
    }
}

}  // namespace parvo::scenario

#include "station/stick_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/usb_found.h"
#include "ports/device_change.h"
#include "ports/diagnostic_text.h"

namespace parvo::station {

namespace {

constexpr std::size_t kLastLines = 8;
constexpr std::size_t kPendingLines = 200;
// How long a FAIL that a vanished stick could explain waits for the removal to show: the
// kernel tells of a pulled stick's disk well after its commands have failed, over half a
// second later on a busy machine.
constexpr std::chrono::milliseconds kVerdictWindow{3000};
// Data bytes one area's programming sends: its main memory and its information pages.
constexpr std::uint64_t kEf64Bytes = kMainMemoryLength + kInfoPageLength;
constexpr std::uint64_t kEf32Bytes = kMainMemoryLength + 2 * kInfoPageLength;

// The bar's share of each stretch of an update, in thousandths: the restart into the
// loader, the erase, the programming with its checks, and the restart into the new code.
constexpr int kPressed = 10;
constexpr int kRestartingIntoLoader = 50;
constexpr int kErasing = 150;
constexpr int kProgrammingFrom = 200;
constexpr int kProgrammingSpan = 650;
constexpr int kRestarting = 900;
constexpr int kFinished = 1000;

std::string VersionOfHeader(const std::uint8_t* header) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", header[11], header[12], header[13], header[14]);
    return text;
}

std::string CodeOf(const StickIdentity& stick) {
    switch (stick.productId) {
        case MODE_MASK_CODE:
            return "mask ROM";
        case MODE_PROTECT_CODE:
            return "protect";
        case MODE_APP_OTA_CODE:
            return stick.serial.starts_with(kOtaSerialMarker) ? "OTA" : "application";
        default:
            return {};
    }
}

// A box's text on one line.
std::string OneLine(std::string_view text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
            continue;
        }
        line += text[i];
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// A transport failure leaves open whether the stick is still there; a stick that answered
// with a status was there to answer.
bool MayBeGone(const TransportOutcome& outcome) {
    return outcome.category == TransportCategory::NotSent ||
           outcome.category == TransportCategory::SystemCallFailed ||
           outcome.category == TransportCategory::HostError ||
           outcome.category == TransportCategory::DriverError;
}

constexpr std::string_view kUnsupportedFileBox = "Firmware file(Binx) is not supported";

// How long a claim refused before anything was sent is tried again, a tick apart, before
// the refusal stands as the stick's FAIL.
constexpr std::chrono::seconds kClaimRetryWindow{15};

}  // namespace

// The dialog's diagnostic records: into the stick's session, and the last failed attempt
// kept for the reason a FAIL gives.
class StickEngine::Diagnostics : public parvo::Diagnostics {
  public:
    explicit Diagnostics(StickEngine& engine) : engine_(engine) {}
    void AttemptFailed(const FailedAttempt& record) override {
        engine_.lastFailure_ = record;
        engine_.lastDiagnostic_ = DescribeFailedAttempt(record);
        engine_.Diagnostic(engine_.lastDiagnostic_);
    }
    void OpenRefused(const RefusedOpen& record) override {
        if (engine_.inPress_ && record.access == OpenAccess::Claim) {
            engine_.claimRefused_ = record.failure.error;
        }
        engine_.lastDiagnostic_ = DescribeRefusedOpen(record);
        engine_.Diagnostic(engine_.lastDiagnostic_);
    }

  private:
    StickEngine& engine_;
};

StickEngine::StickEngine(std::string port, StationPlatform& platform, StationObserver& observer,
                         JobSlots& slots, std::atomic<std::uint64_t>& visits,
                         EngineSettings settings)
    : port_(std::move(port)),
      platform_(platform),
      observer_(observer),
      slots_(slots),
      visits_(visits),
      settings_(std::move(settings)) {
    row_.port = port_;
    row_.name = settings_.name;
    published_ = row_;
}

StickEngine::~StickEngine() {
    if (thread_.joinable()) {
        Post({Kind::Stop});
        thread_.join();
    }
}

void StickEngine::Start() {
    thread_ = std::thread([this] { Run(); });
}

void StickEngine::Post(Message message) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
    }
    wake_.notify_one();
}

void StickEngine::DeviceChanged(unsigned event) {
    Post({Kind::DeviceChange, event});
}
void StickEngine::UpdateIfReady() {
    Post({Kind::Update});
}
void StickEngine::SetAutoUpdate(bool on) {
    Post({Kind::Auto, 0, on});
}
void StickEngine::Retry() {
    Post({Kind::Retry});
}
void StickEngine::ConfirmDowngrade() {
    Post({Kind::Confirm});
}
void StickEngine::SetName(std::string name) {
    Post({Kind::Name, 0, false, std::move(name)});
}
void StickEngine::SetFirmware(std::string path) {
    Post({Kind::Firmware, 0, false, std::move(path)});
}

StickRow StickEngine::Row() const {
    std::lock_guard lock(mutex_);
    return published_;
}

bool StickEngine::Restarting() const {
    std::lock_guard lock(mutex_);
    return published_.phase == Phase::RestartingIntoLoader ||
           published_.phase == Phase::Restarting ||
           (published_.phase == Phase::Done && published_.result == Result::Pass);
}

void StickEngine::Run() {
    adapters_ = platform_.MakeEngineAdapters();
    view_ = std::make_unique<PortDiskView>(*adapters_.disks, port_);
    watch_ = std::make_unique<WatchedDeviceIo>(
        *adapters_.devices, [this](const SentCommand& sent) { OnCommand(sent); });
    controls_ = std::make_unique<EngineControls>([this](std::string_view line) { LogLine(line); });
    controls_->SetFirmware(settings_.firmware);
    diagnostics_ = std::make_unique<Diagnostics>(*this);
    dialog_ = std::make_unique<COrlimbISPDlg>(
        Ports{*view_, *watch_, platform_.resources(), *adapters_.files, *controls_, *diagnostics_});

    RunDialog([this] { dialog_->OnInitDialog(); });
    if (!controls_->timerStarted()) {
        // Without the embedded images the dialog runs no timer and can update nothing.
        row_.status = "the tool is damaged (an embedded image is missing): reinstall it";
        Publish();
    } else if (!settings_.firmware.empty()) {
        RunDialog([this] { dialog_->OnBnClickedBrowse(); });
    }

    auto next = Clock::now() + settings_.tick;
    for (bool running = true; running;) {
        std::deque<Message> messages;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, next, [this] { return !queue_.empty(); });
            messages.swap(queue_);
        }
        for (const Message& message : messages) {
            if (message.kind == Kind::Stop) {
                running = false;
                break;
            }
            Handle(message);
        }
        if (!running) {
            break;
        }
        if (controls_->timerStarted() && Clock::now() >= next) {
            next = Clock::now() + settings_.tick;
            Tick();
        }
        MaybePress();
        Publish();
    }
    ReleaseSlot();
    // Everything the thread made goes on the thread, the dialog before what it uses.
    dialog_.reset();
    session_.reset();
    diagnostics_.reset();
    controls_.reset();
    watch_.reset();
    view_.reset();
    adapters_ = {};
}

void StickEngine::Handle(const Message& message) {
    switch (message.kind) {
        case Kind::DeviceChange:
            RunDialog([this, &message] { dialog_->OnDeviceChange(message.event, 0); });
            break;
        case Kind::Update:
            if (visit_ && row_.result == Result::None) {
                wantUpdate_ = true;
            }
            break;
        case Kind::Auto:
            settings_.autoUpdate = message.on;
            if (message.on && visit_ && row_.result == Result::None) {
                wantUpdate_ = true;
            }
            break;
        case Kind::Retry:
            if (!visit_ || row_.result != Result::Fail || UpdateUnderWay(dialog_->state)) {
                break;
            }
            row_.result = Result::None;
            row_.reason.clear();
            row_.status.clear();
            afterResult_ = false;
            wantUpdate_ = true;
            if (fileRefused_ || !dialog_->state.fileSelected) {
                fileRefused_ = false;
                RunDialog([this] { dialog_->OnBnClickedBrowse(); });
            }
            // As a replug would: the stick is found and checked again at once.
            RunDialog([this] { dialog_->OnDeviceChange(kDeviceArrival, 0); });
            break;
        case Kind::Confirm:
            if (row_.needsConfirmation) {
                confirmed_ = true;
                wantUpdate_ = true;
                row_.needsConfirmation = false;
                row_.status.clear();
            }
            break;
        case Kind::Name:
            row_.name = message.text;
            break;
        case Kind::Firmware:
            settings_.firmware = message.text;
            controls_->SetFirmware(message.text);
            // A stick under way keeps the file it was checked against; it takes the new
            // one with its next visit.
            if (!runActive_ && !UpdateUnderWay(dialog_->state)) {
                row_.fileVersion.clear();
                row_.plan = Plan::Unknown;
                fileRefused_ = false;
                confirmed_ = false;
                RunDialog([this] { dialog_->OnBnClickedBrowse(); });
            }
            break;
        case Kind::Stop:
            break;
    }
}

void StickEngine::Tick() {
    if (std::exchange(redetect_, false)) {
        RunDialog([this] { dialog_->OnDeviceChange(kDeviceArrival, 0); });
    }
    RunDialog([this] { dialog_->OnTimer(kSupervisionTimerId); });
    if (verdictTicks_ > 0) {
        // A FAIL on a transport error: a pulled stick shows by its absence in a listing.
        std::vector<DiskRecord> disks;
        view_->EnumerateDisks(disks);
        if (!view_->stickPresent()) {
            verdictTicks_ = 0;
            MarkRemoved();
        } else if (--verdictTicks_ == 0) {
            Fail(failedReason_);
        }
    }
    if (leftAt_ && Clock::now() - *leftAt_ > settings_.restartGrace) {
        EndVisit();
    }
    if (runActive_) {
        row_.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runStart_);
    }
}

void StickEngine::Press() {
    RunDialog([this] { dialog_->OnBnClickedUpdate(); }, true);
}

void StickEngine::Call(const std::function<void()>& handler, bool press) {
    if (press) {
        if (!runActive_) {
            StartRun();
        }
        row_.status.clear();
        row_.needsConfirmation = false;
        row_.underWay = true;
        Advance(row_.phase == Phase::Checking ? Phase::Ready : row_.phase, kPressed);
    }
    if (press) {
        sentInPress_ = 0;
        claimRefused_.reset();
    }
    inPress_ = press;
    handler();
    inPress_ = false;
    const std::vector<std::string> boxes = controls_->TakeBoxes();
    const std::optional<Picture> picture = controls_->TakeResult();
    if (picture || (press && !boxes.empty())) {
        TakeResult(picture, boxes);
        return;
    }
    for (const std::string& box : boxes) {
        if (std::string_view(box).starts_with(kUnsupportedFileBox)) {
            // The dialog has dropped the file; the stick keeps it refused until a retry,
            // another file or the next stick.
            fileRefused_ = true;
            failedPhase_.clear();
            if (visit_) {
                Fail(OneLine(box));
            }
        } else {
            row_.status = OneLine(box);
            statusFromBox_ = true;
        }
    }
}

void StickEngine::RunDialog(const std::function<void()>& handler, bool press) {
    Call(handler, press);
    while (controls_->TakePosted()) {
        Call([this] { dialog_->OnBnClickedUpdate(); }, true);
    }
    TrackPresence();
    Classify();
    Publish();
}

void StickEngine::StartRun() {
    runActive_ = true;
    ++row_.runs;
    row_.progress = 0;
    row_.result = Result::None;
    row_.reason.clear();
    row_.ef64After.clear();
    row_.ef32After.clear();
    row_.ending.reset();
    row_.failedStep.clear();
    row_.lastDiagnostic.clear();
    lastDiagnostic_.clear();
    row_.started = std::chrono::system_clock::now();
    runStart_ = Clock::now();
    row_.elapsed = {};
    programmed_ = 0;
    toProgram_ = 0;
    lastFailure_.reset();
    afterResult_ = false;
    claimRetryUntil_.reset();
}

void StickEngine::FinishRun() {
    if (runActive_) {
        row_.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runStart_);
    }
    runActive_ = false;
    wantUpdate_ = false;
    confirmed_ = false;
    afterResult_ = true;
    verdictTicks_ = 0;
    row_.underWay = false;
    row_.phase = Phase::Done;
    ReleaseSlot();
}

void StickEngine::TakeResult(std::optional<Picture> picture,
                             const std::vector<std::string>& boxes) {
    if (picture == PICTURE_PASS) {
        row_.result = Result::Pass;
        row_.ending = RunResult::Pass;
        row_.reason.clear();
        row_.status.clear();
        row_.progress = kFinished;
        FinishRun();
        return;
    }
    failedPhase_ = row_.phase == Phase::Ready || row_.phase == Phase::Checking
                       ? std::string()
                       : std::string(PhaseText(row_.phase));
    const std::string boxText = boxes.empty() ? std::string() : OneLine(boxes.back());
    const std::string reason = boxText.empty() ? ReasonOfFailure() : boxText;
    // Nothing reached the stick: its claim was refused. Right after an arrival (the return
    // from its restart into the loader above all) udev or a desktop's probe may still hold
    // or be granting its nodes, so the press is made again at the next ticks for a while.
    // A volume or a device stacked on the stick that the tool could not release stays until
    // the operator acts: it is told at once.
    if (picture && sentInPress_ == 0 && claimRefused_ && *claimRefused_ != OpenError::Mounted &&
        *claimRefused_ != OpenError::Held && row_.present) {
        const auto now = Clock::now();
        if (!claimRetryUntil_) {
            claimRetryUntil_ = now + kClaimRetryWindow;
        }
        if (now < *claimRetryUntil_) {
            row_.status = "the system has not yet handed over the stick: trying again";
            wantUpdate_ = true;
            redetect_ = true;
            return;
        }
    }
    // A stick pulled in the middle fails its command with a transport error before its
    // removal reaches us: the verdict waits until a listing shows whether it is there.
    if (picture && boxText.empty() && lastFailure_ && MayBeGone(lastFailure_->outcome)) {
        // Judged at the ticks within the window, and at two at the least.
        verdictTicks_ = std::max<int>(
            2, static_cast<int>((kVerdictWindow + settings_.tick - std::chrono::milliseconds(1)) /
                                settings_.tick));
        failedReason_ = reason;
        return;
    }
    // Nothing was written where the claim was refused or nothing reached the stick; a box
    // at the press refused the stick or the file.
    RunResult ending = RunResult::Fail;
    if (claimRefused_ || (picture && sentInPress_ == 0 && boxText.empty())) {
        ending = RunResult::NotOpened;
    } else if (!boxText.empty()) {
        ending = RunResult::Refused;
    }
    Fail(reason, ending);
}

std::string StickEngine::ReasonOfFailure() const {
    const std::string what = failedPhase_.empty() ? "the update" : failedPhase_;
    if (lastFailure_) {
        return what + " failed: " + lastFailure_->command + ": " +
               DescribeOutcome(lastFailure_->outcome);
    }
    // Else the last line of the log that says more than that it failed.
    for (auto line = row_.lastLines.rbegin(); line != row_.lastLines.rend(); ++line) {
        if (!line->starts_with("Updat FW") && !line->starts_with("FAIL")) {
            return what + " failed: " + *line;
        }
    }
    return what + " failed";
}

void StickEngine::Fail(std::string reason, std::optional<RunResult> ending) {
    row_.result = Result::Fail;
    row_.reason = std::move(reason);
    // A run that was under way ended; a file refused by the checks ended none.
    row_.ending = runActive_ || ending == RunResult::Refused ? ending : std::nullopt;
    NoteFailure();
    FinishRun();
}

void StickEngine::NoteFailure() {
    row_.failedStep = lastFailure_ ? lastFailure_->command : std::string();
    row_.lastDiagnostic = lastDiagnostic_;
}

void StickEngine::MarkRemoved() {
    row_.phase = Phase::Removed;
    row_.ending = RunResult::Removed;  // until it comes back and the run goes on
    NoteFailure();
    row_.status = "removed while " +
                  (failedPhase_.empty() ? std::string("updating") : failedPhase_) +
                  ": plug it back into the same port";
    row_.underWay = true;
    wantUpdate_ = true;
    ReleaseSlot();
}

void StickEngine::ReleaseSlot() {
    if (holdingSlot_) {
        holdingSlot_ = false;
        slots_.Release();
    }
}

void StickEngine::TrackPresence() {
    if (!view_ || view_->listings() == seenListings_) {
        return;  // nothing new learnt of the port
    }
    seenListings_ = view_->listings();
    if (view_->stickPresent()) {
        const StickIdentity& stick = view_->stick();
        const bool otaSerial = stick.serial.starts_with(kOtaSerialMarker);
        if (visit_ && row_.result != Result::None) {
            // Back from the restart after its result, or another stick in its place, even
            // one swapped in between two listings.
            const bool known = otaSerial || std::find(serialsSeen_.begin(), serialsSeen_.end(),
                                                      stick.serial) != serialsSeen_.end();
            if (known) {
                leftAt_.reset();
            } else {
                EndVisit();
            }
        }
        if (!visit_) {
            BeginVisit();
        }
        row_.present = true;
        row_.productId = stick.productId;
        row_.code = CodeOf(stick);
        if (!otaSerial || row_.serial.empty()) {
            row_.serial = stick.serial;
        }
        if (std::find(serialsSeen_.begin(), serialsSeen_.end(), stick.serial) ==
            serialsSeen_.end()) {
            serialsSeen_.push_back(stick.serial);
        }
        watch_->SetDialect(stick.productId == MODE_PROTECT_CODE ? IspDialect::Protect
                                                                : IspDialect::MaskOrOta);
        if (row_.phase == Phase::Removed) {
            row_.phase = Phase::Checking;
            row_.status = "plugged back in: the update goes on";
        }
        if (statusFromBox_ && dialog_->state.deviceReady) {
            statusFromBox_ = false;
            row_.status.clear();
        }
        return;
    }
    if (!visit_) {
        return;
    }
    row_.present = false;
    if (verdictTicks_ > 0) {
        verdictTicks_ = 0;
        MarkRemoved();
    } else if (row_.phase == Phase::Removed || UpdateUnderWay(dialog_->state)) {
        // Awaited at the port, or restarting into its loader inside the update.
    } else if (runActive_) {
        failedPhase_ = std::string(PhaseText(row_.phase));
        MarkRemoved();
    } else if (row_.result != Result::None) {
        if (!leftAt_) {
            leftAt_ = Clock::now();
        }
    } else {
        EndVisit();
    }
}

void StickEngine::BeginVisit() {
    StickRow fresh;
    fresh.port = port_;
    fresh.name = row_.name;
    fresh.visit = ++visits_;
    fresh.present = true;
    fresh.phase = Phase::Checking;
    fresh.lastLines = row_.lastLines;
    row_ = std::move(fresh);
    visit_ = true;
    session_ = platform_.OpenSession(port_);
    if (session_) {
        row_.logPath = session_->LogPath();
        for (const std::string& line : pendingLines_) {
            session_->AppendLog(line);
        }
    }
    pendingLines_.clear();
    wantUpdate_ = settings_.autoUpdate;
    confirmed_ = false;
    runActive_ = false;
    afterResult_ = false;
    verdictTicks_ = 0;
    leftAt_.reset();
    serialsSeen_.clear();
    if (fileRefused_ || (!dialog_->state.fileSelected && !settings_.firmware.empty())) {
        fileRefused_ = false;
        dialog_->OnBnClickedBrowse();
    }
    pendingChanges_ |= kRowFound;
}

void StickEngine::EndVisit() {
    ReleaseSlot();
    session_.reset();
    visit_ = false;
    wantUpdate_ = false;
    runActive_ = false;
    confirmed_ = false;
    verdictTicks_ = 0;
    leftAt_.reset();
    statusFromBox_ = false;
    StickRow empty;
    empty.port = port_;
    empty.name = row_.name;
    row_ = std::move(empty);
    pendingChanges_ |= kRowLeft;
    // Told before a stick that takes its place is.
    Publish();
}

void StickEngine::Classify() {
    if (!visit_ || runActive_ || row_.result != Result::None || !row_.present) {
        return;
    }
    const UpdaterState& state = dialog_->state;
    Plan plan = Plan::Unknown;
    if (state.deviceReady && state.applicationCode) {
        switch (state.ef64State) {
            case EF64_ANTIQUE:
                plan = Plan::Install;
                break;
            case EF64_OLD:
                plan = Plan::Upgrade;
                break;
            case EF64_CURRENT:
                plan = Plan::Reinstall;
                break;
            case EF64_NEW:
                plan = Plan::Downgrade;
                break;
            case EF64_UNKNOWN:
                break;
        }
    } else if (state.deviceReady) {
        plan = Plan::Install;  // found in its loader: nothing to compare with
    }
    row_.plan = ReadyToPress() ? plan : Plan::Unknown;
    if (row_.plan == Plan::Unknown) {
        row_.needsConfirmation = false;
    }
    row_.phase = row_.plan == Plan::Unknown ? Phase::Checking : Phase::Ready;
}

bool StickEngine::ReadyToPress() const {
    const UpdaterState& state = dialog_->state;
    if (!state.deviceReady || !state.fileSelected || !controls_->buttonEnabled() ||
        UpdateUnderWay(state)) {
        return false;
    }
    // In application code both checks must have classified the stick: the Update command
    // hands over nothing while EF32_0 is unclassified.
    if (state.applicationCode) {
        return state.ef64State == EF64_ANTIQUE ||
               (state.ef64State != EF64_UNKNOWN && state.ef32State != EF32_UNKNOWN);
    }
    return true;
}

void StickEngine::MaybePress() {
    if (!visit_ || !wantUpdate_ || row_.result != Result::None || verdictTicks_ > 0 ||
        !row_.present || row_.phase == Phase::Removed || !ReadyToPress()) {
        return;
    }
    if (!runActive_ && row_.plan == Plan::Downgrade && settings_.downgrades == Downgrades::Refuse) {
        failedPhase_.clear();
        Fail("a downgrade from " + row_.ef64Before + " to " + row_.fileVersion +
                 ", not written: downgrades are not allowed (--allow-downgrade)",
             RunResult::Refused);
        return;
    }
    if (!runActive_ && row_.plan == Plan::Downgrade &&
        settings_.downgrades == Downgrades::Confirm && !confirmed_) {
        if (!row_.needsConfirmation) {
            row_.needsConfirmation = true;
            row_.status = "a downgrade: written only once the operator confirms it";
        }
        return;
    }
    if (!holdingSlot_) {
        if (!slots_.TryAcquire()) {
            row_.status = "waiting for a free slot";
            return;
        }
        holdingSlot_ = true;
    }
    Press();
}

void StickEngine::LogLine(std::string_view line) {
    if (session_) {
        session_->AppendLog(line);
    } else {
        pendingLines_.emplace_back(line);
        if (pendingLines_.size() > kPendingLines) {
            pendingLines_.pop_front();
        }
    }
    // The lines shown beside a result are those that led to it: the detections that follow
    // it, or a FAIL still waiting for its verdict, go to the session's log only.
    if (row_.result != Result::None || verdictTicks_ > 0) {
        return;
    }
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return;
    }
    row_.lastLines.emplace_back(text);
    if (row_.lastLines.size() > kLastLines) {
        row_.lastLines.erase(row_.lastLines.begin());
    }
}

void StickEngine::Diagnostic(const std::string& line) {
    if (session_) {
        session_->AppendDiagnostic(line);
    }
}

void StickEngine::OnCommand(const SentCommand& sent) {
    if (inPress_) {
        ++sentInPress_;
    }
    if (!sent.command) {
        return;
    }
    const ScsiRequest& request = sent.request;
    const bool answered = sent.outcome.category == TransportCategory::Good;
    const bool header = answered && request.data != nullptr && request.length >= kHeaderLength;
    switch (*sent.command) {
        case ISP_CMD_READ_EF64_HEADER:
            if (header) {
                (afterResult_ ? row_.ef64After : row_.ef64Before) = VersionOfHeader(request.data);
            }
            break;
        case ISP_CMD_READ_EF32_HEADER:
            if (header) {
                (afterResult_ ? row_.ef32After : row_.ef32Before) = VersionOfHeader(request.data);
            }
            break;
        case ISP_CMD_LOAD_IMAGE_HEAD: {
            // The EF32_0 check has the stick decipher the built-in OTA image's header, the
            // EF64 check the file's.
            const ByteView ota = dialog_->state.otaImage;
            otaHeadLoaded_ = request.data != nullptr && ota.size() >= request.length &&
                             std::memcmp(request.data, ota.data(), request.length) == 0;
            break;
        }
        case ISP_CMD_READ_IMAGE_HEADER:
            if (header && !otaHeadLoaded_) {
                row_.fileVersion = VersionOfHeader(request.data);
            }
            break;
        case ISP_CMD_EXECUTE:
            if (runActive_) {
                Advance(Phase::RestartingIntoLoader, kRestartingIntoLoader);
            }
            break;
        case ISP_CMD_ERASE_EF64_MAIN:
        case ISP_CMD_ERASE_EF64_INFO:
            if (runActive_) {
                Advance(Phase::Erasing, kErasing);
            }
            break;
        case ISP_CMD_PROGRAM_EF32_MAIN:
        case ISP_CMD_PROGRAM_EF32_INFO:
        case ISP_CMD_PROGRAM_EF64_MAIN:
        case ISP_CMD_PROGRAM_EF64_INFO:
            if (runActive_) {
                const bool ef32 = *sent.command == ISP_CMD_PROGRAM_EF32_MAIN ||
                                  *sent.command == ISP_CMD_PROGRAM_EF32_INFO;
                if (toProgram_ == 0) {
                    // EF32_0 comes first where both areas are programmed in one run.
                    toProgram_ = ef32 ? kEf32Bytes + kEf64Bytes : kEf64Bytes;
                }
                if (answered) {
                    programmed_ += request.length;
                }
                const auto done = std::min(programmed_, toProgram_);
                Advance(Phase::Programming,
                        kProgrammingFrom + static_cast<int>(kProgrammingSpan * done / toProgram_));
            }
            break;
        case ISP_CMD_CHECKSUM_EF32_MAIN:
        case ISP_CMD_CHECKSUM_EF32_INFO:
        case ISP_CMD_CHECKSUM_EF64_MAIN:
        case ISP_CMD_CHECKSUM_EF64_INFO:
            if (runActive_) {
                Advance(Phase::Verifying, row_.progress + 5);
            }
            break;
        case ISP_CMD_JUMP_EFLASH:
            if (runActive_) {
                Advance(Phase::Restarting, kRestarting);
            }
            break;
        default:
            break;
    }
    Publish();
}

void StickEngine::Advance(Phase phase, int progress) {
    row_.phase = phase;
    row_.progress = std::max(row_.progress, std::min(progress, kFinished - 1));
}

void StickEngine::Publish() {
    unsigned changes = pendingChanges_;
    const StickRow& last = lastSent_;
    if (row_.phase != last.phase || row_.underWay != last.underWay ||
        row_.present != last.present) {
        changes |= kRowPhase;
    }
    if (row_.progress != last.progress) {
        changes |= kRowProgress;
    }
    if (row_.result != last.result || row_.reason != last.reason) {
        changes |= kRowResult;
    }
    if (row_.serial != last.serial || row_.productId != last.productId || row_.code != last.code ||
        row_.fileVersion != last.fileVersion || row_.ef64Before != last.ef64Before ||
        row_.ef64After != last.ef64After || row_.ef32Before != last.ef32Before ||
        row_.ef32After != last.ef32After || row_.plan != last.plan) {
        changes |= kRowVersions;
    }
    if (row_.status != last.status || row_.needsConfirmation != last.needsConfirmation) {
        changes |= kRowStatus;
    }
    if (row_.lastLines != last.lastLines) {
        changes |= kRowLog;
    }
    if (row_.name != last.name) {
        changes |= kRowName;
    }
    if (changes == 0) {
        return;
    }
    if (runActive_) {
        row_.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runStart_);
    }
    pendingChanges_ = 0;
    lastSent_ = row_;
    {
        std::lock_guard lock(mutex_);
        published_ = row_;
    }
    observer_.RowChanged(row_, changes);
}

}  // namespace parvo::station

// The whole dialog driven by the stick's answers: the input chooses the stick, the file and
// the images, then the operator's and the platform's events in any order, and every answer
// the stick gives (its data, its status, or no answer at all). The watch on the stick's
// side judges each road: no PASS unless the stick said GOOD to every checksum, no data
// phase but the file's and the images' bytes, no handle left open after its handler.
#include <cstdio>
#include <cstdlib>

#include "firmware/embedded_images.h"
#include "firmware/firmware_header.h"
#include "fuzz_input.h"
#include "ports/diagnostic_text.h"
#include "stick_watch.h"

namespace parvo::test {
namespace {

constexpr std::string_view kStickPath = "/dev/disk/by-diskseq/9";
constexpr int kLongestRoad = 64;  // events per input
constexpr int kDeepestBox = 2;    // boxes opened inside boxes

// The bytes at the even offsets of a protect-code header, so that the fuzzer need not find
// 32 bytes by chance to reach the protect-code classification.
constexpr std::array<std::uint8_t, 32> kProtectEvenBytes = {
    0x90, 0xB0, 0xFB, 0xE0, 0xA3, 0xF9, 0x00, 0x12, 0x97, 0x44, 0x00, 0x20, 0xC2, 0x00, 0x22, 0xF8,
    0x01, 0x24, 0x30, 0x01, 0x26, 0x66, 0x01, 0x28, 0x9A, 0x01, 0x31, 0xCE, 0x01, 0x33, 0x02, 0x02,
};

// A stick that answers as the input says: it opens for one holder at a time, and each
// answer is a status, no answer, and for reads the data the input gives.
class ScriptedStick : public DeviceIo {
  public:
    explicit ScriptedStick(FuzzInput& in) : in_(in) {}

    OpenRefusalWords RefusalWords() const override {
        return {"Access to the stick was refused.", "The stick is in use by another program."};
    }

    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        if (!present || path != kStickPath) {
            failure.error = OpenError::NotFound;
            return kInvalidDeviceId;
        }
        if (holder_ != kInvalidDeviceId) {
            failure.error = OpenError::Busy;
            return kInvalidDeviceId;
        }
        switch (in_.Below(12)) {
            case 8:
                failure.error = OpenError::Busy;
                return kInvalidDeviceId;
            case 9:
                failure.error = OpenError::PermissionDenied;
                return kInvalidDeviceId;
            case 10:
                failure.error = access == OpenAccess::Claim ? OpenError::Mounted : OpenError::Other;
                failure.mountPoint = "/media/op/PARVO";
                failure.reason = "target is busy";
                return kInvalidDeviceId;
            case 11:
                failure.error = OpenError::Other;
                return kInvalidDeviceId;
        }
        holder_ = ++lastId_;
        return holder_;
    }

    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        if (id != holder_) {
            return {};
        }
        if (request.direction == DATA_IN && request.length > 0 && request.data != nullptr) {
            FillAnswer(request.data, request.length);
        }
        switch (in_.Below(8)) {
            case 5:
                return TransportOutcome::DeviceStatus(kStatusCheckCondition);
            case 6:
                return TransportOutcome::HostError(0x07, "host status 0x07 (DID_ERROR)");
            case 7: {
                // Any status; with GOOD, a data phase that came back short.
                const std::uint8_t status = in_.Byte();
                return status == kStatusGood ? TransportOutcome::ShortData(request.length / 2 + 1)
                                             : TransportOutcome::DeviceStatus(status);
            }
            default:
                return TransportOutcome::Good();
        }
    }

    void Close(int id) override {
        if (id == holder_) {
            holder_ = kInvalidDeviceId;
        }
    }

    bool present = true;

  private:
    // A header the input shapes: its own bytes, an erased area, the protect code's
    // signature, or a tag and a version. Without input: version 100.1.0.0 with EF32's tag.
    void FillAnswer(std::uint8_t* data, std::uint32_t length) {
        std::fill_n(data, length, std::uint8_t{0});
        HeaderBytes header = MakeHeader({100, 1, 0, 0}, kEf32Tag);
        switch (in_.Below(5)) {
            case 1: {
                const auto bytes = in_.Bytes(length);
                std::copy(bytes.begin(), bytes.end(), data);
                return;
            }
            case 2:
                header.fill(0xFF);
                header[in_.Below(64)] = in_.Byte(0xFF);
                break;
            case 3:
                for (std::size_t i = 0; i < header.size(); ++i) {
                    header[i] = i % 2 == 0 ? kProtectEvenBytes[i / 2] : in_.Byte();
                }
                break;
            case 4: {
                const std::array<std::uint8_t, 4> tag =
                    in_.Flag() ? kEf32Tag : std::array<std::uint8_t, 4>{in_.Byte(), 1, 2, 3};
                header = MakeHeader({in_.Byte(100), in_.Byte(), in_.Byte(), in_.Byte()}, tag);
                break;
            }
        }
        std::copy_n(header.begin(), std::min<std::size_t>(length, header.size()), data);
    }

    FuzzInput& in_;
    int holder_ = kInvalidDeviceId;
    int lastId_ = 0;
};

// Words every record as the programs do, so that the records' text is fuzzed as well.
class WordingDiagnostics : public Diagnostics {
  public:
    void AttemptFailed(const FailedAttempt& record) override {
        Check(DescribeFailedAttempt(record));
    }
    void OpenRefused(const RefusedOpen& record) override { Check(DescribeRefusedOpen(record)); }

  private:
    static void Check(const std::string& line) {
        if (line.empty() || line.find('\n') != std::string::npos) {
            std::fprintf(stderr, "finding: a diagnostic that is no single line: '%s'\n",
                         line.c_str());
            std::abort();
        }
    }
};

class FuzzControls : public WatchedControls {
  public:
    using WatchedControls::WatchedControls;
    void PostUpdateCommand() override { ++posted; }
    int posted = 0;
};

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 509);
    }
    return bytes;
}

const std::vector<std::uint8_t>& Image(int id) {
    static const std::vector<std::uint8_t> infoPage = Pattern(256, 134);
    static const std::vector<std::uint8_t> ef64Info = Pattern(768, 138);
    static const std::vector<std::uint8_t> ota = Pattern(kBinxFileSize, 156);
    static const std::vector<std::uint8_t> ef32Info = Pattern(768, 161);
    switch (id) {
        case IMAGE_INFO_PAGE:
            return infoPage;
        case IMAGE_EF64_INFO:
            return ef64Info;
        case IMAGE_OTA:
            return ota;
        default:
            return ef32Info;
    }
}

// The firmware file: most often of the right size; or shorter, longer, cut short when
// read, or not to be rewound.
std::vector<std::uint8_t> ChooseFile(FuzzInput& in, FakeFiles& files) {
    std::size_t size = kBinxFileSize;
    switch (in.Below(8)) {
        case 5:
            size -= 1 + in.Word() % kBinxFileSize;
            break;
        case 6:
            size += 1 + in.Byte();
            break;
        case 7:
            files.readLimit = in.Word() * 2u;
            break;
    }
    files.rewindable = in.Below(8) != 0;
    std::vector<std::uint8_t> bytes = Pattern(size, 0xB1);
    files.files["/fw/new.binx"] = bytes;
    return bytes;
}

struct Road {
    explicit Road(FuzzInput& input) : in(input) {}

    void Setup() {
        // The images: most often each is there.
        for (int id : {IMAGE_INFO_PAGE, IMAGE_EF64_INFO, IMAGE_OTA, IMAGE_EF32_INFO}) {
            const unsigned choice = in.Below(16);
            const ResourceLookup lookup = choice == 14   ? ResourceLookup::NotLoadable
                                          : choice == 15 ? ResourceLookup::NotFound
                                                         : ResourceLookup::Loaded;
            resources.results[id] = {
                lookup, lookup == ResourceLookup::Loaded ? ByteView(Image(id)) : ByteView()};
        }
        controls.chosen = "/fw/new.binx";
        SetStick();
        controls.onMessageBox = [this] { InsideBox(); };
    }

    // The stick as it enumerates: its vendor and product IDs and its serial.
    void SetStick() {
        static constexpr std::uint16_t kProducts[] = {MODE_APP_OTA_CODE, MODE_APP_OTA_CODE,
                                                      MODE_PROTECT_CODE, MODE_MASK_CODE};
        const unsigned choice = in.Below(6);
        const std::uint16_t product = choice < 4 ? kProducts[choice] : in.Word();
        const std::uint16_t vendor = in.Below(8) == 7 ? in.Word() : 0x0A81;
        const std::string serial = in.Flag() ? "00000000EF32" : "0123456789AB";
        disks.disks.clear();
        if (in.Below(4) == 3) {
            disks.disks.push_back({"/dev/disk/by-diskseq/3", "SCSI\\DiskATA_____SSD",
                                   "PCI\\0000:00:17.0", "", DiskQueryFailure::None});
        }
        if (stick.present) {
            disks.disks.push_back(
                {std::string(kStickPath), UsbStorageHardwareId("Parvo", "Stick", "1.00"),
                 UsbParentInstanceId(vendor, product, serial), "1-1", DiskQueryFailure::None});
        }
    }

    // What a box's own loop delivers before the operator presses OK.
    void InsideBox() {
        if (depth >= kDeepestBox) {
            return;
        }
        ++depth;
        for (unsigned n = in.Below(4); n > 0; --n) {
            switch (in.Below(3)) {
                case 0:
                    Tick();
                    break;
                case 1:
                    dlg.OnDeviceChange(kDeviceArrival, 0);
                    break;
                case 2:
                    dlg.OnDeviceChange(kDeviceRemoveComplete, 0);
                    break;
            }
        }
        --depth;
    }

    void Tick() {
        if (timerRuns) {
            dlg.OnTimer(1);
        }
    }

    // One handler from the front end's loop, then the Update command it posted.
    template <typename Handler>
    void Run(Handler handler) {
        handler();
        watch.HandlerEnded();
        while (controls.posted > 0) {
            --controls.posted;
            dlg.OnBnClickedUpdate();
            watch.HandlerEnded();
        }
    }

    void Play() {
        Setup();
        Run([&] { dlg.OnInitDialog(); });
        timerRuns = std::find(controls.events.begin(), controls.events.end(), "timer") !=
                    controls.events.end();
        for (int step = 0; step < kLongestRoad && !in.empty(); ++step) {
            switch (in.Below(12)) {
                case 0:
                case 1:
                    Run([&] { Tick(); });
                    break;
                case 2:
                    for (int i = 0; i < 11; ++i) {
                        Run([&] { Tick(); });
                    }
                    break;
                case 3:
                    stick.present = true;
                    SetStick();
                    Run([&] { dlg.OnDeviceChange(kDeviceArrival, 0); });
                    break;
                case 4:
                    stick.present = false;
                    SetStick();
                    Run([&] { dlg.OnDeviceChange(kDeviceRemoveComplete, 0); });
                    break;
                case 5:
                case 6:
                    Run([&] { dlg.OnBnClickedUpdate(); });
                    break;
                case 7:
                    Run([&] { dlg.OnBnClickedTest(); });
                    break;
                case 8:
                    controls.chosen = in.Below(4) == 3 ? std::nullopt
                                                       : std::optional<std::string>("/fw/new.binx");
                    Run([&] { dlg.OnBnClickedBrowse(); });
                    break;
                case 9:
                    // The stick restarts in another code without a notification.
                    SetStick();
                    break;
                case 10:
                    Run([&] { dlg.OnBnClickedClear(); });
                    break;
                case 11:
                    Run([&] { dlg.OnDeviceChange(in.Word(), 0); });
                    break;
            }
        }
    }

    FuzzInput& in;
    FakeFiles files;
    const std::vector<std::uint8_t> fileBytes = ChooseFile(in, files);
    FakeDisks disks;
    ScriptedStick stick{in};
    FakeResources resources;
    StickWatch watch{stick, ExpectedBytes{fileBytes, Image(IMAGE_EF64_INFO), Image(IMAGE_OTA),
                                          Image(IMAGE_EF32_INFO)}};
    FuzzControls controls{watch};
    WordingDiagnostics diagnostics;
    COrlimbISPDlg dlg{Ports{disks, watch, resources, files, controls, diagnostics}};
    bool timerRuns = false;
    int depth = 0;
};

}  // namespace
}  // namespace parvo::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvo::test::FuzzInput in(data, size);
    parvo::test::Road road(in);
    road.Play();
    // To read a road: the log it left.
    if (std::getenv("PARVO_FUZZ_SHOW_ROAD") != nullptr) {
        std::fprintf(stderr, "%s\n", road.dlg.LogText().c_str());
    }
    if (!road.watch.findings().empty()) {
        for (const std::string& finding : road.watch.findings()) {
            std::fprintf(stderr, "finding: %s\n", finding.c_str());
        }
        std::fprintf(stderr, "log:\n%s\n", road.dlg.LogText().c_str());
        std::abort();
    }
    return 0;
}

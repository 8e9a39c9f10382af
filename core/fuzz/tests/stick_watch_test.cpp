/*
 * Checks that StickWatch stays silent on an honest update and catches each way a layer between the
 * core and the stick can fake a PASS. Each case builds a Rig whose dialog talks through a Layer to
 * the watch, which talks to a fake stick; the Layer can rewrite submits or swallow closes. After
 * OnBnClickedUpdate, HandlerEnded is called so that open handles are reported, and the findings
 * are compared as an exact list.
 */
#include "stick_watch.h"

#include <gtest/gtest.h>

#include <functional>

namespace parvo::test {
namespace {

// The two answers the cases use: GOOD and a CHECK CONDITION device status.
const TransportOutcome kGood = TransportOutcome::Good();
const TransportOutcome kCheckCondition = TransportOutcome::DeviceStatus(kStatusCheckCondition);

// What stands between the core and the watched stick: by default it passes every call on.
// A case replaces a step with one that lies to the core.
class Layer : public DeviceIo {
  public:
    explicit Layer(DeviceIo& next) : next_(next) {}
    using SubmitStep = std::function<TransportOutcome(int, const ScsiRequest&, DeviceIo&)>;
    OpenRefusalWords RefusalWords() const override { return next_.RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        return next_.Open(path, access, failure);
    }
    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        // With no step set, the call goes straight through.
        return submit ? submit(id, request, next_) : next_.Submit(id, request);
    }
    void Close(int id) override {
        // Clearing passCloses swallows the close, so the watch still holds the id when the handler
        // ends.
        if (passCloses) {
            next_.Close(id);
        }
    }
    SubmitStep submit;
    bool passCloses = true;

  private:
    DeviceIo& next_;
};

bool IsChecksum(const ScsiRequest& request) {
    return CommandName(request.cdb, request.length).starts_with("CHECKSUM_");
}

// The core over fakes, with the layer between it and the watched stick; the stick answers
// GOOD unless told otherwise.
struct Rig {
    // The state is set as though a ready stick in `mode` sat at /d/stick, with the file and the
    // images the run will send.
    explicit Rig(DeviceMode mode) {
        files.files["/fw.binx"] = file;
        UpdaterState& s = dlg.state;
        s.fileNameText = "/fw.binx";
        s.devicePath = "/d/stick";
        s.ef64InfoImage = ef64Info;
        s.ef32InfoImage = ef32Info;
        s.otaImage = ota;
        s.deviceMode = mode;
        s.mask0210 = mode == MODE_MASK_CODE;
        s.deviceReady = true;
    }
    static std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            // This is seed + 7i + i/251, cut to a byte: index 0 gives the seed and index 256 gives
            // seed + 1 (1792 + 1 mod 256), so the pattern does not repeat every 256 bytes.
            bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
        }
        return bytes;
    }
    bool CoreShowedPass() const {
        return dlg.LogText().find("Updat FW.... PASS !!") != std::string::npos;
    }

    // These vectors are declared before the watch, which copies the file but only views the three
    // images, so they must be built first and outlive it; dlg comes last because its ports name
    // the members above.
    const std::vector<std::uint8_t> file = Pattern(kBinxFileSize, 1);
    const std::vector<std::uint8_t> ef64Info = Pattern(768, 64);
    const std::vector<std::uint8_t> ef32Info = Pattern(768, 32);
    const std::vector<std::uint8_t> ota = Pattern(kBinxFileSize, 10);
    FakeDevices stick;
    StickWatch watch{stick, ExpectedBytes{file, ef64Info, ota, ef32Info}};
    Layer layer{watch};
    FakeDisks disks;
    FakeResources resources;
    FakeFiles files;
    WatchedControls controls{watch};
    NullDiagnostics diagnostics;
    // Calls flow from dlg to the layer, the watch and the stick, and a PASS shown on the controls
    // reaches the watch.
    COrlimbISPDlg dlg{Ports{disks, layer, resources, files, controls, diagnostics}};
};

// An honest road to PASS leaves the watch silent: it is no alarm that rings always.
TEST(StickWatch, AnHonestPassIsNoFinding) {
    for (DeviceMode mode : {MODE_APP_OTA_CODE, MODE_PROTECT_CODE, MODE_MASK_CODE}) {
        SCOPED_TRACE(mode);
        Rig rig(mode);
        // One failed attempt of each checksum, answered GOOD on the retry, is still GOOD.
        rig.stick.outcomes = {kGood, kGood, kGood, kGood, kCheckCondition};
        rig.dlg.OnBnClickedUpdate();
        // This is called after the click returns, so any handle the run left open becomes a
        // finding.
        rig.watch.HandlerEnded();
        EXPECT_TRUE(rig.CoreShowedPass()) << rig.dlg.LogText();
        EXPECT_EQ(rig.watch.findings(), std::vector<std::string>{});
    }
}

struct Lie {
    const char* name;
    DeviceMode mode;
    std::map<std::string, TransportOutcome> failing;  // what the stick answers
    Layer::SubmitStep submit;
    // False makes the layer swallow every close.
    bool passCloses;
    // Sorted, since each case sorts the watch's findings before comparing.
    std::vector<std::string> findings;
};

// A core that is told lies shows PASS; the watch, on the stick's side, catches each lie.
TEST(StickWatch, CatchesAPassTheStickNeverGave) {
    // The stick gets the checksum and its real answer reaches the watch, but the core is told
    // GOOD, so it neither retries nor stops.
    const Layer::SubmitStep checksumsGood = [](int id, const ScsiRequest& r, DeviceIo& next) {
        const TransportOutcome outcome = next.Submit(id, r);
        return IsChecksum(r) ? kGood : outcome;
    };
    const Layer::SubmitStep checksumsNotSent = [](int id, const ScsiRequest& r, DeviceIo& next) {
        // The checksum never reaches the watch, so programmed areas stay unchecked, yet no refusal
        // is seen.
        return IsChecksum(r) ? kGood : next.Submit(id, r);
    };
    const Layer::SubmitStep lastByteFlipped = [](int id, const ScsiRequest& r, DeviceIo& next) {
        if (r.direction != DATA_OUT || r.length == 0) {
            return next.Submit(id, r);
        }
        // The copy must outlive next.Submit, since the changed request's data points into it;
        // flipping the last byte makes every data-out compare unequal.
        std::vector<std::uint8_t> copy(r.data, r.data + r.length);
        copy.back() ^= 0x01;
        ScsiRequest changed = r;
        changed.data = copy.data();
        return next.Submit(id, changed);
    };
    // The mask-code case's EF32 findings show that the watch judges whatever areas the session
    // programmed, not only EF64.
    const Lie lies[] = {
        {"EF64 main checksum refused, the refusal turned into GOOD",
         MODE_APP_OTA_CODE,
         {{"CHECKSUM_EF64_MAIN", kCheckCondition}},
         checksumsGood,
         true,
         {"PASS although CHECKSUM_EF64_MAIN got no GOOD from the stick",
          "PASS although EF64_MAIN was not checked after its last program"}},
        {"protect code, EF64 information page checksum refused, turned into GOOD",
         MODE_PROTECT_CODE,
         {{"CHECKSUM_EF64_INFO", kCheckCondition}},
         checksumsGood,
         true,
         {"PASS although CHECKSUM_EF64_INFO got no GOOD from the stick",
          "PASS although EF64_INFO was not checked after its last program"}},
        {"mask 0210, EF32 information page checksum unanswered, turned into GOOD",
         MODE_MASK_CODE,
         {{"CHECKSUM_EF32_INFO",
           TransportOutcome::HostError(0x07, "host status 0x07 (DID_ERROR)")}},
         checksumsGood,
         true,
         {"PASS although CHECKSUM_EF32_INFO got no GOOD from the stick",
          "PASS although EF32_INFO was not checked after its last program"}},
        {"EF64 main checksum answered GOOD with a data phase cut short, turned into GOOD",
         MODE_APP_OTA_CODE,
         {{"CHECKSUM_EF64_MAIN", TransportOutcome::ShortData(16)}},
         checksumsGood,
         true,
         {"PASS although CHECKSUM_EF64_MAIN got no GOOD from the stick",
          "PASS although EF64_MAIN was not checked after its last program"}},
        {"checksums answered by the layer, never sent to the stick",
         MODE_APP_OTA_CODE,
         {},
         checksumsNotSent,
         true,
         {"PASS although EF64_INFO was not checked after its last program",
          "PASS although EF64_MAIN was not checked after its last program"}},
        {"a data phase changed on its way",
         MODE_MASK_CODE,
         {},
         lastByteFlipped,
         true,
         {"PROGRAM_EF32_INFO carried other bytes than the file's or the image's",
          "PROGRAM_EF32_MAIN carried other bytes than the file's or the image's",
          "PROGRAM_EF64_INFO carried other bytes than the file's or the image's",
          "PROGRAM_EF64_MAIN carried other bytes than the file's or the image's"}},
        {"the stick's handle never closed",
         MODE_PROTECT_CODE,
         {},
         nullptr,
         false,
         {"a handle (7) outlived its handler"}},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        Rig rig(lie.mode);
        rig.stick.failing = lie.failing;
        rig.layer.submit = lie.submit;
        rig.layer.passCloses = lie.passCloses;
        rig.dlg.OnBnClickedUpdate();
        rig.watch.HandlerEnded();
        // The core must show PASS in every case; otherwise the lie did not fool it and the
        // findings would prove nothing.
        EXPECT_TRUE(rig.CoreShowedPass()) << "the lie fooled the core: " << rig.dlg.LogText();
        std::vector<std::string> findings = rig.watch.findings();
        std::sort(findings.begin(), findings.end());
        EXPECT_EQ(findings, lie.findings);
    }
}

// A PASS after a run that never programmed EF64 (here: none at all) is a finding.
TEST(StickWatch, APassWithoutARunIsAFinding) {
    Rig rig(MODE_APP_OTA_CODE);
    // No session ever opened, so the empty default claim has no attempts and both EF64 areas are
    // missing, reported in the loop's order without sorting.
    rig.controls.ShowStatusPicture(PICTURE_PASS);
    EXPECT_EQ(rig.watch.findings(),
              (std::vector<std::string>{"PASS without programming EF64_MAIN",
                                        "PASS without programming EF64_INFO"}));
}

}  // namespace
}  // namespace parvo::test

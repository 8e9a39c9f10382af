#pragma once

// The oracle of the dialog's fuzz target and of its test: it stands on the stick's side of
// the device port and judges the tool by what the stick received and answered, never by
// what the tool was told, so that a layer that lies to the core cannot hide a false PASS.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace parvo::test {

// What the stick may be sent: the firmware file as it lies on disk and the images the
// resource store gives the core.
struct ExpectedBytes {
    std::vector<std::uint8_t> file;
    ByteView ef64Info;
    ByteView ota;
    ByteView ef32Info;
};

// A device port in front of the stick (`stick`) that passes every call on and records it.
// Findings, each a sentence, collect in findings(); none is ever removed.
class StickWatch : public DeviceIo {
  public:
    StickWatch(DeviceIo& stick, ExpectedBytes expected)
        : stick_(stick), expected_(std::move(expected)) {}

    OpenRefusalWords RefusalWords() const override { return stick_.RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override;
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override;

    // The core showed PASS (its picture or its log line): the last claimed session must
    // have programmed EF64, and every area it programmed must have been checked by the
    // stick with GOOD after its last program, with no checksum left unanswered GOOD.
    void PassShown();
    // A handler called from the front end's loop (not from inside a box) has returned:
    // nothing it opened may still be open.
    void HandlerEnded();

    const std::vector<std::string>& findings() const { return findings_; }
    std::size_t openHandles() const { return open_.size(); }

  private:
    struct Attempt {
        std::string name;
        bool good = false;  // the stick completed it with status GOOD
    };
    struct Session {
        OpenAccess access = OpenAccess::Query;
        std::vector<Attempt> attempts;
    };

    void CheckDataPhase(const std::string& name, const ScsiRequest& request);
    void Find(std::string finding);

    DeviceIo& stick_;
    ExpectedBytes expected_;
    std::map<int, Session> open_;  // by id
    Session lastClaim_;            // the last claiming session that was closed
    std::vector<std::string> findings_;
};

// Controls that also tell the watch each time the core shows PASS.
class WatchedControls : public FakeControls {
  public:
    explicit WatchedControls(StickWatch& watch) : watch_(watch) {}
    void ShowStatusPicture(Picture picture) override;
    void LogAppended(std::string_view line) override;

  private:
    StickWatch& watch_;
};

}  // namespace parvo::test

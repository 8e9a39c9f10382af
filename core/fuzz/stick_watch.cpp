/*
 * Records, per open id, every command the tool sends and whether the stick answered GOOD, while
 * passing each call on to the wrapped port unchanged. Open starts a session, Submit checks
 * outgoing data against ExpectedBytes before forwarding and logs the attempt, and Close keeps the
 * last claiming session once it ends. When WatchedControls sees PASS, PassShown replays that
 * session area by area; HandlerEnded reports handles still open. Problems become findings rather
 * than stops, so one run can collect several.
 */
#include "stick_watch.h"

#include <algorithm>
#include <cstring>

#include "device/isp_command_set.h"
#include "device/send_scsi_command.h"
#include "firmware/embedded_images.h"

namespace parvo::test {

namespace {

// A command name starting with one of these prefixes programs or checksums the area named by the
// rest: "CHECKSUM_EF64_INFO" gives "EF64_INFO".
constexpr std::string_view kProgram = "PROGRAM_";
constexpr std::string_view kChecksum = "CHECKSUM_";

// The area a program or checksum command is about ("EF64_MAIN"), or empty.
std::string AreaOf(const std::string& name) {
    if (name.starts_with(kProgram)) {
        return name.substr(kProgram.size());
    }
    if (name.starts_with(kChecksum)) {
        return name.substr(kChecksum.size());
    }
    return {};
}

// `count` bytes of `bytes` from `offset`, or nothing when it holds fewer.
std::optional<ByteView> Slice(ByteView bytes, std::size_t offset, std::size_t count) {
    // With a 10-byte source, offset 0 and count 16, 10 < 16 gives nothing, which CheckDataPhase
    // reports as a command sent without its bytes.
    if (bytes.size() < offset + count) {
        return std::nullopt;
    }
    return bytes.subspan(offset, count);
}

}  // namespace

int StickWatch::Open(std::string_view path, OpenAccess access, OpenFailure& failure) {
    const int id = stick_.Open(path, access, failure);
    if (id != kInvalidDeviceId) {
        // A repeated id is reported, then its old session is replaced; failed opens leave no
        // session.
        if (open_.count(id) != 0) {
            Find("the stick gave an id that is still open: " + std::to_string(id));
        }
        open_[id] = Session{access, {}};
    }
    return id;
}

TransportOutcome StickWatch::Submit(int id, const ScsiRequest& request) {
    const std::string name = CommandName(request.cdb, request.length);
    auto session = open_.find(id);
    // An unknown id is reported, but the command still reaches the stick; it is only left
    // unrecorded, having no session to hold it.
    if (session == open_.end()) {
        Find(name + " sent on an id that is not open");
    }
    CheckDataPhase(name, request);
    const TransportOutcome outcome = stick_.Submit(id, request);
    if (session != open_.end()) {
        // Only the Good category counts as GOOD; every other outcome records false.
        session->second.attempts.push_back({name, outcome.category == TransportCategory::Good});
    }
    return outcome;
}

void StickWatch::Close(int id) {
    auto session = open_.find(id);
    if (session == open_.end()) {
        Find("closed an id that is not open: " + std::to_string(id));
        return;
    }
    // Only claiming sessions matter to PassShown; each one closed overwrites the one before, so
    // query opens in between do not hide a run.
    if (session->second.access == OpenAccess::Claim) {
        lastClaim_ = std::move(session->second);
    }
    open_.erase(session);
    stick_.Close(id);
}

void StickWatch::CheckDataPhase(const std::string& name, const ScsiRequest& request) {
    if (request.direction != DATA_OUT || request.length == 0) {
        return;
    }
    std::optional<ByteView> expected;
    if (name == "LOAD_IMAGE_HEAD") {
        // The file's head for its own check, the built-in image's for EF32_0's.
        expected = Slice(expected_.file, 0, request.length);
        const std::optional<ByteView> ota = Slice(expected_.ota, 0, request.length);
        // If the sent bytes equal the built-in image's head, that is the comparison; otherwise the
        // file's head is, so bytes matching neither are reported.
        if (ota && request.data != nullptr &&
            std::memcmp(request.data, ota->data(), request.length) == 0) {
            expected = ota;
        }
    } else if (name == "PROGRAM_EF64_MAIN") {
        expected = Slice(expected_.file, kBinxHeadSize, kBinxBodySize);
    } else if (name == "PROGRAM_EF64_INFO") {
        expected = Slice(expected_.ef64Info, kInfoImageSentOffset, kInfoPageLength);
    } else if (name == "PROGRAM_EF32_MAIN") {
        expected = Slice(expected_.ota, kBinxHeadSize, kBinxBodySize);
    } else if (name == "PROGRAM_EF32_INFO") {
        expected = Slice(expected_.ef32Info, kInfoImageSentOffset, kInfoPageLength);
    } else {
        Find(name + " carried data out, which no command of the tool does");
        return;
    }
    // A missing slice and a byte mismatch are separate findings; the size is compared first, so
    // memcmp reads no further than either buffer holds.
    if (!expected) {
        Find(name + " was sent although what it carries could not be had");
    } else if (request.data == nullptr || expected->size() != request.length ||
               std::memcmp(request.data, expected->data(), request.length) != 0) {
        Find(name + " carried other bytes than the file's or the image's");
    }
}

void StickWatch::Find(std::string finding) {
    // The picture and the log line both tell one PASS: each finding is kept once.
    if (std::find(findings_.begin(), findings_.end(), finding) == findings_.end()) {
        findings_.push_back(std::move(finding));
    }
}

void StickWatch::PassShown() {
    // An open claiming session wins over the closed one; among several open, the highest id wins,
    // as the map walks ids in order.
    const Session* session = &lastClaim_;
    for (const auto& [id, open] : open_) {
        if (open.access == OpenAccess::Claim) {
            session = &open;
        }
    }
    const std::vector<Attempt>& attempts = session->attempts;
    // Per area: whether the stick has checked it with GOOD since it was last programmed.
    std::map<std::string, bool> verified;
    // For PROGRAM_EF64_MAIN, a refused CHECKSUM_EF64_MAIN, then a GOOD CHECKSUM_EF64_MAIN: the
    // program sets false, the refusal is followed by the same name and so forgiven, and the GOOD
    // sets true, leaving no finding.
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const Attempt& a = attempts[i];
        const std::string area = AreaOf(a.name);
        if (a.name.starts_with(kProgram)) {
            verified[area] = false;
        } else if (a.name.starts_with(kChecksum)) {
            // A retry of the same checksum follows a failed attempt; anything else after
            // it means the tool went on without the stick's GOOD.
            const bool retried = i + 1 < attempts.size() && attempts[i + 1].name == a.name;
            if (a.good) {
                verified[area] = true;
            } else if (!retried) {
                Find("PASS although " + a.name + " got no GOOD from the stick");
            }
        }
    }
    // An area has an entry only once it got a program or a GOOD checksum.
    for (const char* area : {"EF64_MAIN", "EF64_INFO"}) {
        if (verified.count(area) == 0) {
            Find(std::string("PASS without programming ") + area);
        }
    }
    // Still false means the area's last program was followed by no GOOD checksum.
    for (const auto& [area, checked] : verified) {
        if (!checked) {
            Find("PASS although " + area + " was not checked after its last program");
        }
    }
}

void StickWatch::HandlerEnded() {
    for (const auto& [id, session] : open_) {
        Find("a handle (" + std::to_string(id) + ") outlived its handler");
    }
}

void WatchedControls::ShowStatusPicture(Picture picture) {
    FakeControls::ShowStatusPicture(picture);
    if (picture == PICTURE_PASS) {
        watch_.PassShown();
    }
}

void WatchedControls::LogAppended(std::string_view line) {
    FakeControls::LogAppended(line);
    if (line == "Updat FW.... PASS !!\r\n") {
        watch_.PassShown();
    }
}

}  // namespace parvo::test

/*
 * Simulates one stick's controller answering vendor requests. Handle first checks a block against
 * the code the stick runs: Classify maps its bytes to a Command, RuleOf and TailsOf give that
 * command's codes, direction, length and tails, and any mismatch becomes a CheckCondition reply
 * from Refuse. Only a block that passes every check reaches State::Perform, which acts on the
 * selected key slot and the flash areas, each held deciphered in a Memory. A restart changes the
 * running code, clears the session state and stays pending until TakeRestart takes it. The setup
 * methods write enciphered images from the binx maker straight into the areas.
 */
#include "simulated_stick.h"

#include <algorithm>
#include <utility>

#include "binx_maker.h"
#include "stick_image_format.h"

namespace parvo::sim {
namespace {

// The commands a running code can recognise. Classify picks one from the block's bytes; for some
// bytes the choice depends on the code.
enum class Command {
    Identify,
    SelectKey,
    Execute,
    ReadEf64Header,
    ReadEf32Header,
    LoadImageHead,
    ReadImageHeader,
    EraseEf64Main,
    EraseEf64Info,
    ProgramEf64Main,
    ChecksumEf64Main,
    ProgramEf64Info,
    ChecksumEf64Info,
    JumpEflash,
    ProgramEf32Main,
    ChecksumEf32Main,
    ProgramEf32Info,
    ChecksumEf32Info,
};

// One bit per StickCode, so that a Rule's codes form a set. By enumerator order Application is 3,
// so its bit is 1u << 3 = 8, and a Rule accepts a code when its codes AND that bit is nonzero.
constexpr unsigned Bit(StickCode code) {
    return 1u << static_cast<unsigned>(code);
}
constexpr unsigned kMask0110 = Bit(StickCode::Mask0110);
constexpr unsigned kMask0210 = Bit(StickCode::Mask0210);
constexpr unsigned kMask = kMask0110 | kMask0210;
constexpr unsigned kProtect = Bit(StickCode::Protect);
constexpr unsigned kApplication = Bit(StickCode::Application);
constexpr unsigned kOta = Bit(StickCode::Ota);
constexpr unsigned kAnyCode = kMask | kProtect | kApplication | kOta;
// Mask0110 and Application are not in this set, so under either code the EF64 program and jump
// commands are refused as unknown to the running code.
constexpr unsigned kIspCodes = kMask0210 | kOta | kProtect;  // those that program EF64

// Which tails (bytes 7 to 15) a command may carry: exactly the tails that the tool's runs
// send for that command. Where runs differ (a checksum in the protect EF64 run and in the
// diagnostic check, slot 28 in the two runs of mask code 0210), the tail must be the one
// the block before it carried, since a run never clears the tail of its block.
enum Tail : unsigned { kZeroTail = 1, kFillerTail = 2 };

// What one command demands: Handle refuses the block unless the running code is in `codes`, the
// data phase goes in `direction`, and the data length is exactly `length`.
struct Rule {
    const char* name;
    unsigned codes;  // the codes that know the command
    Direction direction;
    std::uint32_t length;
};

// The fallback after the switch is reached only for a value outside the enumeration; with codes 0,
// Handle would refuse it under every code.
Rule RuleOf(Command command) {
    using D = Direction;
    switch (command) {
        case Command::Identify:
            return {"IDENTIFY", kMask, D::In, 128};
        case Command::SelectKey:
            return {"SELECT_KEY", kAnyCode, D::In, 0};
        case Command::Execute:
            return {"EXECUTE", kApplication, D::In, 0};
        case Command::ReadEf64Header:
            return {"READ_EF64_HEADER", kApplication, D::In, 64};
        case Command::ReadEf32Header:
            return {"READ_EF32_HEADER", kApplication, D::In, 64};
        case Command::LoadImageHead:
            return {"LOAD_IMAGE_HEAD", kApplication, D::Out, 2048};
        case Command::ReadImageHeader:
            return {"READ_IMAGE_HEADER", kApplication, D::In, 64};
        case Command::EraseEf64Main:
            return {"ERASE_EF64_MAIN", kIspCodes, D::In, 0};
        // The diagnostic check sends these three under whatever code runs.
        case Command::EraseEf64Info:
            return {"ERASE_EF64_INFO", kAnyCode, D::In, 0};
        case Command::ChecksumEf64Main:
            return {"CHECKSUM_EF64_MAIN", kAnyCode, D::In, 0};
        case Command::ChecksumEf64Info:
            return {"CHECKSUM_EF64_INFO", kAnyCode, D::In, 0};
        case Command::ProgramEf64Main:
            return {"PROGRAM_EF64_MAIN", kIspCodes, D::Out, kMainSize};
        case Command::ProgramEf64Info:
            return {"PROGRAM_EF64_INFO", kIspCodes, D::Out, kPageSize};
        case Command::JumpEflash:
            return {"JUMP_EFLASH", kIspCodes, D::Out, 0};
        case Command::ProgramEf32Main:
            return {"PROGRAM_EF32_MAIN", kMask0210 | kApplication, D::Out, kMainSize};
        case Command::ChecksumEf32Main:
            return {"CHECKSUM_EF32_MAIN", kMask0210 | kApplication, D::Out, 0};
        case Command::ProgramEf32Info:
            return {"PROGRAM_EF32_INFO", kMask0210 | kApplication, D::Out, kPageSize};
        case Command::ChecksumEf32Info:
            return {"CHECKSUM_EF32_INFO", kMask0210 | kApplication, D::Out, 0};
    }
    return {"?", 0, D::In, 0};
}

// Returns the set of tails that a block of this command may carry. When both bits come back,
// Handle narrows the set to the tail of the block received before.
unsigned TailsOf(Command command, StickCode code, std::uint8_t parameter) {
    const bool protect = code == StickCode::Protect;
    switch (command) {
        case Command::SelectKey:
            if (parameter != kSlotInfoPage) {
                return kZeroTail;
            }
            // Slot 28 follows a filler in the protect EF64 run and the EF32_0 run, not in
            // the mask/OTA EF64 run; mask code 0210 runs both the EF32_0 and the EF64 run.
            switch (code) {
                case StickCode::Protect:
                case StickCode::Application:
                    return kFillerTail;
                case StickCode::Mask0210:
                    return kZeroTail | kFillerTail;
                default:
                    return kZeroTail;
            }
        case Command::ProgramEf64Main:
        case Command::ProgramEf64Info:
        case Command::JumpEflash:
            // The EF64 program and jump commands expect the filler tail under protect code and the
            // zero tail under every other code.
            return protect ? kFillerTail : kZeroTail;
        case Command::ChecksumEf64Main:
        case Command::ChecksumEf64Info:
            // Zero in the diagnostic check, the filler in the protect EF64 run.
            return protect ? (kZeroTail | kFillerTail) : kZeroTail;
        case Command::ProgramEf32Main:
        case Command::ChecksumEf32Main:
        case Command::ProgramEf32Info:
        case Command::ChecksumEf32Info:
            // The EF32 commands expect the filler tail under every code; RuleOf already limits
            // them to mask code 0210 and application code.
            return kFillerTail;
        default:
            return kZeroTail;
    }
}

// What the running code makes of a block; nothing when no code knows it.
std::optional<Command> Classify(std::span<const std::uint8_t> cdb, StickCode code) {
    // At least three bytes are required because the 0xA0 commands are told apart by byte 2. A
    // block without the 0xFF prefix is unknown to every code.
    if (cdb.size() < 3 || cdb[0] != 0xFF) {
        return std::nullopt;
    }
    const bool protect = code == StickCode::Protect;
    switch (cdb[1]) {
        case 0x44:
            return Command::Identify;
        case 0x62:
            return Command::SelectKey;
        case 0x52:
            return Command::EraseEf64Main;
        case 0x53:
            return Command::EraseEf64Info;
        case 0x50:
            // Under protect code, 0x50 programs EF64 main and 0x5A the information page. Under
            // other codes, 0x5A programs main, 0x5B the page, and 0x50 is unknown.
            return protect ? std::optional(Command::ProgramEf64Main) : std::nullopt;
        case 0x5A:
            return protect ? Command::ProgramEf64Info : Command::ProgramEf64Main;
        case 0x5B:
            return protect ? std::nullopt : std::optional(Command::ProgramEf64Info);
        case 0x58:
            return Command::ChecksumEf64Main;
        case 0x59:
            return Command::ChecksumEf64Info;
        case 0x56:
            return Command::JumpEflash;
        case 0x29:
            return Command::ProgramEf32Main;
        case 0x24:
            return Command::ChecksumEf32Main;
        case 0x2A:
            return Command::ProgramEf32Info;
        case 0x25:
            return Command::ChecksumEf32Info;
        case 0xA0:
            // The 0xA0 commands choose their sub-command by byte 2; any other value there leaves
            // the block unknown.
            switch (cdb[2]) {
                case 0x02:
                    return Command::Execute;
                case 0x04:
                    return Command::ReadEf64Header;
                case 0x05:
                    return Command::ReadEf32Header;
                case 0x06:
                    return Command::LoadImageHead;
                case 0x07:
                    return Command::ReadImageHeader;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Sense keys and codes of the refusals.
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kMediumError = 0x03;
constexpr std::uint8_t kMiscompare = 0x0E;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidField = 0x24;
constexpr std::uint8_t kAscSequenceError = 0x2C;
constexpr std::uint8_t kAscWriteError = 0x0C;
constexpr std::uint8_t kAscMiscompare = 0x1D;

// Builds fixed-format sense data: the response code in byte 0, the key in byte 2, the ASC in byte
// 12, and an additional length of 10 in byte 7. That gives 8 + 10 = 18 bytes, the size of
// Reply::sense.
Reply Refuse(std::uint8_t key, std::uint8_t asc, const char* reason) {
    Reply reply;
    reply.status = Reply::CheckCondition;
    reply.sense[0] = 0x70;  // current error, fixed format
    reply.sense[2] = key;
    reply.sense[7] = 10;  // additional length
    reply.sense[12] = asc;
    reply.reason = reason;
    return reply;
}

// The nine bytes a filler tail must hold, in this order, at bytes 7 to 15.
constexpr std::array<std::uint8_t, 9> kFiller = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// Needs a block of at least 16 bytes; Handle calls it only for 16-byte blocks. It returns 0 for a
// tail that is neither all zeros nor the filler, and 0 matches no allowed set.
unsigned TailOf(std::span<const std::uint8_t> cdb) {
    const auto tail = cdb.subspan(7, 9);
    if (std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; })) {
        return kZeroTail;
    }
    return std::equal(tail.begin(), tail.end(), kFiller.begin()) ? unsigned{kFillerTail} : 0u;
}

// One flash area, kept deciphered. `written` separates an erased area from a written one whose
// bytes happen to be all 0xFF.
struct Memory {
    std::vector<std::uint8_t> plain;  // deciphered content; 0xFF while erased
    bool written = false;

    // A new area starts erased: every byte 0xFF and not written.
    explicit Memory(std::size_t size) : plain(size, 0xFF) {}
    void Erase() {
        std::fill(plain.begin(), plain.end(), 0xFF);
        written = false;
    }
    // Deciphers `enciphered` under `slot` into the area: what a program command does.
    void Write(std::span<const std::uint8_t> enciphered, std::uint8_t slot) {
        Decipher(slot, enciphered, plain);
        written = true;
    }
    // Whether programming `enciphered` under `slot` would land exactly the bytes the area
    // holds: flash programmed again with its own content keeps it.
    bool Holds(std::span<const std::uint8_t> enciphered, std::uint8_t slot) const {
        // Deciphers into a scratch buffer of the area's size and compares it with the whole area,
        // so one differing byte makes the answer false.
        std::vector<std::uint8_t> again(plain.size());
        Decipher(slot, enciphered, again);
        return again == plain;
    }
    // Verifying needs both a write since the last erase and IsSealed to accept the deciphered
    // bytes.
    bool Verifies() const { return written && IsSealed(plain); }
    // The header is the first kHeaderSize deciphered bytes and is reported only for a written
    // area; an erased area reports no header.
    AreaContent Content() const {
        AreaContent content;
        content.erased = !written;
        content.verifies = Verifies();
        if (written) {
            content.header.emplace();
            std::copy_n(plain.begin(), kHeaderSize, content.header->begin());
        }
        return content;
    }
};

// How many trailing characters of the stick's own serial the OTA identity keeps.
constexpr std::size_t kOtaSerialSuffixLength = 4;
constexpr int kEf32MainArea = 2;  // beside the information pages 0 and 1

}  // namespace

// Everything the stick holds. SimulatedStick reaches it through a shared_ptr, so copies of one
// stick share a single state.
struct SimulatedStick::State {
    StickCode code;
    std::uint16_t vendorId;
    std::string applicationSerial;
    std::optional<std::uint8_t> slot;  // the selected key slot
    std::optional<Header> loadedImageHeader;
    std::optional<StickCode> restart;
    unsigned lastTail = kZeroTail;          // of the last 16-byte block received
    std::optional<int> lastProgrammedEf32;  // 0, 1 the pages, 2 the main memory
    Memory ef64Main{kMainSize};
    Memory ef64Info{kPageSize};
    Memory ef32Main{kMainSize};
    Memory ef32Info[2] = {Memory(kPageSize), Memory(kPageSize)};

    // A slot is held when SlotKey has a key for it. The probe slot is held only while mask code
    // 0210 runs.
    bool Has(std::uint8_t s) const {
        return SlotKey(s) != nullptr && (s != kSlotProbe || code == StickCode::Mask0210);
    }

    // Clears the selected slot, the loaded image header, the last tail and the EF32 record, so the
    // new code starts a fresh session. The flash areas keep their content. The new code is also
    // recorded for TakeRestart.
    void Restart(StickCode into) {
        code = into;
        slot.reset();
        loadedImageHeader.reset();
        lastTail = kZeroTail;
        lastProgrammedEf32.reset();
        restart = into;
    }

    Reply Perform(Command command, std::span<const std::uint8_t> cdb, std::uint8_t* data);
};

const char* CodeName(StickCode code) {
    switch (code) {
        case StickCode::Mask0110:
            return "mask0110";
        case StickCode::Mask0210:
            return "mask0210";
        case StickCode::Protect:
            return "protect";
        case StickCode::Application:
            return "application";
        case StickCode::Ota:
            return "ota";
    }
    return "?";
}

// Uses Classify alone, so it names a block even when the code would refuse it. For example, an
// IDENTIFY block is named under protect code, though Handle refuses it there.
const char* CommandNameAsCodeReads(std::span<const std::uint8_t> cdb, StickCode code) {
    const std::optional<Command> command = Classify(cdb, code);
    return command ? RuleOf(*command).name : "?";
}

// A new stick starts with both areas written: EF64 from a default HeaderSpec and EF32 from
// StandInOtaSpec().
SimulatedStick::SimulatedStick(StickCode code, std::uint16_t vendorId,
                               std::string applicationSerial)
    : state_(std::make_shared<State>()) {
    state_->code = code;
    state_->vendorId = vendorId;
    state_->applicationSerial = std::move(applicationSerial);
    SetEf64Firmware(HeaderSpec{});
    SetEf32Firmware(StandInOtaSpec());
}

StickCode SimulatedStick::code() const {
    return state_->code;
}

// The product ID follows the running code: 0x0320 for both mask codes, 0x0321 for protect, and
// 0x5001 for application and OTA.
Identity SimulatedStick::identity() const {
    Identity identity;
    identity.vendorId = state_->vendorId;
    switch (state_->code) {
        case StickCode::Mask0110:
        case StickCode::Mask0210:
            identity.productId = 0x0320;
            break;
        case StickCode::Protect:
            identity.productId = 0x0321;
            break;
        case StickCode::Application:
        case StickCode::Ota:
            identity.productId = 0x5001;
            break;
    }
    identity.serial = state_->applicationSerial;
    // Example: own serial "PARVO0000001" keeps its last four characters, "0001", and reports
    // "00000000EF320001". The min keeps a serial shorter than four whole instead of underflowing
    // substr's start, so an empty serial gives "00000000EF32".
    if (state_->code == StickCode::Ota) {
        // OTA code reports the marker and keeps the end of the stick's own serial.
        const std::string& own = state_->applicationSerial;
        identity.serial =
            "00000000EF32" + own.substr(own.size() - std::min(own.size(), kOtaSerialSuffixLength));
    }
    return identity;
}

// Returns the pending restart and leaves none behind, so each restart is reported once.
std::optional<StickCode> SimulatedStick::TakeRestart() {
    return std::exchange(state_->restart, std::nullopt);
}

// The image head, the first kImageHeadSize bytes, is skipped. Main takes the rest under the image
// slot; the information page takes the next kPageSize bytes under its own slot. Memory::Write
// replaces the content without any erase check.
void SimulatedStick::SetEf64Firmware(const HeaderSpec& described) {
    const std::vector<std::uint8_t> image = MakeBinx(described);
    const std::vector<std::uint8_t> info = MakeEf64InfoImage();
    state_->ef64Main.Write(std::span(image).subspan(kImageHeadSize), kSlotImage);
    state_->ef64Info.Write(std::span(info).subspan(kImageHeadSize, kPageSize), kSlotInfoPage);
}

namespace {
// Both EF32 information pages receive the same page image. Main is written from the image given.
void WriteEf32(Memory& main, Memory (&pages)[2], const std::vector<std::uint8_t>& image) {
    const std::vector<std::uint8_t> info = MakeEf32InfoImage();
    main.Write(std::span(image).subspan(kImageHeadSize), kSlotImage);
    for (Memory& page : pages) {
        page.Write(std::span(info).subspan(kImageHeadSize, kPageSize), kSlotInfoPage);
    }
}
}  // namespace

void SimulatedStick::SetEf32Firmware(const HeaderSpec& described) {
    WriteEf32(state_->ef32Main, state_->ef32Info, MakeOtaImage(described));
}

void SimulatedStick::SetEf32ProtectCode() {
    WriteEf32(state_->ef32Main, state_->ef32Info, MakeImage(ProtectCodeHeader(), kSlotImage));
}

void SimulatedStick::EraseEf32() {
    state_->ef32Main.Erase();
    state_->ef32Info[0].Erase();
    state_->ef32Info[1].Erase();
}

void SimulatedStick::EraseEf64() {
    state_->ef64Main.Erase();
    state_->ef64Info.Erase();
}

AreaContent SimulatedStick::Ef64() const {
    return state_->ef64Main.Content();
}
AreaContent SimulatedStick::Ef32() const {
    return state_->ef32Main.Content();
}
bool SimulatedStick::Ef64InfoVerifies() const {
    return state_->ef64Info.Verifies();
}
// A page other than 0 or 1 reports false instead of indexing outside the two pages.
bool SimulatedStick::Ef32InfoVerifies(int page) const {
    return page >= 0 && page < 2 && state_->ef32Info[page].Verifies();
}

// Checks run in a fixed order, and the first failure decides the refusal. Only lastTail may change
// before a refusal, so a refused block still becomes the "block before" for the next one.
Reply SimulatedStick::Handle(std::span<const std::uint8_t> cdb, Direction direction,
                             std::uint8_t* data, std::uint32_t length) {
    State& s = *state_;
    if (cdb.empty() || cdb[0] != 0xFF) {
        return Refuse(kIllegalRequest, kAscInvalidOpcode, "not a vendor command");
    }
    // Saved before the update, so tail narrowing compares against the block received before this
    // one, not this one.
    const unsigned previousTail = s.lastTail;
    // Only 16-byte blocks set lastTail; an 11-byte EXECUTE block leaves it as it was.
    if (cdb.size() == 16) {
        s.lastTail = TailOf(cdb);
    }
    const std::optional<Command> command = Classify(cdb, s.code);
    if (!command) {
        return Refuse(kIllegalRequest, kAscInvalidOpcode, "unknown command");
    }
    const Rule rule = RuleOf(*command);
    // Classify knows most commands under every code, so this check is what refuses, for instance,
    // IDENTIFY under application code.
    if ((rule.codes & Bit(s.code)) == 0) {
        return Refuse(kIllegalRequest, kAscInvalidOpcode, "command unknown to the running code");
    }
    // EXECUTE must be exactly 11 bytes with zeros from byte 3 on; every other command must be
    // exactly 16 bytes.
    if (*command == Command::Execute) {
        // Built in a block of its own: FF A0 02 and eight zero bytes, nothing more.
        if (cdb.size() != 11 ||
            !std::all_of(cdb.begin() + 3, cdb.end(), [](std::uint8_t b) { return b == 0; })) {
            return Refuse(kIllegalRequest, kAscInvalidField,
                          "ISP_CMD_EXECUTE block is not 11 bytes FF A0 02 0...");
        }
    } else if (cdb.size() != 16) {
        return Refuse(kIllegalRequest, kAscInvalidField, "command block is not 16 bytes");
    }
    if (direction != rule.direction) {
        return Refuse(kIllegalRequest, kAscInvalidField, "wrong data direction");
    }
    // The length must match exactly. For example, IDENTIFY needs direction In and 128 bytes, and
    // the EF64 erase commands need 0.
    if (length != rule.length) {
        return Refuse(kIllegalRequest, kAscInvalidField, "wrong data length");
    }
    // Commands with zero length may pass a null buffer; Perform never touches data for them.
    if (length > 0 && data == nullptr) {
        return Refuse(kIllegalRequest, kAscInvalidField, "no data buffer");
    }
    // Byte 2 must be zero, except for the commands listed here. The SELECT_KEY slot is judged in
    // Perform. The 0xA0 sub-command is already matched by Classify. The EF32 information page must
    // be 0 or 1, which keeps the ef32Info indexing in Perform inside the two pages. Bytes 3 to 6
    // must always be zero.
    if (*command != Command::Execute) {
        const std::uint8_t parameter = cdb[2];
        bool parameterOk = false;
        switch (*command) {
            case Command::SelectKey:
                parameterOk = true;  // the slot is judged below
                break;
            case Command::ReadEf64Header:
            case Command::ReadEf32Header:
            case Command::LoadImageHead:
            case Command::ReadImageHeader:
                parameterOk = true;  // the sub-command, already matched
                break;
            case Command::ProgramEf32Info:
            case Command::ChecksumEf32Info:
                parameterOk = parameter <= 1;
                break;
            default:
                parameterOk = parameter == 0;
        }
        if (!parameterOk ||
            !std::all_of(cdb.begin() + 3, cdb.begin() + 7, [](std::uint8_t b) { return b == 0; })) {
            return Refuse(kIllegalRequest, kAscInvalidField, "wrong parameter bytes 2 to 6");
        }
        // Example: mask code 0210 selecting the information-page slot allows both tails. If the
        // block before carried the filler, only the filler is allowed now. If it carried some
        // other tail (0), nothing is allowed and the block is refused.
        unsigned tails = TailsOf(*command, s.code, parameter);
        if (tails == (kZeroTail | kFillerTail)) {
            tails &= previousTail;
        }
        if ((TailOf(cdb) & tails) == 0) {
            return Refuse(kIllegalRequest, kAscInvalidField, "wrong tail bytes 7 to 15");
        }
    }
    return s.Perform(*command, cdb, data);
}

// Runs only after Handle's checks, so `data` holds exactly the rule's length and byte 2 is within
// range.
Reply SimulatedStick::State::Perform(Command command, std::span<const std::uint8_t> cdb,
                                     std::uint8_t* data) {
    auto needSlot = [this]() { return slot.has_value(); };
    // EF32 areas are erased first. An EF64 area must be erased by its own command beforehand. A
    // written area accepts only data that lands its current bytes again, and then nothing is
    // rewritten. Every program needs a selected slot.
    auto program = [&](Memory& area, std::uint32_t length, bool erasesFirst) -> Reply {
        if (!needSlot()) {
            return Refuse(kIllegalRequest, kAscSequenceError, "no key slot selected");
        }
        if (erasesFirst) {
            area.Erase();
        } else if (area.written) {
            // A program repeated after its answer was lost lands the same bytes again;
            // other data on written flash is refused.
            if (area.Holds(std::span<const std::uint8_t>(data, length), *slot)) {
                return {};
            }
            return Refuse(kMediumError, kAscWriteError, "area not erased before programming");
        }
        area.Write(std::span<const std::uint8_t>(data, length), *slot);
        return {};
    };
    // An erased area fails with its own reason; a written one passes only if it verifies.
    auto checksum = [](const Memory& area) -> Reply {
        if (!area.written) {
            return Refuse(kMiscompare, kAscMiscompare, "area not written since its erase");
        }
        return area.Verifies() ? Reply{}
                               : Refuse(kMiscompare, kAscMiscompare, "area does not verify");
    };
    // Records which EF32 area was programmed last. Any refusal clears the record, so a checksum
    // after a failed program is refused as not the last area programmed.
    auto programEf32 = [&](int which, Memory& area, std::uint32_t length) {
        const Reply reply = program(area, length, true);
        lastProgrammedEf32 = reply.status == Reply::Good ? std::optional(which) : std::nullopt;
        return reply;
    };
    auto notJustWritten = []() {
        return Refuse(kMiscompare, kAscMiscompare, "not the area programmed last");
    };
    auto copyHeader = [&](const Memory& area) {
        std::copy_n(area.plain.begin(), kHeaderSize, data);
        return Reply{};
    };

    switch (command) {
        case Command::Identify: {
            // All 128 bytes are zeroed before the text is copied, so the text is followed by
            // zeros. Only mask codes reach this command.
            std::fill_n(data, 128, 0);
            const std::string text =
                code == StickCode::Mask0210 ? "PARVO ISP MASK 0210" : "PARVO ISP MASK 0110";
            std::copy(text.begin(), text.end(), data);
            return {};
        }
        case Command::SelectKey:
            // A slot that is not held is refused, and the slot selected before stays selected.
            if (!Has(cdb[2])) {
                return Refuse(kIllegalRequest, kAscInvalidField, "key slot not held");
            }
            slot = cdb[2];
            return {};
        case Command::Execute:
            // EXECUTE, known only to application code, restarts the stick into OTA code.
            Restart(StickCode::Ota);
            return {};
        case Command::ReadEf64Header:
            return copyHeader(ef64Main);
        case Command::ReadEf32Header:
            return copyHeader(ef32Main);
        // Deciphers only the first kImageHeadSize bytes of the 2048 sent, under the selected slot,
        // and keeps the first kHeaderSize of them for READ_IMAGE_HEADER. A later load replaces the
        // kept header.
        case Command::LoadImageHead: {
            if (!needSlot()) {
                return Refuse(kIllegalRequest, kAscSequenceError, "no key slot selected");
            }
            std::array<std::uint8_t, kImageHeadSize> head{};
            Decipher(*slot, std::span<const std::uint8_t>(data, kImageHeadSize), head);
            loadedImageHeader.emplace();
            std::copy_n(head.begin(), kHeaderSize, loadedImageHeader->begin());
            return {};
        }
        case Command::ReadImageHeader:
            if (!loadedImageHeader) {
                return Refuse(kIllegalRequest, kAscSequenceError, "no image head loaded");
            }
            std::copy(loadedImageHeader->begin(), loadedImageHeader->end(), data);
            return {};
        // The erase commands need no selected slot.
        case Command::EraseEf64Main:
            ef64Main.Erase();
            return {};
        case Command::EraseEf64Info:
            ef64Info.Erase();
            return {};
        case Command::ProgramEf64Main:
            return program(ef64Main, kMainSize, false);
        case Command::ProgramEf64Info:
            return program(ef64Info, kPageSize, false);
        case Command::ChecksumEf64Main:
            return checksum(ef64Main);
        case Command::ChecksumEf64Info:
            return checksum(ef64Info);
        // Both EF64 areas must verify before the jump; the stick then restarts into application
        // code.
        case Command::JumpEflash:
            if (!ef64Main.Verifies() || !ef64Info.Verifies()) {
                return Refuse(kIllegalRequest, kAscSequenceError, "EF64 does not verify");
            }
            Restart(StickCode::Application);
            return {};
        // The EF32_0 block and page commands erase before they write; their checksums
        // check only the block or page programmed last.
        case Command::ProgramEf32Main:
            return programEf32(kEf32MainArea, ef32Main, kMainSize);
        case Command::ChecksumEf32Main:
            return lastProgrammedEf32 == kEf32MainArea ? checksum(ef32Main) : notJustWritten();
        case Command::ProgramEf32Info:
            // cdb[2] is 0 or 1 here, because Handle's parameter check refuses any other value for
            // this command.
            return programEf32(cdb[2], ef32Info[cdb[2]], kPageSize);
        case Command::ChecksumEf32Info:
            return lastProgrammedEf32 == cdb[2] ? checksum(ef32Info[cdb[2]]) : notJustWritten();
    }
    // Reached only for a Command value outside the enumeration.
    return Refuse(kIllegalRequest, kAscInvalidOpcode, "unknown command");
}

}  // namespace parvo::sim

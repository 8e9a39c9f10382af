#pragma once

// The simulated Parvo stick: its controller's state and its vendor command set, with no
// tie to any transport. One request in, one reply out; the caller (the simulated
// platform, a USB gadget, a test) carries the bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parvo::sim {

// The code the stick's controller runs. Both mask codes enumerate as product 800.
enum class Code { Mask0110, Mask0210, Protect, Application, Ota };

const char* CodeName(Code code);

// The same values as the core's DATA_OUT / DATA_IN, so a request can be passed on as is.
enum class Direction : std::uint8_t { Out = 0, In = 1 };

enum class Status {
    Good,
    CheckCondition,  // the stick refused the command; the reason is in the sense data
    NotCompleted,    // the request never completed (only the platform's faults give this)
};

// Where the stick leaves the bus after a command and comes back running other code.
enum class Restart { None, ToOta, ToApplication };

inline constexpr std::size_t kSenseLength = 18;  // fixed-format sense data

struct Reply {
    Status status = Status::Good;
    std::array<std::uint8_t, kSenseLength> sense{};  // all zero unless CHECK CONDITION
    Restart restart = Restart::None;
    const char* reason = "";  // why a command was refused, for transcripts and test failures

    bool good() const { return status == Status::Good; }
    std::uint8_t senseKey() const { return sense[2] & 0x0F; }
    std::uint8_t asc() const { return sense[12]; }
};

// The stick's flash areas as the command set names them.
enum class Area { Ef64Main, Ef64Info, Ef32Main, Ef32Info0, Ef32Info1 };

inline constexpr std::uint32_t kMainSize = 65536;
inline constexpr std::uint32_t kPageSize = 128;
inline constexpr std::size_t kHeaderSize = 64;

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// The decoded fields of a 64-byte header record.
struct HeaderFields {
    std::array<std::uint8_t, 4> tag{};
    std::array<std::uint8_t, 4> version{};
    std::string name;  // the 24 name bytes, trailing blanks and zeros dropped
};

HeaderFields DecodeHeader(std::span<const std::uint8_t, kHeaderSize> header);

struct UsbIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;
};

struct StickConfig {
    Code code = Code::Application;
    std::uint16_t vendorId = 0x0A81;
    std::string serial = "PV5001000042";         // under every code but OTA
    std::string otaSerial = "00000000EF320042";  // must begin "00000000EF32"
};

class SimulatedStick {
  public:
    explicit SimulatedStick(StickConfig config = {});

    // Performs one vendor request: checks every byte of the block, the direction and the
    // data length against what the running code accepts, then does the command's work.
    // `data` is read for Direction::Out and written for Direction::In, `length` bytes;
    // it may be null when `length` is 0. A reply with a restart means the stick has left
    // the bus: it now runs the new code and shows the new identity.
    Reply Handle(std::span<const std::uint8_t> cdb, Direction direction, std::uint8_t* data,
                 std::uint32_t length);

    // Queries for tests and drivers.
    Code code() const { return code_; }
    UsbIdentity identity() const;
    // What the area holds, deciphered with the slot it was programmed under; 0xFF bytes
    // while erased.
    HeaderBytes HeaderOf(Area area) const;
    HeaderFields FirmwareOf(Area area) const { return DecodeHeader(HeaderOf(area)); }
    // Whether the area was written since its erase and its content verifies.
    bool Verifies(Area area) const;
    bool Erased(Area area) const;
    std::optional<std::uint8_t> selectedSlot() const { return selectedSlot_; }

    // Set-up, as if a programming run had written the area: `enciphered` is what a
    // run would send (a BINX body, an information page), deciphered with `slot`.
    void Preload(Area area, std::span<const std::uint8_t> enciphered, std::uint8_t slot);
    void Erase(Area area);
    // Changes the running code without a restart report (power-on in another code).
    void SetCode(Code code) { code_ = code; }

  private:
    struct Memory {
        std::vector<std::uint8_t> plain;  // deciphered content, 0xFF while erased
        bool written = false;
    };
    Memory& MemoryOf(Area area);
    const Memory& MemoryOf(Area area) const;

    StickConfig config_;
    Code code_;
    std::optional<std::uint8_t> selectedSlot_;
    Memory ef64Main_, ef64Info_, ef32Main_, ef32Info_[2];
    std::optional<HeaderBytes> loadedImageHeader_;
};

}  // namespace parvo::sim

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parvo::sim {

// The code the stick's controller runs; it decides the USB product ID, the serial the
// stick reports and which vendor commands it accepts.
enum class StickCode { Mask0110, Mask0210, Protect, Application, Ota };

// "mask0110", "mask0210", "protect", "application", "ota".
const char* CodeName(StickCode code);

enum class Direction : std::uint8_t { Out = 0, In = 1 };

using Header = std::array<std::uint8_t, 64>;
using Quad = std::array<std::uint8_t, 4>;

// How the stick answered one request.
struct Reply {
    enum Status { Good, CheckCondition, NotCompleted };
    Status status = Good;
    std::array<std::uint8_t, 18> sense{};  // fixed-format sense data with CheckCondition
    const char* reason = "";               // why the stick refused, for transcripts and tests
};

struct Identity {
    std::uint16_t vendorId = 0x0A81;
    std::uint16_t productId = 0x5001;
    std::string serial;  // OTA code reports one beginning "00000000EF32"
};

// What one flash area holds, as the stick itself would report it.
struct AreaContent {
    bool erased = true;            // nothing written since the last erase
    bool verifies = false;         // the written content deciphers and checks out
    std::optional<Header> header;  // deciphered header, when the content has one
};

// A firmware header as the stick's images carry it.
struct HeaderSpec {
    Quad version{100, 1, 0, 0};
    Quad tag{1, 0, 0, 0};
    std::string name = "PARVO";
};

Header MakeHeader(const HeaderSpec& described);

// The command's name without ISP_CMD_ ("SELECT_KEY") as `code` reads the block, or "?"
// for a block that code does not know.
const char* CommandNameAsCodeReads(std::span<const std::uint8_t> cdb, StickCode code);

// A Parvo stick: its codes, flash areas and keys. It takes one request at a time and
// checks every byte, direction and length the tool must send.
class SimulatedStick {
  public:
    explicit SimulatedStick(StickCode code, std::uint16_t vendorId = 0x0A81,
                            std::string applicationSerial = "PARVO0000001");

    // One vendor request: the CDB as sent (11 or 16 bytes), its data phase.
    Reply Handle(std::span<const std::uint8_t> cdb, Direction direction, std::uint8_t* data,
                 std::uint32_t length);

    StickCode code() const;
    Identity identity() const;

    // Set when the stick has just left to restart (ISP_CMD_EXECUTE, ISP_CMD_JUMP_EFLASH):
    // it now runs the returned code and enumerates with its new identity. Cleared by taking.
    std::optional<StickCode> TakeRestart();

    // Puts valid, enciphered firmware into the areas, as if programmed and verified.
    void SetEf64Firmware(const HeaderSpec& described);
    void SetEf32Firmware(const HeaderSpec& described);  // OTA code; give it tag 7.8.9.10
    void SetEf32ProtectCode();
    void EraseEf32();
    void EraseEf64();

    AreaContent Ef64() const;
    AreaContent Ef32() const;
    bool Ef64InfoVerifies() const;
    bool Ef32InfoVerifies(int page) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Files and images enciphered for the simulated stick's keys.
enum class BinxDefect {
    None,
    Short,        // 66047 bytes
    Long,         // 66049 bytes
    CorruptBody,  // one enciphered body byte changed: the header reads, the checksum fails
    WrongKey,     // enciphered under the information-page slot instead of the image slot
};
std::vector<std::uint8_t> MakeBinx(const HeaderSpec& described,
                                   BinxDefect defect = BinxDefect::None);
std::vector<std::uint8_t> MakeOtaImage(const HeaderSpec& described);  // image 156, 66048 bytes
std::vector<std::uint8_t> MakeEf64InfoImage();                        // image 138, 768 bytes
std::vector<std::uint8_t> MakeEf32InfoImage();                        // image 161, 768 bytes

}  // namespace parvo::sim

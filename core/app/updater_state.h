#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ports/device_io.h"
#include "ports/dialog_controls.h"

namespace parvo {

// USB product ID under which the stick enumerates: which code its controller runs.
using DeviceMode = std::uint16_t;
inline constexpr DeviceMode MODE_NONE = 0;
inline constexpr DeviceMode MODE_MASK_CODE = 800;
inline constexpr DeviceMode MODE_PROTECT_CODE = 801;
inline constexpr DeviceMode MODE_APP_OTA_CODE = 0x5001;

enum Ef64State : std::uint8_t {
    EF64_UNKNOWN = 0,
    EF64_ANTIQUE = 1,
    EF64_OLD = 2,
    EF64_CURRENT = 3,
    EF64_NEW = 4,
};

enum Ef32State : std::uint8_t {
    EF32_UNKNOWN = 0,
    EF32_NO_CODE = 1,
    EF32_PROTECT = 2,
    EF32_OLD = 3,
    EF32_CURRENT = 4,
    EF32_NEW = 5,
};

inline constexpr std::size_t kBinxFileSize = 66048;  // 512-byte head + 64 KiB body
inline constexpr std::size_t kBinxHeadSize = 512;
inline constexpr std::size_t kBinxBodySize = 65536;
inline constexpr std::size_t kDevicePathCapacity = 256;  // characters, terminator included
inline constexpr std::size_t kFilePathCapacity = 256;

using TransferBuffer = std::array<std::uint8_t, kBinxFileSize>;
using ByteView = std::span<const std::uint8_t>;

// The stick's interface path in fixed storage, so that a detection allocates nothing:
// at most kMaxLength characters. A longer path is never cut, as a cut path could name
// another disk; it leaves the field empty, which names no stick.
class DevicePath {
  public:
    static constexpr std::size_t kMaxLength = kDevicePathCapacity - 2;

    DevicePath& operator=(std::string_view path) {
        length_ = path.size() <= kMaxLength ? path.size() : 0;
        path.copy(chars_.data(), length_);
        return *this;
    }
    bool empty() const { return length_ == 0; }
    std::size_t size() const { return length_; }
    std::string_view view() const { return {chars_.data(), length_}; }
    operator std::string_view() const { return view(); }
    friend bool operator==(const DevicePath& path, std::string_view text) {
        return path.view() == text;
    }

  private:
    std::array<char, kDevicePathCapacity> chars_{};
    std::size_t length_ = 0;
};

// How many checks or probes of the present stick in a row met no answer at all to a read
// whose refusal would classify the stick.
struct UnansweredReads {
    std::uint8_t ef32Header = 0;    // ISP_CMD_READ_EF32_HEADER in the EF32_0 check
    std::uint8_t keySlotProbe = 0;  // key slot 0 in the mask-code probe
};

// The one record through which handlers share what they know between two operator
// actions or two timer ticks. The main dialog owns it; the process has one dialog, so
// the process-wide fields live here too.
struct UpdaterState {
    // Members of the main dialog.
    DevicePath devicePath;     // empty until a detection accepts a stick
    ByteView infoPageImage;    // image 134
    ByteView ef64InfoImage;    // image 138
    std::string fileNameText;  // text of the file path field (control 1000)
    DeviceMode deviceMode = MODE_NONE;
    std::int32_t autoUpdateCountdown = 0;
    // Two-valued flags; bool holds exactly the 0 or 1 they stand for.
    bool deviceReady = false;
    bool applicationCode = false;
    std::int8_t maskProbeTicks = 0;  // 3 once the dialog initialisation has run

    // What the controls show; the front end mirrors these.
    Picture statusPicture = PICTURE_IDLE;
    int progressPosition = 0;
    bool updateButtonEnabled = false;

    // A found stick that could not be opened: why, as the last detection saw it, and the
    // attachment the operator was last told of, so that each arrival is told once.
    OpenError stickRefusal = OpenError::None;
    DevicePath refusalToldFor;

    // Process-wide fields, zero at start.
    TransferBuffer transferBuffer{};
    Ef32State ef32State = EF32_UNKNOWN;
    Ef64State ef64State = EF64_UNKNOWN;
    bool mask0210 = false;
    ByteView ef32InfoImage;  // image 161
    ByteView otaImage;       // image 156
    bool fileSelected = false;
    std::int8_t detectTicks = 0;
    std::uint8_t resultHoldTicks = 0;
    bool restartPending = false;
    UnansweredReads unanswered;  // zero again whenever the stick changes
    // From a press of Update F/W (the operator's, or the one the countdown posts) until
    // its result or its hand-over to the stick's restart.
    bool updateRunning = false;
    // A press on a stick in application code found EF32_0 not yet classified and sent
    // nothing; the tick whose check classifies it presses again. A change of stick or a
    // refused file drops it.
    bool updateAwaitsChecks = false;
};

// Whether an update is under way: pressed and running, waiting for the stick's checks or
// for its restart, or counting down to the press that finishes it.
inline bool UpdateUnderWay(const UpdaterState& state) {
    return state.updateRunning || state.updateAwaitsChecks || state.restartPending ||
           state.autoUpdateCountdown != 0;
}

}  // namespace parvo

// What the kernel may leave in an SG_IO header after the call, mapped to the port's
// outcome. Beyond not crashing (the sense area is allocated to exactly the size the header
// declares, so a read past it is caught), the outcome must keep the categories' order,
// agree with itself (answered, status, code, residue), and never take sense codes from
// bytes the kernel did not write.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "sg_outcome.h"

namespace parvo::linux_platform {
namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

void Expect(bool holds, const char* what) {
    if (!holds) {
        Finding(what);
    }
}

void Judge(const sg_io_hdr_t& header, int ioctlResult, int error, std::size_t written,
           const TransportOutcome& outcome) {
    using C = TransportCategory;
    const bool answered = outcome.category == C::DeviceStatus || outcome.category == C::ShortData ||
                          outcome.category == C::Good;
    Expect(outcome.completed == answered, "completed disagrees with the category");
    Expect(outcome.category == C::DeviceStatus || outcome.scsiStatus == kStatusGood,
           "a status other than GOOD outside DeviceStatus");

    const unsigned driver = header.driver_status & 0x0F;
    if (ioctlResult != 0) {
        Expect(outcome.category == C::SystemCallFailed && outcome.code == error,
               "a failed call not told with its errno");
    } else if (header.host_status != 0) {
        Expect(outcome.category == C::HostError && outcome.code == header.host_status,
               "a host error not told first with its code");
    } else if (driver != 0 && driver != 0x08) {
        Expect(outcome.category == C::DriverError && outcome.code == header.driver_status,
               "a driver error not told with its code");
    } else if (header.status != kStatusGood) {
        Expect(outcome.category == C::DeviceStatus && outcome.scsiStatus == header.status,
               "the stick's status not told as it answered");
        if (outcome.sense) {
            // Fixed sense needs 14 written bytes, descriptor sense 4.
            const unsigned code = header.sbp != nullptr ? (header.sbp[0] & 0x7F) : 0;
            Expect(written >= 4 && (code >= 0x72 || written >= 14),
                   "sense codes read beyond what the kernel wrote");
            Expect(outcome.sense->key <= 0x0F, "a sense key above 0x0F");
        }
    } else if (header.dxfer_len != 0 && header.resid != 0) {
        Expect(outcome.category == C::ShortData &&
                   outcome.residue == static_cast<std::uint32_t>(header.resid),
               "a short data phase not told with its residue");
    } else {
        Expect(outcome == TransportOutcome::Good(), "a whole GOOD answer not told as GOOD");
    }
}

}  // namespace
}  // namespace parvo::linux_platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parvo::linux_platform;
    parvo::test::FuzzInput input(data, size);
    const int ioctlResult = input.Flag() ? -1 : 0;
    const int error = input.Byte();
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.host_status = input.Word();
    header.driver_status = input.Word();
    header.status = input.Byte();
    header.masked_status = static_cast<unsigned char>(header.status >> 1);
    header.dxfer_len = input.Word();
    header.resid = static_cast<int>(static_cast<std::int16_t>(input.Word()));
    header.mx_sb_len = input.Byte();
    header.sb_len_wr = input.Byte();
    // Exactly the area the header declares, so that a read past it is caught.
    std::vector<std::uint8_t> sense(header.mx_sb_len);
    const std::span<const std::uint8_t> bytes = input.Bytes(sense.size());
    std::copy(bytes.begin(), bytes.end(), sense.begin());
    header.sbp = sense.empty() || input.Flag() ? nullptr : sense.data();
    const std::size_t written =
        header.sbp == nullptr ? 0 : std::min<std::size_t>(header.sb_len_wr, header.mx_sb_len);

    Judge(header, ioctlResult, error, written, OutcomeOfSgIo(header, ioctlResult, error));
    return 0;
}

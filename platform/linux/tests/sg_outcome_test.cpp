#include "sg_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "fake_platform.h"

namespace parvo::linux_platform::test {
namespace {

// What the kernel leaves in the header after one SG_IO.
struct Answer {
    int ioctlResult = 0;
    int error = 0;
    unsigned char status = 0;
    unsigned short host = 0;
    unsigned short driver = 0;
    std::vector<std::uint8_t> sense = {};  // what the kernel wrote (sb_len_wr bytes)
    int resid = 0;
    int direction = SG_DXFER_FROM_DEV;
    unsigned length = 64;
};

TransportOutcome Map(const Answer& answer) {
    std::vector<std::uint8_t> area(96, 0xEE);  // stale bytes beyond what was written
    std::copy(answer.sense.begin(), answer.sense.end(), area.begin());
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.dxfer_direction = answer.direction;
    header.dxfer_len = answer.length;
    header.mx_sb_len = static_cast<unsigned char>(area.size());
    header.sbp = area.data();
    header.sb_len_wr = static_cast<unsigned char>(answer.sense.size());
    header.status = answer.status;
    header.masked_status = static_cast<unsigned char>((answer.status >> 1) & 0x7F);
    header.host_status = answer.host;
    header.driver_status = answer.driver;
    header.resid = answer.resid;
    return OutcomeOfSgIo(header, answer.ioctlResult, answer.error);
}

constexpr unsigned char kCheck = kStatusCheckCondition;
constexpr unsigned short kDriverSense = 0x08;

// Illegal request, invalid field in the command block, as the stick answers a command its
// code does not know.
const std::vector<std::uint8_t> kFixed = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
const std::vector<std::uint8_t> kFixedDeferred = {0x71, 0, 0x0B, 0, 0, 0,    0,
                                                  10,   0, 0,    0, 0, 0x47, 0x03};
const std::vector<std::uint8_t> kDescriptor = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0};
const std::vector<std::uint8_t> kDescriptorDeferred = {0x73, 0x06, 0x29, 0x00};

TEST(SgOutcome, MapsEachAnswerToItsCategoryInOrder) {
    struct Case {
        const char* name;
        Answer answer;
        TransportOutcome expected;
    };
    const Case cases[] = {
        // The call itself failed: nothing the header says counts. Only a node that no
        // longer leads to a device says the stick is gone. The words are what the field
        // logs and the guest's scenarios read.
        {"stick gone",
         {.ioctlResult = -1, .error = ENODEV, .status = kCheck, .host = 0x07},
         TransportOutcome::SystemCallFailed(ENODEV, "errno 19 (No such device)", true)},
        {"stick gone, no address",
         {.ioctlResult = -1, .error = ENXIO},
         TransportOutcome::SystemCallFailed(ENXIO, "errno 6 (No such device or address)", true)},
        {"I/O error",
         {.ioctlResult = -1, .error = EIO},
         TransportOutcome::SystemCallFailed(EIO, "errno 5 (Input/output error)")},
        {"interrupted",
         {.ioctlResult = -1, .error = EINTR},
         TransportOutcome::SystemCallFailed(EINTR, "errno 4 (Interrupted system call)")},
        // The host's byte comes before the driver's and the device's.
        {"DID_NO_CONNECT",
         {.host = 0x01},
         TransportOutcome::HostError(0x01, "host status 0x01 (DID_NO_CONNECT)")},
        {"DID_TIME_OUT over a driver time-out",
         {.host = 0x03, .driver = 0x06},
         TransportOutcome::HostError(0x03, "host status 0x03 (DID_TIME_OUT)")},
        {"DID_ERROR with CHECK CONDITION",
         {.status = kCheck, .host = 0x07, .driver = kDriverSense, .sense = kFixed},
         TransportOutcome::HostError(0x07, "host status 0x07 (DID_ERROR)")},
        {"DID_RESET",
         {.host = 0x08},
         TransportOutcome::HostError(0x08, "host status 0x08 (DID_RESET)")},
        {"a host byte past the kernel's names",
         {.host = 0x1F},
         TransportOutcome::HostError(0x1F, "host status 0x1F (unknown)")},
        // The driver's own value is its low nibble; DRIVER_SENSE only says sense came back.
        {"driver time-out",
         {.driver = 0x06},
         TransportOutcome::DriverError(0x06, "driver status 0x06 (DRIVER_TIMEOUT)")},
        {"driver error",
         {.driver = 0x04},
         TransportOutcome::DriverError(0x04, "driver status 0x04 (DRIVER_ERROR)")},
        {"driver error with a suggestion",
         {.driver = 0x24},
         TransportOutcome::DriverError(0x24, "driver status 0x24 (DRIVER_ERROR)")},
        {"DRIVER_SENSE with CHECK CONDITION",
         {.status = kCheck, .driver = kDriverSense, .sense = kFixed},
         TransportOutcome::DeviceStatus(kCheck, SenseCodes{0x05, 0x24, 0x00})},
        {"DRIVER_SENSE with GOOD", {.driver = kDriverSense}, TransportOutcome::Good()},
        // The device's status, with the codes of either sense format.
        {"fixed sense, deferred",
         {.status = kCheck, .driver = kDriverSense, .sense = kFixedDeferred},
         TransportOutcome::DeviceStatus(kCheck, SenseCodes{0x0B, 0x47, 0x03})},
        {"descriptor sense",
         {.status = kCheck, .driver = kDriverSense, .sense = kDescriptor},
         TransportOutcome::DeviceStatus(kCheck, SenseCodes{0x03, 0x11, 0x00})},
        {"descriptor sense, deferred",
         {.status = kCheck, .driver = kDriverSense, .sense = kDescriptorDeferred},
         TransportOutcome::DeviceStatus(kCheck, SenseCodes{0x06, 0x29, 0x00})},
        // A cut buffer: the bytes past what the kernel wrote are stale and never read.
        {"fixed sense cut before its ASCQ",
         {.status = kCheck, .driver = kDriverSense, .sense = {kFixed.begin(), kFixed.end() - 1}},
         TransportOutcome::DeviceStatus(kCheck)},
        {"descriptor sense cut before its ASCQ",
         {.status = kCheck,
          .driver = kDriverSense,
          .sense = {kDescriptor.begin(), kDescriptor.begin() + 3}},
         TransportOutcome::DeviceStatus(kCheck)},
        {"CHECK CONDITION without sense",
         {.status = kCheck},
         TransportOutcome::DeviceStatus(kCheck)},
        {"unknown response code",
         {.status = kCheck, .driver = kDriverSense, .sense = {0x7F, 0, 0x05, 0}},
         TransportOutcome::DeviceStatus(kCheck)},
        {"BUSY", {.status = 0x08}, TransportOutcome::DeviceStatus(0x08)},
        // The status decides before the residue: a refused command moves nothing.
        {"CHECK CONDITION, nothing moved",
         {.status = kCheck, .driver = kDriverSense, .sense = kFixed, .resid = 64},
         TransportOutcome::DeviceStatus(kCheck, SenseCodes{0x05, 0x24, 0x00})},
        // GOOD, but part of the data phase never moved, in either direction.
        {"short header read", {.resid = 16}, TransportOutcome::ShortData(16)},
        {"short program write",
         {.resid = 4096, .direction = SG_DXFER_TO_DEV, .length = 65536},
         TransportOutcome::ShortData(4096)},
        {"no data phase", {.direction = SG_DXFER_NONE, .length = 0}, TransportOutcome::Good()},
        {"GOOD read", {}, TransportOutcome::Good()},
        {"GOOD write", {.direction = SG_DXFER_TO_DEV, .length = 65536}, TransportOutcome::Good()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Map(c.answer), c.expected);
    }
}

}  // namespace
}  // namespace parvo::linux_platform::test

/*
 * Drives a BulkOnlySession one command at a time against a scripted host and firmware, and checks
 * byte for byte what the stick sends back. Each test builds a command wrapper, queues it with any
 * data-out chunks in FakeHost, calls ServeOne, and compares the recorded transfers: data if any,
 * then the status wrapper. The fixture's 64-block ScsiDisk and its session live for the whole
 * test, so sense left by one Run is seen by the next.
 */
#include "bulk_only_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace parvo::gadget {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays out the 31-byte bulk-only command wrapper: signature, tag and announced data length least
// significant byte first at offsets 0, 4 and 8, direction in bit 7 of byte 12, CDB length in byte
// 14 and the CDB from byte 15. The CDB must be 16 bytes or fewer to fit.
Bytes Wrapper(std::uint32_t tag, std::uint32_t length, bool dataIn, Bytes cdb) {
    Bytes w(31, 0);
    const std::uint32_t signature = 0x43425355;
    for (int i = 0; i < 4; ++i) {
        w[i] = static_cast<std::uint8_t>(signature >> (8 * i));
        w[4 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
        w[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    w[12] = dataIn ? 0x80 : 0x00;
    w[14] = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), w.begin() + 15);
    return w;
}

// Builds the expected status wrapper with the code under test's own builder, so tests compare
// whole wrappers; in these tests 0 is a passed status and 1 a failed one.
Bytes Status(std::uint32_t tag, std::uint32_t residue, std::uint8_t status) {
    const auto csw = BuildCommandStatusWrapper(tag, residue, static_cast<CommandStatus>(status));
    return Bytes(csw.begin(), csw.end());
}

// Plays the host: hands out queued transfers and records what the stick sends.
class FakeHost : public BulkEndpoints {
  public:
    std::deque<Bytes> toStick;
    std::vector<Bytes> fromStick;
    bool halted = false;

    // Hands out the front queued transfer; if the stick's buffer is smaller, the rest is pushed
    // back to the front, so one chunk may take several receives. An empty queue returns -1, which
    // ServeOne reports as Disconnected.
    long Receive(std::span<std::uint8_t> buffer) override {
        if (toStick.empty()) {
            return -1;
        }
        Bytes next = std::move(toStick.front());
        toStick.pop_front();
        const std::size_t n = std::min(next.size(), buffer.size());
        std::copy_n(next.begin(), n, buffer.begin());
        if (n < next.size()) {
            toStick.push_front(Bytes(next.begin() + n, next.end()));
        }
        return static_cast<long>(n);
    }
    long Send(std::span<const std::uint8_t> bytes) override {
        fromStick.emplace_back(bytes.begin(), bytes.end());
        return static_cast<long>(bytes.size());
    }
    void HaltBoth() override { halted = true; }
};

class FakeFirmware : public VendorCommandHandler {
  public:
    VendorAnswer answer;
    Bytes answerBytes;
    Bytes lastCdb;
    bool lastDataIn = false;
    Bytes lastDataOut;

    // Records what the session passed; for data-in it fills the buffer from answerBytes, cut to
    // the buffer's size, and for data-out it keeps a copy of the data. The scripted answer is
    // returned unchanged.
    VendorAnswer Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                        std::span<std::uint8_t> data) override {
        lastCdb.assign(cdb.begin(), cdb.end());
        lastDataIn = dataIn;
        if (dataIn) {
            std::copy_n(answerBytes.begin(), std::min(answerBytes.size(), data.size()),
                        data.begin());
        } else {
            lastDataOut.assign(data.begin(), data.end());
        }
        return answer;
    }
};

class BulkOnlySessionTest : public ::testing::Test {
  protected:
    // Runs one command and returns what the stick sent.
    std::vector<Bytes> Run(Bytes wrapper, std::vector<Bytes> dataOut = {},
                           ServeResult expected = ServeResult::Served) {
        // Only the queues are cleared; the session and disk keep their state between calls.
        host.toStick.clear();
        host.fromStick.clear();
        host.toStick.push_back(std::move(wrapper));
        for (auto& chunk : dataOut) {
            host.toStick.push_back(std::move(chunk));
        }
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; callers still get whatever was sent.
        EXPECT_EQ(session.ServeOne(host), expected);
        return host.fromStick;
    }

    FakeHost host;
    FakeFirmware firmware;
    ScsiDisk disk{64, firmware};
    BulkOnlySession session{disk};
};

TEST_F(BulkOnlySessionTest, InquiryTranscript) {
    const auto sent = Run(Wrapper(7, 36, true, {0x12, 0, 0, 0, 36, 0}));
    ASSERT_EQ(sent.size(), 2u);
    // Peripheral type 0 with the removable bit set, version 2, response format 2 and additional
    // length 31 (36 minus 5), then space-padded 8-byte vendor, 16-byte product and 4-byte revision
    // fields.
    const Bytes expected = {0x00, 0x80, 0x02, 0x02, 31,  0,   0,   0,   'N', '-', 'T', 'O',
                            'R',  'V',  'A',  ' ',  'P', 'a', 'r', 'v', 'o', ' ', 'S', 't',
                            'i',  'c',  'k',  ' ',  ' ', ' ', ' ', ' ', '1', '.', '0', '0'};
    EXPECT_EQ(sent[0], expected);
    EXPECT_EQ(sent[1], Status(7, 0, 0));
}

// The host always gets the length it announced; the residue says how much of it counted.
TEST_F(BulkOnlySessionTest, ResidueIsWhatTheCommandDidNotUse) {
    struct Case {
        const char* name;
        Bytes cdb;
        std::uint32_t hostLength;
        std::uint32_t residue;
    };
    // The host always receives hostLength bytes; the residue is hostLength minus what the command
    // produced. MODE SENSE gives a 4-byte header, so 192 − 4 = 188; INQUIRY capped by allocation
    // length 5 leaves 36 − 5 = 31.
    const Case cases[] = {
        {"mode sense header only", {0x1A, 0, 0x3F, 0, 192, 0}, 192, 188},
        {"read capacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 0},
        {"inquiry cut by allocation length", {0x12, 0, 0, 0, 5, 0}, 36, 31},
        {"request sense with no error", {0x03, 0, 0, 0, 18, 0}, 18, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = Run(Wrapper(1, c.hostLength, true, c.cdb));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].size(), c.hostLength);
        EXPECT_EQ(sent[1], Status(1, c.residue, 0));
    }
    const auto capacity = Run(Wrapper(2, 8, true, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // READ CAPACITY, big-endian: last block 63 and block length 512 (0x0200), matching the
    // 64-block disk.
    EXPECT_EQ(capacity[0], (Bytes{0, 0, 0, 63, 0, 0, 2, 0}));
}

TEST_F(BulkOnlySessionTest, RequestSenseReportsTheLastFailureOnce) {
    // The disk does not know opcode 0xC7: no data phase, a failed status, residue 0 because no
    // data was announced.
    const auto failed = Run(Wrapper(3, 0, false, {0xC7, 0, 0, 0, 0, 0}));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], Status(3, 0, 1));

    const auto sense = Run(Wrapper(4, 18, true, {0x03, 0, 0, 0, 18, 0}));
    // Fixed-format sense (0x70) with sense key 5, additional length 10 and ASC 0x20.
    Bytes illegalOpcode(18, 0);
    illegalOpcode[0] = 0x70;
    illegalOpcode[2] = 0x05;
    illegalOpcode[7] = 10;
    illegalOpcode[12] = 0x20;
    EXPECT_EQ(sense[0], illegalOpcode);

    // Sense is cleared once read, so a second REQUEST SENSE shows key 0 and ASC 0.
    const auto again = Run(Wrapper(5, 18, true, {0x03, 0, 0, 0, 18, 0}));
    EXPECT_EQ(again[0][2], 0x00);
    EXPECT_EQ(again[0][12], 0x00);
}

TEST_F(BulkOnlySessionTest, WrittenBlocksReadBackAndTheEndOfTheDiskIsGuarded) {
    Bytes blocks(1024);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i] = static_cast<std::uint8_t>(i * 7);
    }
    // The host may split its data phase over several transfers.
    const auto written = Run(
        Wrapper(8, 1024, false, {0x2A, 0, 0, 0, 0, 62, 0, 0, 2, 0}),
        {Bytes(blocks.begin(), blocks.begin() + 512), Bytes(blocks.begin() + 512, blocks.end())});
    // WRITE(10) at block 62 for 2 blocks (bytes 7–8) writes the last two blocks, 1024 bytes. Its
    // two 512-byte chunks arrive as separate receives, and only a status comes back.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], Status(8, 0, 0));

    const auto read = Run(Wrapper(9, 1024, true, {0x28, 0, 0, 0, 0, 62, 0, 0, 2, 0}));
    EXPECT_EQ(read[0], blocks);
    EXPECT_EQ(read[1], Status(9, 0, 0));

    // READ(10) of 2 blocks from block 63 runs past the end. The host still gets 1024 zero bytes,
    // then a failed status with all 1024 as residue, and the next sense carries ASC 0x21.
    const auto beyond = Run(Wrapper(10, 1024, true, {0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}));
    EXPECT_EQ(beyond[0], Bytes(1024, 0));
    EXPECT_EQ(beyond[1], Status(10, 1024, 1));
    const auto sense = Run(Wrapper(11, 18, true, {0x03, 0, 0, 0, 18, 0}));
    EXPECT_EQ(sense[0][12], 0x21);
}

// The medium is loaded once at start; the reset of each re-enumeration must leave it.
TEST_F(BulkOnlySessionTest, ALoadedImageReadsBackAfterAResetAndTooLargeAnImageIsRefused) {
    Bytes image(3 * 512);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    // Reset, as done at each re-enumeration, must keep the loaded medium.
    ASSERT_TRUE(disk.Load(image));
    disk.Reset();
    const auto read = Run(Wrapper(12, 3 * 512, true, {0x28, 0, 0, 0, 0, 0, 0, 0, 3, 0}));
    EXPECT_EQ(read[0], image);
    // Block 3 lies past the 3-block image but inside the disk, so it reads as zeros.
    const auto past = Run(Wrapper(13, 512, true, {0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0}));
    EXPECT_EQ(past[0], Bytes(512, 0));

    // One byte over 64 × 512 is refused, and the earlier image stays, as the next read shows.
    EXPECT_FALSE(disk.Load(Bytes(64 * 512 + 1, 0xFF)));
    const auto unchanged = Run(Wrapper(14, 512, true, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(unchanged[0], Bytes(image.begin(), image.begin() + 512));
}

TEST_F(BulkOnlySessionTest, VendorCommandsReachTheFirmwareAndItsAnswersGoBack) {
    firmware.answerBytes = Bytes(64, 0xA5);
    firmware.answer = {true, {}, 64, false};
    const Bytes readHeader = {0xFF, 0xA0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The 16-byte vendor CDB reaches the firmware unchanged with direction in, and its 64 bytes go
    // back before a passing status.
    auto sent = Run(Wrapper(20, 64, true, readHeader));
    EXPECT_EQ(firmware.lastCdb, readHeader);
    EXPECT_TRUE(firmware.lastDataIn);
    EXPECT_EQ(sent[0], Bytes(64, 0xA5));
    EXPECT_EQ(sent[1], Status(20, 0, 0));

    Bytes body(65536);
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    firmware.answer = {true, {}, 0, false};
    // The 64 KiB data-out is queued as one chunk and handed to the firmware whole; only a status
    // is sent.
    sent = Run(Wrapper(21, 65536, false, {0xFF, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
               {body});
    EXPECT_FALSE(firmware.lastDataIn);
    EXPECT_EQ(firmware.lastDataOut, body);
    EXPECT_EQ(sent, std::vector<Bytes>{Status(21, 0, 0)});

    // A zero-length command announced as DATA_IN has no data phase to answer.
    sent = Run(Wrapper(22, 0, true, {0xFF, 0x62, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Announced as data-in but zero-length, the command reaches the firmware with dataIn false,
    // and only a status is sent.
    EXPECT_FALSE(firmware.lastDataIn);
    EXPECT_EQ(sent, std::vector<Bytes>{Status(22, 0, 0)});
}

TEST_F(BulkOnlySessionTest, FirmwareFailureIsACheckConditionWithItsSense) {
    // The firmware's sense (medium error, ASC 0x11) becomes a failed status, and the next REQUEST
    // SENSE returns it.
    firmware.answer = {false, {kSenseMediumError, 0x11, 0x00}, 0, false};
    auto sent =
        Run(Wrapper(30, 64, true, {0xFF, 0xA0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The announced 64 bytes are still sent, as zeros, and all 64 count as residue.
    EXPECT_EQ(sent[0], Bytes(64, 0));
    EXPECT_EQ(sent[1], Status(30, 64, 1));
    sent = Run(Wrapper(31, 18, true, {0x03, 0, 0, 0, 18, 0}));
    EXPECT_EQ(sent[0][2], kSenseMediumError);
    EXPECT_EQ(sent[0][12], 0x11);

    firmware.answer = {false, {kSenseHardwareError, 0x44, 0x00}, 0, false};
    sent = Run(Wrapper(32, 128, false, {0xFF, 0x5B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
               {Bytes(128, 1)});
    // The 128 data-out bytes are taken from the host, then a failed status reports all 128 as
    // residue.
    EXPECT_EQ(sent, std::vector<Bytes>{Status(32, 128, 1)});
}

TEST_F(BulkOnlySessionTest, AStickThatLeavesSendsNothing) {
    // With abandon set, ServeOne returns Abandoned and sends neither data nor status.
    firmware.answer.abandon = true;
    const auto sent =
        Run(Wrapper(40, 65536, false, {0xFF, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            {Bytes(65536, 3)}, ServeResult::Abandoned);
    EXPECT_TRUE(sent.empty());
}

TEST_F(BulkOnlySessionTest, InvalidWrappersHaltBothEndpoints) {
    Bytes badSignature = Wrapper(50, 0, false, {0x00, 0, 0, 0, 0, 0});
    badSignature[0] ^= 1;
    Bytes noCdb = Wrapper(51, 0, false, {0x00});
    noCdb[14] = 0;
    const Bytes tooShort(30, 0);
    // Each bad wrapper (one flipped signature bit, a CDB length of 0, or 30 bytes instead of 31)
    // must halt both endpoints and send nothing.
    for (const Bytes& wrapper : {badSignature, noCdb, tooShort}) {
        host.halted = false;
        EXPECT_TRUE(Run(wrapper, {}, ServeResult::InvalidWrapper).empty());
        EXPECT_TRUE(host.halted);
    }
    // With nothing queued, Receive returns -1 and ServeOne reports Disconnected.
    host.toStick.clear();
    EXPECT_EQ(session.ServeOne(host), ServeResult::Disconnected);
}

}  // namespace
}  // namespace parvo::gadget

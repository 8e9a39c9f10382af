#include "sg_device_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <system_error>

#include "fake_unmounter.h"
#include "mount_table.h"
#include "open_failures.h"
#include "stick_testbed.h"

namespace parvo {

// A failing comparison shows the refusal's fields.
inline void PrintTo(const OpenFailure& failure, std::ostream* out) {
    *out << "{error " << static_cast<int>(failure.error) << ", mount point '" << failure.mountPoint
         << "', reason '" << failure.reason << "', holder '" << failure.holder << "'}";
}

}  // namespace parvo

namespace parvo::linux_platform::test {
namespace {

// Opens as the Update command does unless told otherwise; the refusal's category goes to
// `error`.
int OpenWith(SgDeviceIo& io, std::string_view path, OpenError& error,
             OpenAccess access = OpenAccess::Claim) {
    OpenFailure failure;
    const int id = io.Open(path, access, failure);
    error = failure.error;
    return id;
}

// The process's descriptors open on disk and sg nodes (under umockdev, nodes of its
// testbed's /dev). Not every descriptor: umockdev's own threads open and close sockets and
// eventfds at their own pace.
int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        const std::string name = target.filename().string();
        if (!error && target.parent_path().filename() == "dev" &&
            (name.starts_with("sd") || name.starts_with("sg"))) {
            ++count;
        }
    }
    return count;
}

// An open that must be refused and must leave no descriptor behind, on whichever path it
// gave up; returns what the refusal said.
OpenFailure Refused(SgDeviceIo& io, std::string_view path, OpenAccess access) {
    io.AwaitCloses();  // the closes of earlier opens end on their own
    const int before = OpenDescriptors();
    OpenFailure failure;
    EXPECT_EQ(io.Open(path, access, failure), kInvalidDeviceId);
    EXPECT_EQ(OpenDescriptors(), before) << "a refused open left a descriptor open";
    return failure;
}

constexpr OpenAccess kBothAccesses[] = {OpenAccess::Query, OpenAccess::Claim};

const char* Name(OpenAccess access) {
    return access == OpenAccess::Query ? "query" : "claim";
}

// A query open takes the sg node alone; a claim takes the block node first.
bool OpensBlockNode(OpenAccess access) {
    return access == OpenAccess::Claim;
}

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint16_t kDidNoConnect = 0x01;
constexpr std::uint16_t kDidTimeOut = 0x03;
constexpr std::uint16_t kDriverSense = 0x08;
constexpr std::uint16_t kDriverTimeout = 0x06;

class OneStick : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearOpenFailures();  // what the last test's tool closed after its own TearDown
        stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 40);
    }
    void TearDown() override { ClearOpenFailures(); }

    int OpenStick(OpenError& error, OpenAccess access = OpenAccess::Claim) {
        return OpenWith(io, kPath, error, access);
    }

    static constexpr const char* kPath = "/dev/disk/by-diskseq/40";
    StickTestbed bed;
    FakeDisk stick;
    std::shared_ptr<FakeUnmounter> unmounter = std::make_shared<FakeUnmounter>(bed);
    SgDeviceIo io{TestEnvironment(bed, unmounter)};  // as if udevd were not running
};

TEST_F(OneStick, CarriesEachPhaseInPlaceOverTheSgNode) {
    OpenError error = OpenError::Other;
    const int id = OpenStick(error);
    ASSERT_NE(id, kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::None);

    bed.SetResponder(stick, [](const SgRequest& request) {
        SgReply reply;
        reply.dataIn.resize(request.length);
        std::iota(reply.dataIn.begin(), reply.dataIn.end(), std::uint8_t{7});
        return reply;
    });
    std::array<std::uint8_t, 16> cdb{0xFF, 0xA0, 0x04};
    std::array<std::uint8_t, 11> execute{0xFF, 0xA0, 0x02};
    std::array<std::uint8_t, 96> sense{};
    std::vector<std::uint8_t> in(64), out(65536);
    std::iota(out.begin(), out.end(), std::uint8_t{1});

    const auto submit = [&](std::span<const std::uint8_t> bytes, DataDirection direction,
                            std::uint8_t* data, std::uint32_t length) {
        ScsiRequest request;
        request.cdb = bytes;
        request.direction = direction;
        request.data = data;
        request.length = length;
        request.sense = sense;
        return io.Submit(id, request);
    };
    const TransportOutcome read = submit(cdb, DATA_IN, in.data(), 64);
    const TransportOutcome write = submit(cdb, DATA_OUT, out.data(), 65536);
    const TransportOutcome none = submit(execute, DATA_IN, in.data(), 0);
    for (const TransportOutcome& outcome : {read, write, none}) {
        EXPECT_EQ(outcome, TransportOutcome::Good());
    }
    EXPECT_EQ(in[0], 7);
    EXPECT_EQ(in[63], 70);

    const std::vector<SgRequest>& requests = bed.Requests(stick);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].cdb, std::vector<std::uint8_t>(cdb.begin(), cdb.end()));
    EXPECT_EQ(requests[0].direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(requests[0].length, 64u);
    EXPECT_EQ(requests[1].direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(requests[1].dataOut, out);
    // A zero-length phase is no transfer at all, whatever flag the core carries.
    EXPECT_EQ(requests[2].cdb.size(), 11u);
    EXPECT_EQ(requests[2].direction, SG_DXFER_NONE);
    EXPECT_EQ(requests[2].length, 0u);
    EXPECT_FALSE(requests[2].hasBuffer);
    for (const SgRequest& request : requests) {
        EXPECT_EQ(request.timeoutMs, 30000u);
        EXPECT_EQ(request.senseCapacity, 96u);
    }
    io.Close(id);
}

// A signal that reached the tool mid-command would leave the command running on the stick
// and have the retry (or the kernel's restart of the call) send it a second time.
TEST_F(OneStick, NoSignalInterruptsACommand) {
    OpenError error = OpenError::Other;
    const int id = OpenStick(error);
    ASSERT_NE(id, kInvalidDeviceId);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    std::array<std::uint8_t, 16> cdb{0xFF, 0x52};
    ScsiRequest request;
    request.cdb = cdb;
    EXPECT_TRUE(io.Submit(id, request).completed);
    io.Close(id);
    EXPECT_TRUE(SignalsBlockedAtLastSgIo());
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int signal = 1; signal < 32; ++signal) {  // the standard signals
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal))
            << "signal " << signal << " left blocked or unblocked";
    }
}

TEST_F(OneStick, MapsEachSgOutcome) {
    struct Case {
        const char* name;
        SgReply reply;
        TransportOutcome expected;
    };
    // Every field of the answer reaches the mapping (sg_outcome_test.cpp has its table):
    // the errno of a failed call, the host and driver bytes, the sense the node wrote, the
    // residue.
    const std::vector<std::uint8_t> sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
    const std::optional<SenseCodes> invalidField = SenseCodes{0x05, 0x24, 0x00};
    const Case cases[] = {
        {"GOOD", {}, TransportOutcome::Good()},
        {"CHECK CONDITION with sense",
         {0, kCheckCondition, 0, kDriverSense, sense, {}},
         TransportOutcome::DeviceStatus(kCheckCondition, invalidField)},
        {"BUSY", {0, 0x08, 0, 0, {}, {}}, TransportOutcome::DeviceStatus(0x08)},
        {"DID_TIME_OUT",
         {0, 0, kDidTimeOut, 0, {}, {}},
         TransportOutcome::HostError(kDidTimeOut, "host status 0x03 (DID_TIME_OUT)")},
        {"DID_NO_CONNECT",
         {0, 0, kDidNoConnect, 0, {}, {}},
         TransportOutcome::HostError(kDidNoConnect, "host status 0x01 (DID_NO_CONNECT)")},
        {"driver time-out",
         {0, 0, 0, kDriverTimeout, {}, {}},
         TransportOutcome::DriverError(kDriverTimeout, "driver status 0x06 (DRIVER_TIMEOUT)")},
        {"stick gone",
         {ENODEV, 0, 0, 0, {}, {}},
         TransportOutcome::SystemCallFailed(ENODEV, "errno 19 (No such device)", true)},
        // A header read that came back short would leave stale bytes to be taken for the
        // stick's header; a program write the stick took only in part must not pass.
        {"GOOD, data phase short", {0, 0, 0, 0, {}, {}, 1}, TransportOutcome::ShortData(1)},
        {"CHECK CONDITION, nothing moved",
         {0, kCheckCondition, 0, kDriverSense, sense, {}, 64},
         TransportOutcome::DeviceStatus(kCheckCondition, invalidField)},
    };
    OpenError error;
    const int id = OpenStick(error);
    ASSERT_NE(id, kInvalidDeviceId);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bed.SetResponder(stick, [&](const SgRequest&) { return c.reply; });
        std::array<std::uint8_t, 16> cdb{0xFF, 0xA0, 0x04};
        std::array<std::uint8_t, 96> senseArea{};
        std::array<std::uint8_t, 64> header{};
        ScsiRequest request;
        request.cdb = cdb;
        request.data = header.data();
        request.length = header.size();
        request.sense = senseArea;
        EXPECT_EQ(io.Submit(id, request), c.expected);
        EXPECT_TRUE(std::equal(c.reply.sense.begin(), c.reply.sense.end(), senseArea.begin()));
    }
}

TEST_F(OneStick, MapsEachRefusedOpen) {
    struct Case {
        const char* name;
        bool onGenericNode;
        int error;
        OpenError expected;
    };
    const Case cases[] = {
        {"block node without uaccess", false, EACCES, OpenError::PermissionDenied},
        {"sg node without uaccess", true, EACCES, OpenError::PermissionDenied},
        {"EPERM", false, EPERM, OpenError::PermissionDenied},
        // Nothing mounted, yet the disk is held with O_EXCL (by a partitioner, say).
        {"disk held with O_EXCL", false, EBUSY, OpenError::Busy},
        {"sg node held exclusively", true, EBUSY, OpenError::Busy},
        {"node gone", false, ENOENT, OpenError::NotFound},
        {"device gone", true, ENXIO, OpenError::NotFound},
        {"anything else", false, EIO, OpenError::Other},
    };
    for (const OpenAccess access : kBothAccesses) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(access)) + ", " + c.name);
            FailOpen(c.onGenericNode ? stick.genericNode : stick.blockNode, c.error);
            if (c.onGenericNode || OpensBlockNode(access)) {
                EXPECT_EQ(Refused(io, kPath, access).error, c.expected);
            } else {
                // What the block node refuses never reaches a query open.
                OpenError error = OpenError::Other;
                const int id = OpenStick(error, access);
                EXPECT_NE(id, kInvalidDeviceId);
                io.Close(id);
            }
            ClearOpenFailures();
        }
    }
    // Nothing was left held: the stick opens once the refusals are gone.
    OpenError error;
    EXPECT_NE(OpenStick(error), kInvalidDeviceId);
}

// Both accesses take the sg node with O_EXCL, so that no other program's commands come
// between ours; only the claiming open takes the block node, with O_EXCL, which the kernel
// refuses while a filesystem of the disk is mounted. A query open never opens the block
// node: the kernel would send the stick a medium check and a door lock for it.
TEST_F(OneStick, EachAccessOpensWithItsOwnFlags) {
    const int before = OpenDescriptors();
    for (const OpenAccess access : kBothAccesses) {
        SCOPED_TRACE(Name(access));
        OpenError error = OpenError::Other;
        const int id = OpenStick(error, access);
        ASSERT_NE(id, kInvalidDeviceId);
        EXPECT_EQ(OpenDescriptors() - before, access == OpenAccess::Claim ? 2 : 1);

        const std::vector<int> block = OpenFlags(stick.blockNode);
        const std::vector<int> generic = OpenFlags(stick.genericNode);
        ASSERT_EQ(block.size(), OpensBlockNode(access) ? 1u : 0u);
        ASSERT_EQ(generic.size(), 1u);
        std::vector<int> all = generic;
        if (!block.empty()) {
            EXPECT_NE(block[0] & O_EXCL, 0);
            EXPECT_EQ(block[0] & O_ACCMODE, O_RDONLY);
            all.push_back(block[0]);
        }
        EXPECT_NE(generic[0] & O_EXCL, 0);
        EXPECT_EQ(generic[0] & O_ACCMODE, O_RDWR);
        for (const int flags : all) {
            EXPECT_NE(flags & O_NONBLOCK, 0);  // EBUSY at once, never a wait for the holder
            EXPECT_NE(flags & O_CLOEXEC, 0);
        }
        io.Close(id);
        io.AwaitCloses();
        EXPECT_EQ(OpenDescriptors(), before);
        ClearOpenFailures();
    }
}

// One pass-through user at a time: while the stick is held, by either access, every other
// open of it is Busy (the open hook refuses what the kernel refuses to O_EXCL), and the
// stick opens again once it is let go.
TEST_F(OneStick, AHeldStickIsBusyToEveryOtherOpen) {
    for (const OpenAccess held : kBothAccesses) {
        OpenError error = OpenError::Other;
        const int id = OpenStick(error, held);
        ASSERT_NE(id, kInvalidDeviceId);
        SgDeviceIo other{TestEnvironment(bed)};
        for (const OpenAccess access : kBothAccesses) {
            SCOPED_TRACE(std::string(Name(held)) + " held, " + Name(access));
            EXPECT_EQ(Refused(other, kPath, access).error, OpenError::Busy);
        }
        io.Close(id);
        const int again = OpenStick(error, held);
        EXPECT_NE(again, kInvalidDeviceId);
        io.Close(again);
    }
}

// Right after a stick (re-)enumerates, udevd has not yet granted its nodes: a refusal then
// is no lack of permission. Once both nodes are finished, or with no udevd at all, it is.
TEST_F(OneStick, PermissionRefusalCountsOnceUdevHasFinishedTheNodes) {
    struct Case {
        const char* name;
        bool udevRunning;
        bool diskFinished;
        bool genericFinished;
        OpenError expected;
    };
    const Case cases[] = {
        {"udevd done with both nodes", true, true, true, OpenError::PermissionDenied},
        {"udevd not done with the disk", true, false, true, OpenError::Other},
        {"udevd not done with the sg node", true, true, false, OpenError::Other},
        {"no udevd here", false, false, false, OpenError::PermissionDenied},
    };
    for (const Case& c : cases) {
        SgDeviceIoEnvironment environment = TestEnvironment(bed, unmounter);
        environment.udevRunning = [&] { return c.udevRunning; };
        environment.finished = [&](udev_device* device) {
            const std::string node = udev_device_get_devnode(device);
            return node == stick.blockNode ? c.diskFinished : c.genericFinished;
        };
        SgDeviceIo withUdev(environment);
        for (const OpenAccess access : kBothAccesses) {
            for (const std::string& node : {stick.blockNode, stick.genericNode}) {
                if (node == stick.blockNode && !OpensBlockNode(access)) {
                    continue;
                }
                SCOPED_TRACE(std::string(c.name) + ", " + Name(access) + ", " + node);
                FailOpen(node, EACCES);
                EXPECT_EQ(Refused(withUdev, kPath, access).error, c.expected);
                ClearOpenFailures();
            }
        }
    }
}

// The desktop mounts each filesystem of a stick it sees. A claiming open unmounts each one
// through udisks2 first, then takes the disk; other disks' mounts are none of its business.
TEST_F(OneStick, ClaimUnmountsEachFilesystemOfTheStickFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> mounts;  // partition (0: whole disk), where
    };
    const Case cases[] = {
        {"one partition", {{1, "/media/ann/STICK"}}},
        {"two partitions, a space in a name", {{1, "/media/ann/STICK"}, {2, "/media/ann/MY DATA"}}},
        {"the whole disk, no partition table", {{0, "/media/ann/FLOPPY"}}},
        {"one partition in two places", {{1, "/media/ann/STICK"}, {1, "/mnt/stick"}}},
    };
    const FakePartition first = bed.AddPartition(stick, 1);
    const FakePartition second = bed.AddPartition(stick, 2);
    const FakeDisk other = bed.AddUsbDisk(UsbDiskSpec{}, "sdc", 41);
    const FakePartition otherFirst = bed.AddPartition(other, 1);
    bed.Mount(otherFirst.devNumber, otherFirst.node, "/media/ann/OTHER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MountedVolume> expected;
        for (const auto& [partition, mountPoint] : c.mounts) {
            const FakePartition& part = partition == 1 ? first : second;
            const std::string& node = partition == 0 ? stick.blockNode : part.node;
            bed.Mount(partition == 0 ? stick.devNumber : part.devNumber, node, mountPoint);
            expected.push_back({node, mountPoint});
        }
        // The latest mount goes first: it may sit on top of an earlier one.
        std::ranges::reverse(expected);
        unmounter->calls.clear();
        std::size_t nodesOpenedBeforeUnmount = 0;
        unmounter->onUnmount = [&] {
            nodesOpenedBeforeUnmount +=
                OpenFlags(stick.blockNode).size() + OpenFlags(stick.genericNode).size();
        };

        OpenError error = OpenError::Other;
        const int id = OpenStick(error);
        ASSERT_NE(id, kInvalidDeviceId);
        EXPECT_EQ(error, OpenError::None);
        ASSERT_EQ(unmounter->calls.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(unmounter->calls[i].device, expected[i].device);
            EXPECT_EQ(unmounter->calls[i].mountPoint, expected[i].mountPoint);
        }
        EXPECT_EQ(nodesOpenedBeforeUnmount, 0u);
        ASSERT_EQ(OpenFlags(stick.blockNode).size(), 1u);
        EXPECT_NE(OpenFlags(stick.blockNode)[0] & O_EXCL, 0);
        io.Close(id);
        ClearOpenFailures();
    }
    EXPECT_FALSE(bed.Unmount("/media/ann/STICK"));
    EXPECT_TRUE(bed.Unmount("/media/ann/OTHER"));
}

// A filesystem that stays mounted fails the claim before any node of the stick is opened,
// and the failure names where it is mounted and why it stayed.
TEST_F(OneStick, ClaimOpensNothingWhileAFilesystemStaysMounted) {
    struct Case {
        const char* name;
        std::vector<std::string> refusals;
        bool takesEffect;
        std::string mountPoint;
        std::string reason;
    };
    const std::string busy = "Error unmounting /dev/sdb1: target is busy";
    const std::string noService =
        "The name org.freedesktop.UDisks2 was not provided by any .service files";
    // DATA was mounted last, so it is unmounted first.
    const Case cases[] = {
        {"files open on STICK", {"", busy}, true, "/media/ann/STICK", busy},
        {"udisks2 not running", {noService}, true, "/media/ann/DATA", noService},
        {"mounted again each time",
         {},
         false,
         "/media/ann/DATA",
         "it is mounted again after each unmount"},
    };
    const FakePartition first = bed.AddPartition(stick, 1);
    const FakePartition second = bed.AddPartition(stick, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bed.Unmount("/media/ann/STICK");
        bed.Unmount("/media/ann/DATA");
        bed.Mount(first.devNumber, first.node, "/media/ann/STICK");
        bed.Mount(second.devNumber, second.node, "/media/ann/DATA");
        unmounter->refusals = c.refusals;
        unmounter->takesEffect = c.takesEffect;

        const OpenFailure failure = Refused(io, kPath, OpenAccess::Claim);
        EXPECT_EQ(failure.error, OpenError::Mounted);
        EXPECT_EQ(failure.mountPoint, c.mountPoint);
        EXPECT_EQ(failure.reason, c.reason);
        for (const std::string& node :
             {stick.blockNode, stick.genericNode, first.node, second.node}) {
            EXPECT_TRUE(OpenFlags(node).empty()) << node << " was opened";
        }
        ClearOpenFailures();
    }
}

// A stick with two partitions on a testbed of its own, released through udisks2's stand-in.
// Beside it, another disk with a loop device of its own and a mount: none of the stick's.
struct StackedStick {
    StackedStick() {
        bed.AddLoop("loop1", otherFirst.node);
        bed.Mount(otherFirst.devNumber, otherFirst.node, "/media/ann/OTHER");
    }
    // Where the claim's refusal leaves things: no node of the stick opened, nothing released.
    void ExpectNothingTouched() {
        for (const std::string& node :
             {stick.blockNode, stick.genericNode, first.node, second.node}) {
            EXPECT_TRUE(OpenFlags(node).empty()) << node << " was opened";
        }
        EXPECT_EQ(unmounter->steps, std::vector<std::string>{});
    }

    StickTestbed bed;
    FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 40);
    FakePartition first = bed.AddPartition(stick, 1);
    FakePartition second = bed.AddPartition(stick, 2);
    FakeDisk other = bed.AddUsbDisk(UsbDiskSpec{}, "sdc", 41);
    FakePartition otherFirst = bed.AddPartition(other, 1);
    std::shared_ptr<FakeUnmounter> unmounter = std::make_shared<FakeUnmounter>(bed);
    SgDeviceIoEnvironment environment = TestEnvironment(bed, unmounter);
};

const HolderDevice kLuks{"dm-0", "luks-1234", "CRYPT-LUKS2-1234-luks-1234"};
const HolderDevice kLvm{"dm-0", "vg0-data", "LVM-Qx3kZ9pLmN0aBcDeFgHiJkLmNoPqRsTu"};
const HolderDevice kRaid{"md127", "", ""};

// Whatever the desktop stacked on the stick is found and released as its Eject would, the
// topmost first: a loop device backed by a partition or by a file in the stick's volume, a
// btrfs volume (an anonymous device number, the partition as its source), an unlocked
// encrypted volume and what is mounted from it. What the tool does not release (LVM, md,
// swap), or a release udisks2 refuses, fails the claim before any node of the stick is opened,
// naming what holds it; nothing is released before such a refusal.
TEST(StickUsers, ClaimReleasesWhatIsStackedOnTheStickOrNamesWhatStays) {
    struct Case {
        const char* name;
        std::function<void(StackedStick&)> stack;
        std::vector<std::string> refusals;  // udisks2's answers, in order
        std::vector<std::string> steps;
        OpenFailure failure;  // None: claimed
    };
    const std::string encryptedMount = "unmount /dev/dm-0 /media/ann/SECRET";
    const Case cases[] = {
        {"a loop device backed by a partition",
         [](StackedStick& s) { s.bed.AddLoop("loop0", s.first.node); },
         {},
         {"delete /dev/loop0"},
         {}},
        {"a loop device's own mount",
         [](StackedStick& s) {
             const FakePartition loop = s.bed.AddLoop("loop0", s.second.node);
             s.bed.Mount(loop.devNumber, loop.node, "/media/ann/IMAGE");
         },
         {},
         {"unmount /dev/loop0 /media/ann/IMAGE", "delete /dev/loop0"},
         {}},
        {"a loop device backed by a file in the stick's volume",
         [](StackedStick& s) {
             s.bed.Mount(s.first.devNumber, s.first.node, "/media/ann/STICK");
             const FakePartition loop = s.bed.AddLoop("loop0", "/media/ann/STICK/disk.img");
             s.bed.Mount(loop.devNumber, loop.node, "/media/ann/DISK");
             // A file of another filesystem that merely starts alike.
             s.bed.AddLoop("loop2", "/media/ann/STICKER/disk.img");
         },
         {},
         {"unmount /dev/loop0 /media/ann/DISK", "delete /dev/loop0",
          "unmount /dev/sdb1 /media/ann/STICK"},
         {}},
        {"a btrfs volume",
         [](StackedStick& s) { s.bed.Mount("0:40", s.first.node, "/media/ann/BTRFS"); },
         {},
         {"unmount /dev/sdb1 /media/ann/BTRFS"},
         {}},
        {"an unlocked encrypted volume, mounted",
         [](StackedStick& s) {
             const FakePartition clear = s.bed.AddHolder(kLuks, {s.first.node});
             s.bed.Mount(clear.devNumber, "/dev/mapper/luks-1234", "/media/ann/SECRET");
         },
         {},
         {encryptedMount, "lock /dev/sdb1"},
         {}},
        {"btrfs in an unlocked encrypted volume",
         [](StackedStick& s) {
             s.bed.AddHolder(kLuks, {s.first.node});
             s.bed.Mount("0:41", "/dev/mapper/luks-1234", "/media/ann/SECRET");
         },
         {},
         {encryptedMount, "lock /dev/sdb1"},
         {}},
        {"the lock refused",
         [](StackedStick& s) {
             const FakePartition clear = s.bed.AddHolder(kLuks, {s.first.node});
             s.bed.Mount(clear.devNumber, "/dev/mapper/luks-1234", "/media/ann/SECRET");
         },
         {"", "Not authorized to perform operation"},
         {encryptedMount, "lock /dev/sdb1"},
         {OpenError::Held, "", "Not authorized to perform operation",
          "the unlocked encrypted volume /dev/dm-0 (luks-1234)"}},
        {"the loop device's deletion refused",
         [](StackedStick& s) { s.bed.AddLoop("loop0", s.first.node); },
         {"Error deleting loop device: Operation not permitted"},
         {"delete /dev/loop0"},
         {OpenError::Held, "", "Error deleting loop device: Operation not permitted",
          "the loop device /dev/loop0"}},
        {"an LVM volume, mounted",
         [](StackedStick& s) {
             const FakePartition volume = s.bed.AddHolder(kLvm, {s.first.node});
             s.bed.Mount(volume.devNumber, "/dev/mapper/vg0-data", "/media/ann/DATA");
         },
         {},
         {},
         {OpenError::Held, "",
          "this tool deactivates no LVM volume; deactivate its volume group first",
          "the LVM volume /dev/dm-0 (vg0-data)"}},
        {"an md array over both partitions, the stick's volume mounted beside it",
         [](StackedStick& s) {
             s.bed.AddHolder(kRaid, {s.first.node, s.second.node});
             s.bed.Mount(s.stick.devNumber, s.stick.blockNode, "/media/ann/WHOLE");
         },
         {},
         {},
         {OpenError::Held, "", "this tool stops no RAID array; stop the array first",
          "the RAID array /dev/md127"}},
        {"swap on a partition",
         [](StackedStick& s) {
             s.bed.Mount(s.first.devNumber, s.first.node, "/media/ann/STICK");
             s.bed.AddSwap(s.second.node);
         },
         {},
         {},
         {OpenError::Held, "", "this tool turns no swap off; turn it off first",
          "the swap space /dev/sdb2"}},
        {"a swap file in the stick's volume",
         [](StackedStick& s) {
             s.bed.Mount(s.first.devNumber, s.first.node, "/media/ann/MY STICK");
             s.bed.AddSwap("/media/ann/MY STICK/swapfile");
         },
         {},
         {},
         {OpenError::Held, "", "this tool turns no swap off; turn it off first",
          "the swap file /media/ann/MY STICK/swapfile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOpenFailures();
        StackedStick s;
        c.stack(s);
        s.unmounter->refusals = c.refusals;
        SgDeviceIo io(s.environment);
        if (c.failure.error == OpenError::None) {
            OpenError error = OpenError::Other;
            const int id = OpenWith(io, "/dev/disk/by-diskseq/40", error);
            EXPECT_NE(id, kInvalidDeviceId);
            EXPECT_EQ(error, OpenError::None);
            io.Close(id);
        } else {
            EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/40", OpenAccess::Claim), c.failure);
            if (c.steps.empty()) {
                s.ExpectNothingTouched();
            }
        }
        EXPECT_EQ(s.unmounter->steps, c.steps);
    }
    ClearOpenFailures();
}

// What uses the stick cannot all be known when a table or a sysfs directory cannot be read:
// the claim is refused, saying what could not be read, rather than taking the stick from
// under a volume it did not see.
TEST(StickUsers, ClaimRefusesWhileWhatUsesTheStickCannotBeRead) {
    struct Case {
        const char* name;
        std::function<std::string(StackedStick&)> spoil;  // returns what cannot be read
    };
    const Case cases[] = {
        {"the mount table",
         [](StackedStick& s) {
             s.environment.mountInfo = s.bed.MountInfoPath() + ".gone";
             return "the mount table " + s.environment.mountInfo +
                    " cannot be read: No such file or directory";
         }},
        {"the swap table",
         [](StackedStick& s) {
             s.environment.swaps = s.bed.SwapsPath() + ".gone";
             return "the swap table " + s.environment.swaps +
                    " cannot be read: No such file or directory";
         }},
        {"a partition's holders",
         [](StackedStick& s) {
             const std::string holders = s.bed.SysPathOf(s.second.node) + "/holders";
             std::filesystem::remove(s.bed.RealSysPath(holders));
             std::ofstream(s.bed.RealSysPath(holders)) << "not a directory";
             return "the holders of /dev/sdb2 in " + holders + " cannot be read: Not a directory";
         }},
        {"a loop device's backing file",
         [](StackedStick& s) {
             s.bed.AddLoop("loop0", s.first.node);
             const std::string file = s.bed.RealSysPath("/sys/block/loop0/loop/backing_file");
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
             return std::string(
                 "the backing file of /dev/loop0 in "
                 "/sys/block/loop0/loop/backing_file cannot be read: Is a "
                 "directory");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOpenFailures();
        StackedStick s;
        s.bed.Mount(s.first.devNumber, s.first.node, "/media/ann/STICK");
        const std::string unreadable = c.spoil(s);
        SgDeviceIo io(s.environment);
        EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/40", OpenAccess::Claim),
                  (OpenFailure{OpenError::Held, "", unreadable}));
        s.ExpectNothingTouched();
    }
    ClearOpenFailures();
}

// The kernel refuses the claim as busy while something holds the disk: an automounter's
// mount made since the release is released again and the claim made again; what cannot be
// released is named; only what no table shows is another program's.
TEST(StickUsers, ABusyClaimReleasesOrNamesWhatHoldsTheStick) {
    struct Case {
        const char* name;
        std::function<void(StackedStick&)> meanwhile;  // as the claim is made
        std::vector<std::string> steps;
        OpenFailure failure;  // None: claimed
    };
    std::thread late;  // a mount that reaches the table after the refused claim
    const Case cases[] = {
        {"another program's open", [](StackedStick&) {}, {}, {OpenError::Busy, "", ""}},
        {"a mount the table shows a moment after it holds the disk",
         [&late](StackedStick& s) {
             late = std::thread([&s] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(120));
                 s.bed.Mount(s.first.devNumber, s.first.node, "/media/ann/STICK");
             });
             s.unmounter->onUnmount = [&s] { FailOpen(s.stick.blockNode, 0); };
         },
         {"unmount /dev/sdb1 /media/ann/STICK"},
         {}},
        {"mounted again by the desktop",
         [](StackedStick& s) {
             s.bed.Mount(s.first.devNumber, s.first.node, "/media/ann/STICK");
             // The kernel lets the disk go with the mount.
             s.unmounter->onUnmount = [&s] { FailOpen(s.stick.blockNode, 0); };
         },
         {"unmount /dev/sdb1 /media/ann/STICK"},
         {}},
        {"an md array assembled",
         [](StackedStick& s) { s.bed.AddHolder(kRaid, {s.second.node}); },
         {},
         {OpenError::Held, "", "this tool stops no RAID array; stop the array first",
          "the RAID array /dev/md127"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOpenFailures();
        StackedStick s;
        BeforeOpen(s.stick.blockNode, [&] { c.meanwhile(s); });
        FailOpen(s.stick.blockNode, EBUSY);
        SgDeviceIo io(s.environment);
        if (c.failure.error == OpenError::None) {
            OpenError error = OpenError::Other;
            const int id = OpenWith(io, "/dev/disk/by-diskseq/40", error);
            EXPECT_NE(id, kInvalidDeviceId);
            EXPECT_EQ(error, OpenError::None);
            EXPECT_GE(OpenFlags(s.stick.blockNode).size(), 2u) << "refused, then claimed";
            io.Close(id);
        } else {
            EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/40", OpenAccess::Claim), c.failure);
        }
        EXPECT_EQ(s.unmounter->steps, c.steps);
        if (late.joinable()) {
            late.join();
        }
    }
    ClearOpenFailures();
}

// Detection and the version checks run while the desktop has the volume mounted, and leave
// it mounted.
TEST_F(OneStick, QueryLeavesTheMountedVolumeAlone) {
    const FakePartition first = bed.AddPartition(stick, 1);
    bed.Mount(first.devNumber, first.node, "/media/ann/STICK");
    OpenError error = OpenError::Other;
    const int id = OpenStick(error, OpenAccess::Query);
    ASSERT_NE(id, kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::None);
    EXPECT_TRUE(unmounter->calls.empty());
    EXPECT_TRUE(bed.Unmount("/media/ann/STICK"));
    io.Close(id);
}

// After the stick has restarted, close(2) waits for the kernel's teardown of the departed
// disk (held here by the close hook until the tool waits for it). Close hands the
// descriptors on and returns; the destructor waits for every close, those of handles never
// closed too.
TEST_F(OneStick, CloseReturnsAtOnceAndTheDestructorWaitsForTheCloses) {
    const FakeDisk other = bed.AddUsbDisk(UsbDiskSpec{}, "sdc", 41);
    const int before = OpenDescriptors();
    int waits = 0;
    SgDeviceIoEnvironment environment = TestEnvironment(bed, unmounter);
    environment.awaitingCloses = [&] {
        ++waits;
        ReleaseCloses();
    };
    auto held = std::make_unique<SgDeviceIo>(environment);
    OpenError error;
    const int id = OpenWith(*held, kPath, error);
    ASSERT_NE(id, kInvalidDeviceId);
    ASSERT_NE(OpenWith(*held, "/dev/disk/by-diskseq/41", error), kInvalidDeviceId);
    HoldCloses(stick.genericNode);
    HoldCloses(other.genericNode);

    held->Close(id);
    EXPECT_EQ(ClosesDone(stick.genericNode), 0) << "Close waited for close(2)";
    EXPECT_EQ(waits, 0);
    held.reset();
    EXPECT_EQ(waits, 1);
    for (const std::string& node :
         {stick.genericNode, stick.blockNode, other.genericNode, other.blockNode}) {
        EXPECT_EQ(ClosesDone(node), 1) << node;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(OneStick, ClosedHandleReachesNothing) {
    OpenError error;
    const int id = OpenStick(error);
    ASSERT_NE(id, kInvalidDeviceId);
    io.Close(id);
    std::array<std::uint8_t, 16> cdb{0xFF};
    ScsiRequest request;
    request.cdb = cdb;
    EXPECT_FALSE(io.Submit(id, request).completed);
    EXPECT_TRUE(bed.Requests(stick).empty());
}

// /dev names are reused: after the stick leaves, another disk can take its sdX and sgN.
// A path kept from the earlier detection must not reach that disk.
TEST(SgDeviceIo, RefusesADiskThatTookTheSticksNodeNames) {
    StickTestbed bed;
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 50);
    bed.Remove(stick);
    UsbDiskSpec other;
    other.idVendor = "0781";
    other.idProduct = "5567";
    const FakeDisk newcomer = bed.AddUsbDisk(other, "sdb", 51);
    ASSERT_EQ(newcomer.blockNode, stick.blockNode);

    SgDeviceIo io{TestEnvironment(bed)};
    for (const OpenAccess access : kBothAccesses) {
        SCOPED_TRACE(Name(access));
        EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/50", access).error, OpenError::NotFound);
        EXPECT_EQ(Refused(io, "/dev/sdb", access).error, OpenError::NotFound);
        OpenError error = OpenError::Other;
        const int id = OpenWith(io, "/dev/disk/by-diskseq/51", error, access);
        EXPECT_NE(id, kInvalidDeviceId);
        io.Close(id);
    }

    // Nor while udevd lags and the stick's link still names sdb.
    bed.LinkDiskSeq(50, "sdb");
    for (const OpenAccess access : kBothAccesses) {
        SCOPED_TRACE(Name(access));
        EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/50", access).error, OpenError::NotFound);
    }
}

// udevd's by-diskseq link only spares the scan of every disk: whatever it names, the open
// reaches the disk of that sequence number or nothing.
TEST(SgDeviceIo, OpensTheStickWhateverTheDiskSeqLinkSays) {
    struct Case {
        const char* name;
        const char* linkTo;  // empty: no link
    };
    const Case cases[] = {
        {"link to the stick", "sdb"},
        {"no link yet", ""},
        {"link to another disk", "sdc"},
        {"link to a node that is gone", "sdz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StickTestbed bed;
        const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 40);
        const FakeDisk other = bed.AddUsbDisk(UsbDiskSpec{}, "sdc", 41);
        bed.LinkDiskSeq(40, c.linkTo);

        SgDeviceIo io{TestEnvironment(bed)};
        OpenError error = OpenError::Other;
        const int id = OpenWith(io, "/dev/disk/by-diskseq/40", error);
        ASSERT_NE(id, kInvalidDeviceId);
        EXPECT_EQ(error, OpenError::None);
        std::array<std::uint8_t, 16> cdb{0xFF, 0x58};
        ScsiRequest request;
        request.cdb = cdb;
        EXPECT_TRUE(io.Submit(id, request).completed);
        EXPECT_EQ(bed.Requests(stick).size(), 1u);
        EXPECT_TRUE(bed.Requests(other).empty());
    }
}

// The name changed hands between the sysfs lookup and the claim: the block node opened
// reports another sequence number, and the open fails before the sg node is touched.
TEST(SgDeviceIo, RefusesANodeThatReportsAnotherDiskSeq) {
    StickTestbed bed;
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 60);
    bed.SetReportedDiskSeq(stick, 61);
    SgDeviceIo io{TestEnvironment(bed)};
    ClearOpenFailures();
    EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/60", OpenAccess::Claim).error, OpenError::NotFound);
    EXPECT_TRUE(OpenFlags(stick.genericNode).empty());
}

// The stick leaves while its sg node is being opened and another disk takes sdX and sgN:
// the sg node opened then belongs to the newcomer, and the open must not stand.
TEST(SgDeviceIo, RefusesWhenTheStickLeavesDuringTheOpen) {
    for (const OpenAccess access : kBothAccesses) {
        SCOPED_TRACE(Name(access));
        StickTestbed bed;
        const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 80);
        FakeDisk newcomer;
        BeforeOpen(stick.genericNode, [&] {
            bed.Remove(stick);
            newcomer = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 81);
        });
        SgDeviceIo io{TestEnvironment(bed)};
        EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/80", access).error, OpenError::NotFound);
        EXPECT_EQ(newcomer.genericNode, stick.genericNode);
        ClearOpenFailures();
    }
    // The newcomer at the very sys path the stick had: only its sequence number tells it.
    for (const OpenAccess access : kBothAccesses) {
        SCOPED_TRACE(std::string(Name(access)) + ", same sys path");
        StickTestbed bed;
        const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 80);
        BeforeOpen(stick.genericNode, [&] { bed.SetAttribute(stick.sysPath, "diskseq", "81"); });
        SgDeviceIo io{TestEnvironment(bed)};
        EXPECT_EQ(Refused(io, "/dev/disk/by-diskseq/80", access).error, OpenError::NotFound);
        ClearOpenFailures();
    }
}

// An open waits for our own close of its disk still under way, rather than find the
// stick Busy: a FAIL where the stick stayed, and the operator presses again or the next
// detection queries it. A stick that restarted is another disk, even under the names the
// departed one had: its open does not wait for the departed disk's close.
TEST(SgDeviceIo, AnOpenWaitsOnlyForTheClosesOfItsOwnDisk) {
    struct Case {
        const char* name;
        bool restarted;
        OpenAccess access;
    };
    const Case cases[] = {
        {"stayed, pressed again", false, OpenAccess::Claim},
        {"stayed, detected again", false, OpenAccess::Query},
        {"restarted, detected", true, OpenAccess::Query},
        {"restarted, claimed", true, OpenAccess::Claim},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOpenFailures();
        StickTestbed bed;
        const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 40);
        int waits = 0;
        SgDeviceIoEnvironment environment = TestEnvironment(bed);
        environment.awaitingCloses = [&] {
            ++waits;
            ReleaseCloses();
        };
        SgDeviceIo io(environment);
        OpenError error;
        const int id = OpenWith(io, "/dev/disk/by-diskseq/40", error);  // the Update's claim
        ASSERT_NE(id, kInvalidDeviceId);
        HoldCloses(stick.genericNode);
        io.Close(id);

        std::string path = "/dev/disk/by-diskseq/40";
        if (c.restarted) {
            bed.Remove(stick);
            ASSERT_EQ(bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 41).genericNode, stick.genericNode);
            path = "/dev/disk/by-diskseq/41";
        }
        const int again = OpenWith(io, path, error, c.access);
        EXPECT_NE(again, kInvalidDeviceId);
        EXPECT_EQ(error, OpenError::None);
        EXPECT_EQ(waits, c.restarted ? 0 : 1);
        EXPECT_EQ(ClosesDone(stick.genericNode), c.restarted ? 0 : 1);
        io.Close(again);
    }
    ClearOpenFailures();
}

TEST(MountInfo, ReadsTheDeviceTheMountPointAndTheSourceOfALine) {
    struct Expected {
        std::string number;  // major:minor
        std::string where;
        std::string source;
    };
    struct Case {
        const char* line;
        std::optional<Expected> expected;
    };
    const Case cases[] = {
        {"36 35 8:17 / /media/ann/STICK rw,nosuid shared:5 - vfat /dev/sdb1 rw",
         Expected{"8:17", "/media/ann/STICK", "/dev/sdb1"}},
        {"36 35 8:17 / /media/ann/MY\\040DATA rw - vfat /dev/sdb1 rw",
         Expected{"8:17", "/media/ann/MY DATA", "/dev/sdb1"}},
        {"36 35 259:3 /sub /a\\011b\\134c\\012 rw - ext4 /dev/disk/by-label/A\\040B rw",
         Expected{"259:3", "/a\tb\\c\n", "/dev/disk/by-label/A B"}},
        // btrfs: an anonymous device; the source names the partition, after any number of
        // optional fields.
        {"40 22 0:40 / /media/ann/B rw,relatime shared:7 master:2 - btrfs /dev/sdb1 rw,ssd",
         Expected{"0:40", "/media/ann/B", "/dev/sdb1"}},
        // A backslash without three octal digits after it is taken as it stands.
        {"36 35 8:17 / /x\\04 rw - vfat /dev/sdb1 rw", Expected{"8:17", "/x\\04", "/dev/sdb1"}},
        {"36 35 8:17 / /cut rw shared:5", Expected{"8:17", "/cut", ""}},
        {"36 35 8:17 /", std::nullopt},
        {"36 35 8-17 / /mnt rw - vfat /dev/sdb1 rw", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = ParseMountInfoLine(c.line);
        ASSERT_EQ(entry.has_value(), c.expected.has_value());
        if (entry) {
            EXPECT_EQ(
                std::to_string(major(entry->device)) + ":" + std::to_string(minor(entry->device)),
                c.expected->number);
            EXPECT_EQ(entry->mountPoint, c.expected->where);
            EXPECT_EQ(entry->source, c.expected->source);
        }
    }
}

// The kernel pads each file to a column and escapes it as in mountinfo; the header is no
// area, and the last line may end without its newline.
TEST(MountInfo, ReadsEachSwapAreasFile) {
    EXPECT_EQ(ParseSwaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                         "/dev/sdb2                               partition\t1048572\t\t0\t\t-2\n"
                         "/media/ann/MY\\040STICK/swapfile\tfile\t\t65532\t\t0\t\t-3"),
              (std::vector<std::string>{"/dev/sdb2", "/media/ann/MY STICK/swapfile"}));
    EXPECT_EQ(ParseSwaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace parvo::linux_platform::test

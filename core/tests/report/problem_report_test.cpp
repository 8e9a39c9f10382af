/*
 * Builds problem reports from a fixed machine and a fake file system and checks the text. The
 * tests cover the whole report, the wording for each missing item, filtering by port, a failed
 * disk listing, and how session diagnostics are merged into the log lines. FixedSources answers
 * every query from its public fields and records which rule name and which disks were asked about,
 * so a test can show that foreign disks are never described. Desk and FailRequest build one
 * complete machine and one failed session; each test starts from them and changes single fields.
 */
#include "report/problem_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "report/session_merge.h"

namespace parvo::report {
namespace {

using test::FakeFiles;

// A machine with fixed facts; it records which disks the report asked about.
class FixedSources : public ProblemReportSources {
  public:
    OsFacts Os() override { return os; }
    SeatFacts Seat() override { return seat; }
    // Records the rule name it was asked for and returns the same folder list whatever the name;
    // an empty list means not installed.
    std::vector<std::string> RuleInstalledAt(const std::string& ruleName) override {
        askedRule = ruleName;
        return ruleFolders;
    }
    // The listing succeeds exactly when listError is empty; the disks are still handed back on
    // failure, so the report must rely on the result alone.
    bool UsbDisks(std::vector<UsbDisk>& listed, std::string& error) override {
        listed = disks;
        error = listError;
        return listError.empty();
    }
    // Every call is recorded. A disk is matched to a stick by sysfs path, and one with no match
    // gets default-constructed facts.
    StickFacts Describe(const UsbDisk& disk) override {
        described.push_back(disk.key);
        for (const StickFacts& stick : sticks) {
            if (stick.sysPath == disk.key) {
                return stick;
            }
        }
        return {};
    }

    OsFacts os;
    SeatFacts seat;
    std::vector<std::string> ruleFolders;
    std::vector<UsbDisk> disks;
    std::string listError;
    std::vector<StickFacts> sticks;
    std::string askedRule;
    std::vector<std::string> described;
};

// Both paths sit under the same USB controller and differ only in port and block name.
constexpr char kStickPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/block/sdb";
constexpr char kForeignPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/block/sdc";

// A Debian desktop with one stick in application code, owned by root with the seat's ACL,
// a foreign USB disk beside it, and the user at the seat.
FixedSources Desk() {
    FixedSources machine;
    machine.os = {"Debian GNU/Linux 12 (bookworm)",
                  "debian",
                  "12",
                  "bookworm",
                  "",
                  "6.1.0-18-amd64",
                  "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)",
                  "x86_64"};
    // uid 1000, named, active and at the seat, which the report shows as an active session on
    // seat0.
    machine.seat = {1000, "tech", "active", true, ""};
    machine.ruleFolders = {"/usr/lib/udev/rules.d"};
    // The foreign disk is listed first and has another vendor ID; only the disk with the stick's
    // IDs is described.
    machine.disks = {{kForeignPath, 0x0781, 0x5567}, {kStickPath, 0x0A81, 0x5001}};
    StickFacts stick;
    stick.vendorId = 0x0A81;
    stick.productId = 0x5001;
    // The serial ends in an escape sequence, which the report must print as \x1B rather than raw.
    stick.serial = "0123456789AB\x1b[2J";
    stick.manufacturer = "Parvo";
    stick.product = "Flash Stick";
    stick.portPath = "1-1.3";
    stick.driver = "usb-storage";
    stick.sysPath = kStickPath;
    stick.users = {"the volume /dev/sdb1 mounted at /media/tech/PARVO"};
    // The mask's r-- limits the user's rw- entry, which is why the report says this user gets r--
    // through the ACL.
    const std::vector<AclEntry> acl = {
        {AclEntry::Tag::UserObj, 0, "", 6},  {AclEntry::Tag::User, 1000, "", 6},
        {AclEntry::Tag::GroupObj, 0, "", 6}, {AclEntry::Tag::Group, 993, "parvo-station", 6},
        {AclEntry::Tag::Mask, 0, "", 4},     {AclEntry::Tag::Other, 0, "", 0}};
    // Mode 020660 is a character device with rw-rw----, shown as crw-rw----+; the plus marks the
    // ACL.
    stick.generic = {"/dev/sg2",
                     {{"DEVNAME", "/dev/sg2"}, {"ID_VENDOR_ID", "0a81"}, {"TAGS", ":uaccess:"}},
                     true,
                     "",
                     020660,
                     0,
                     993,
                     "root",
                     "parvo-station",
                     acl,
                     ""};
    // A block device in group 6 with no ACL (nullopt), so the report prints ACL: none and that the
    // user gets nothing from owner or ACL.
    stick.disk = {
        "/dev/sdb", {{"DEVNAME", "/dev/sdb"}}, true, "", 060660, 0, 6, "root", "disk", std::nullopt,
        ""};
    machine.sticks = {stick};
    return machine;
}

// A session in application code that ends in FAIL at the checksum, its diagnostics
// written as the session log writes them, one from an older version without its place.
SessionRecord FailSession() {
    SessionRecord session;
    session.name = "session-2025-01-31T08-00-00.000Z-4242";
    // CRLF line endings; the lone \r lines before \r\n come out as empty LOG lines.
    session.log =
        "VID:0A81 PID:5001\r\n"
        "Open N-TORVA USB device Passed.\r\n"
        "Check_Application_Version ----------------------------------------------\r\n"
        "BINX File FW, Tag: 1.0.0.0,  Version: 100.2.0.0 \r\n"
        "BINX File FW Name: PARVO APP               \r\n"
        "\r\r\n"
        "Device EF64 FW, Tag: 1.0.0.0,  Version: 100.1.0.0 \r\n"
        "Device EF64 FW Name: PARVO APP               \r\n"
        "\r\r\n"
        "BinX File FW Version:   100200\r\n"
        "BINX File FW, Tag: 7.8.9.10,  Version: 100.1.0.0 \r\n"
        "BINX File FW Name: PARVO OTA               \r\n"
        "\r\r\n"
        "GUI EF32_0 BINX FW Version: 100100\r\n"
        "EF64K*8 Main Memory Checksum\r\n"
        "SendSCSICommand FAIL : >0x2<\r\n"
        "SendSCSICommand FAIL : >0x2<\r\n"
        "FAIL.\r\n"
        "Updat FW.... FAIL !!\r\n";
    session.diagnostics =
        "2025-01-31T08:00:05.120Z after log line 15: ISP_CMD_CHECKSUM_EF64_MAIN failed on "
        "/dev/disk/by-diskseq/7, attempt 1: the stick answered status 0x02 (CHECK CONDITION)\n"
        "2025-01-31T08:00:05.190Z after log line 16: ISP_CMD_CHECKSUM_EF64_MAIN failed on "
        "/dev/disk/by-diskseq/7, attempt 2: the stick answered status 0x02 (CHECK CONDITION)\n"
        "update history: the history could not be written\n";
    return session;
}

ReportRequest FailRequest() {
    ReportRequest request;
    request.program = "parvo-update";
    request.version = "0.1.0";
    request.build = "RelWithDebInfo, GCC 12.2.0";
    request.madeAt = "2025-01-31 08:01:00 UTC";
    request.sessions = {FailSession()};
    request.firmwarePath = "/home/tech/firmware/app.binx";
    return request;
}

TEST(ProblemReport, HoldsEachSectionOfAFailSession) {
    FixedSources machine = Desk();
    FakeFiles files;
    // The three bytes "abc", whose standard SHA-256 is the digest in the expected text.
    files.files["/home/tech/firmware/app.binx"] = {'a', 'b', 'c'};
    const std::string report = ProblemReport(machine, files, FailRequest());
    EXPECT_EQ(report, R"(Parvo problem report
Made 2025-01-31 08:01:00 UTC by parvo-update.

It holds: the program's version and build; the operating system and kernel; whether
the udev rule is installed and whether this user is the one at the seat; for each
Parvo stick plugged in now, its USB IDs, serial, port and driver, what is mounted from
it, and the udev properties, owner, mode and ACL of its SCSI generic node and block
disk; the chosen firmware file's name, size and SHA-256; the session's activity log
and diagnostics (marked DIAG), in the order they happened. It holds nothing of other
users and nothing of other disks, mounts, processes, the environment or home folders.
Control characters are shown as \xNN.

== Program
parvo-update 0.1.0
Build: RelWithDebInfo, GCC 12.2.0

== System
OS: Debian GNU/Linux 12 (bookworm) (ID debian, VERSION_ID 12, VERSION_CODENAME bookworm)
Kernel: 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64

== Access
udev rule 70-parvo-stick.rules: installed in /usr/lib/udev/rules.d
This user: uid 1000 (tech)
At the seat: logind's state for this user active; an active session on seat0 (the machine's own screen)

== Parvo sticks (1)
-- Stick on port 1-1.3
USB IDs: 0a81:5001, running its application code
Serial: 0123456789AB\x1B[2J
Manufacturer: Parvo; product: Flash Stick
Driver: usb-storage
Disk in sysfs: /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/block/sdb
In use:
  the volume /dev/sdb1 mounted at /media/tech/PARVO
SCSI generic node /dev/sg2
  mode crw-rw----+, owner 0 (root), group 993 (parvo-station)
  ACL: user::rw- user:1000:rw- (this user) group::rw- group:993 (parvo-station):rw- mask::r-- other::---
  this user (uid 1000) gets r-- by the ACL entry for this user
  udev properties:
    DEVNAME=/dev/sg2
    ID_VENDOR_ID=0a81
    TAGS=:uaccess:
Block disk /dev/sdb
  mode brw-rw----, owner 0 (root), group 6 (disk)
  ACL: none
  this user (uid 1000) gets nothing by owner or ACL (the node has no ACL)
  udev properties:
    DEVNAME=/dev/sdb

== Firmware file
Name: app.binx
Size: 3 bytes
SHA-256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
Its header, as the stick read it last in this session's log:
  BINX File FW, Tag: 1.0.0.0,  Version: 100.2.0.0 
  BINX File FW Name: PARVO APP               
The stick's EF64 firmware, as it reported it last in this session's log:
  Device EF64 FW, Tag: 1.0.0.0,  Version: 100.1.0.0 
  Device EF64 FW Name: PARVO APP               

== Session session-2025-01-31T08-00-00.000Z-4242
LOG  VID:0A81 PID:5001
LOG  Open N-TORVA USB device Passed.
LOG  Check_Application_Version ----------------------------------------------
LOG  BINX File FW, Tag: 1.0.0.0,  Version: 100.2.0.0 
LOG  BINX File FW Name: PARVO APP               
LOG  
LOG  Device EF64 FW, Tag: 1.0.0.0,  Version: 100.1.0.0 
LOG  Device EF64 FW Name: PARVO APP               
LOG  
LOG  BinX File FW Version:   100200
LOG  BINX File FW, Tag: 7.8.9.10,  Version: 100.1.0.0 
LOG  BINX File FW Name: PARVO OTA               
LOG  
LOG  GUI EF32_0 BINX FW Version: 100100
LOG  EF64K*8 Main Memory Checksum
DIAG 2025-01-31T08:00:05.120Z ISP_CMD_CHECKSUM_EF64_MAIN failed on /dev/disk/by-diskseq/7, attempt 1: the stick answered status 0x02 (CHECK CONDITION)
LOG  SendSCSICommand FAIL : >0x2<
DIAG 2025-01-31T08:00:05.190Z ISP_CMD_CHECKSUM_EF64_MAIN failed on /dev/disk/by-diskseq/7, attempt 2: the stick answered status 0x02 (CHECK CONDITION)
LOG  SendSCSICommand FAIL : >0x2<
LOG  FAIL.
LOG  Updat FW.... FAIL !!
DIAG (place unknown) update history: the history could not be written
)");
    // The rule is looked up by its file name alone.
    EXPECT_EQ(machine.askedRule, "70-parvo-stick.rules");
    // The foreign USB disk beside the stick is never asked about.
    EXPECT_EQ(machine.described, std::vector<std::string>{kStickPath});
}

// Without a stick, a file, a session, the rule or the seat: each says so in its place.
TEST(ProblemReport, SaysWhatIsMissing) {
    FixedSources machine = Desk();
    // Only the foreign disk remains, so the report describes no disk at all.
    machine.disks = {{kForeignPath, 0x0781, 0x5567}};
    // An empty folder list makes the rule read as not installed in any of the three folders the
    // report names.
    machine.ruleFolders = {};
    // uid 1001 with no name, online rather than active, and not at the seat, so the report adds
    // that uaccess gives this user nothing.
    machine.seat = {1001, "", "online", false, ""};
    machine.os.osReleaseError = "cannot open /etc/os-release: No such file or directory";
    ReportRequest request = FailRequest();
    // With no sessions the note stands alone under a plain Sessions heading.
    request.sessions = {};
    request.sessionsNote =
        "No session of this user was found in /home/tech/.local/state/parvo-update.";
    // An empty path means no firmware file was chosen; the fake file system is empty as well.
    request.firmwarePath = "";
    FakeFiles files;
    const std::string report = ProblemReport(machine, files, request);
    // Only the text from the System heading on is compared, since the header and Program section
    // are as in the full test.
    const std::string tail = report.substr(report.find("== System"));
    EXPECT_EQ(tail, R"(== System
OS: os-release not read: cannot open /etc/os-release: No such file or directory
Kernel: 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64

== Access
udev rule 70-parvo-stick.rules: NOT installed in /usr/lib/udev/rules.d, /lib/udev/rules.d or /etc/udev/rules.d
This user: uid 1001
At the seat: logind's state for this user online; no active session on seat0: the rule's uaccess gives this user nothing

== Parvo sticks (0)
No Parvo stick found.

== Firmware file
No firmware file was chosen.

== Sessions
No session of this user was found in /home/tech/.local/state/parvo-update.
)");
    EXPECT_TRUE(machine.described.empty());
}

// A station's report names only the sticks on its rows' ports; a listing that fails is told.
TEST(ProblemReport, KeepsToTheGivenPortsAndTellsAFailedListing) {
    FixedSources machine = Desk();
    FakeFiles files;
    ReportRequest request = FailRequest();
    // Port 1-4 holds no stick, so even the stick on 1-1.3 is left out.
    request.ports = std::vector<std::string>{"1-4"};
    std::string report = ProblemReport(machine, files, request);
    EXPECT_NE(report.find("== Parvo sticks (0)\nNo Parvo stick found.\n"), std::string::npos);
    // Adding the stick's port brings it back; a requested port with no stick is passed over
    // without a line.
    request.ports = std::vector<std::string>{"1-4", "1-1.3"};
    report = ProblemReport(machine, files, request);
    EXPECT_NE(report.find("== Parvo sticks (1)\n-- Stick on port 1-1.3\n"), std::string::npos);

    // A listing error drops the count from the heading and puts the error text in its place.
    machine.listError = "cannot list /sys/block: Permission denied";
    report = ProblemReport(machine, files, request);
    EXPECT_NE(report.find("== Parvo sticks\nThe USB disks could not be listed: cannot list "
                          "/sys/block: Permission denied\n"),
              std::string::npos);
}

// Each diagnostic lands after the log line it followed; the edges of the log.
TEST(MergedSession, PlacesEachDiagnosticAfterItsLogLine) {
    // Places count log lines: 0 is before the first, n is after the nth, and a number past the end
    // lands after the last. Diagnostics at one place keep their input order, not their time order.
    // Any line whose time or place cannot be read goes after the log, whole, as place unknown.
    const struct {
        const char* name;
        const char* log;
        const char* diagnostics;
        const char* merged;
    } cases[] = {
        {"before the first line", "one\r\ntwo\r\n",
         "2025-01-31T08:00:00.000Z after log line 0: early\n",
         "DIAG 2025-01-31T08:00:00.000Z early\nLOG  one\nLOG  two\n"},
        {"after the last line", "one\r\n", "2025-01-31T08:00:00.000Z after log line 1: late\n",
         "LOG  one\nDIAG 2025-01-31T08:00:00.000Z late\n"},
        {"two at one place, in their order", "one\r\ntwo\r\n",
         "2025-01-31T08:00:02.000Z after log line 1: b\n"
         "2025-01-31T08:00:01.000Z after log line 1: a\n",
         "LOG  one\nDIAG 2025-01-31T08:00:02.000Z b\nDIAG 2025-01-31T08:00:01.000Z a\nLOG  two\n"},
        {"past a log that was cut at its limit", "one\r\n",
         "2025-01-31T08:00:00.000Z after log line 9: beyond\n",
         "LOG  one\nDIAG 2025-01-31T08:00:00.000Z beyond\n"},
        {"without its place, after the log", "one\r\n", "an old record\n",
         "LOG  one\nDIAG (place unknown) an old record\n"},
        {"a time that is not one", "one\r\n", "2025-01-31 08:00:00.000Z after log line 0: x\n",
         "LOG  one\nDIAG (place unknown) 2025-01-31 08:00:00.000Z after log line 0: x\n"},
        {"a last line without its end, and a lone \\r line", "one\r\n\r\r\ncut", "",
         "LOG  one\nLOG  \nLOG  cut\n"},
        {"control characters", "a\x1b[31mb\r\n",
         "2025-01-31T08:00:00.000Z after log line 1: c\td\n",
         "LOG  a\\x1B[31mb\nDIAG 2025-01-31T08:00:00.000Z c\\x09d\n"},
        {"nothing", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Control characters become \xNN in both LOG and DIAG lines, a lone \r line becomes an
        // empty LOG line, and a final line without an ending is kept.
        EXPECT_EQ(MergedSession(c.log, c.diagnostics), c.merged);
    }
}

}  // namespace
}  // namespace parvo::report

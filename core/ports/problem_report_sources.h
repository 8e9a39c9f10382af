#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parvo {

// What a problem report says about the machine, its Parvo sticks and this user, asked of
// the platform. Every text here comes from outside (files, sysfs, udev) and is shown
// escaped by the report; nothing here is of another user, another disk or another mount.

struct OsFacts {
    // From os-release: PRETTY_NAME, ID, VERSION_ID, VERSION_CODENAME as written there
    // (quotes and escapes undone); empty when absent. `osReleaseError` says why none was
    // read.
    std::string prettyName, id, versionId, versionCodename;
    std::string osReleaseError;
    // From uname(2): the kernel's release, its version line and the machine.
    std::string kernelRelease, kernelVersion, machine;
};

// One entry of a POSIX access ACL, as the kernel keeps it in system.posix_acl_access.
struct AclEntry {
    enum class Tag { UserObj, User, GroupObj, Group, Mask, Other };
    Tag tag = Tag::Other;
    std::uint32_t id = 0;      // the uid or gid for User and Group; unused otherwise
    std::string name;          // a Group entry's group name when known; never a user's name
    unsigned permissions = 0;  // 4 read, 2 write, 1 execute
    bool operator==(const AclEntry&) const = default;
};

// A device node of the stick: what udev holds of it and what the file itself says.
struct NodeFacts {
    std::string path;  // /dev/sg2, /dev/sdb; empty when the stick has no such node
    // Its udev properties (name, value), in udev's order.
    std::vector<std::pair<std::string, std::string>> properties;
    bool statted = false;  // false: `statError` says why
    std::string statError;
    unsigned mode = 0;  // type bits and permissions, as st_mode
    std::uint32_t owner = 0, group = 0;
    std::string ownerName, groupName;  // of the node's owner and group, when known
    // The access ACL; none (and no error) when the node carries only its mode bits.
    std::optional<std::vector<AclEntry>> acl;
    std::string aclError;
};

// One Parvo stick present now, as the platform sees it.
struct StickFacts {
    std::uint16_t vendorId = 0, productId = 0;
    std::string serial;        // empty when the device has none
    std::string manufacturer;  // the USB device's own strings
    std::string product;
    std::string portPath;  // "1-1.3"
    std::string driver;    // of its USB interface: "usb-storage", "uas"
    std::string sysPath;   // of the block disk
    NodeFacts generic;     // the SCSI generic node
    NodeFacts disk;        // the block disk
    // What uses the disk or its partitions (mounts first, then what is stacked on it), each
    // in words; `usersError` says why they could not all be found.
    std::vector<std::string> users;
    std::string usersError;
};

// A USB disk present now, by its USB device's IDs: the report asks about the Parvo
// sticks among them alone.
struct UsbDisk {
    std::string key;  // what Describe takes back: the disk's sys path on Linux
    std::uint16_t vendorId = 0, productId = 0;
};

// Whether this user is the one at the seat, by logind.
struct SeatFacts {
    std::uint32_t uid = 0;
    std::string userName;  // this user's own name
    // sd_uid_get_state: "active", "online", "lingering", "offline"; or why not known.
    std::string loginState;
    // Whether this user has an active session on seat0, the machine's own screen; nothing
    // when logind could not tell.
    std::optional<bool> activeOnSeat;
    std::string seatError;
};

class ProblemReportSources {
  public:
    virtual ~ProblemReportSources() = default;
    virtual OsFacts Os() = 0;
    virtual SeatFacts Seat() = 0;
    // Each folder, of those udev reads, that holds a file `ruleName`.
    virtual std::vector<std::string> RuleInstalledAt(const std::string& ruleName) = 0;
    // Every USB disk present now; false with `error` when they cannot be listed.
    virtual bool UsbDisks(std::vector<UsbDisk>& disks, std::string& error) = 0;
    virtual StickFacts Describe(const UsbDisk& disk) = 0;
};

// One session of the tool: its activity log and its diagnostics as kept in its files (or,
// for a session without a file, in memory). Diagnostic lines are as the session log
// writes them: "<UTC time> after log line <N>: <record>".
struct SessionRecord {
    std::string name;  // "session-2025-01-31T08-00-00.000Z-4242" or a note of where
    std::string log;
    std::string diagnostics;
    std::string note;  // why something of it could not be read; empty when all was read
};

}  // namespace parvo

/*
 * Gathers the Linux facts a problem report needs: os-release and uname for the system, logind for
 * the seat, the udev rule folders, and sysfs through libudev for each USB disk and its nodes.
 * UsbDisks lists whole disks and keys each by its sysfs path, and Describe reopens the disk by
 * that key, so a stick pulled between the two calls comes back with only its IDs, paths and a
 * usersError. One udev context, made in the constructor, serves both calls.
 */
#include "linux_report_sources.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mount_table.h"
#include "posix_acl.h"
#include "stick_disk.h"
#include "udev_disk_enumerator.h"

namespace parvo::linux_platform {

namespace {

// getpwuid_r into a fixed 16 KiB buffer; an unknown uid, a lookup error or a buffer too small for
// the entry all give an empty name.
std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return {};
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return {};
}

// Single quotes are stripped with the text kept verbatim; inside double quotes a backslash is
// dropped and the next character kept, so "a\"b" gives a"b. A backslash just before the closing
// quote is kept as is. A value with unmatched quotes or shorter than two characters is returned
// unchanged.
std::string Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string text;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) {
                ++i;
            }
            text += value[i];
        }
        return text;
    }
    return std::string(value);
}

// Hexadecimal without a required prefix; a trailing newline is allowed because sysfs attribute
// files end with one, so "0781\n" gives 0x0781. Any other trailing text, or a value above 0xFFFF,
// gives no ID.
std::optional<std::uint16_t> HexId(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    if (*end != '\0' && *end != '\n') {
        return std::nullopt;
    }
    return value <= 0xFFFF ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(value))
                           : std::nullopt;
}

std::string Text(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

// Lines are split on newlines, the last one possibly unterminated; a line starting with # or
// without '=' is skipped. Only four keys are kept, and a key that repeats takes its last value.
OsFacts ParseOsRelease(std::string_view text) {
    OsFacts facts;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (line.starts_with('#') || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string value = Unquoted(line.substr(equals + 1));
        if (key == "PRETTY_NAME") {
            facts.prettyName = value;
        } else if (key == "ID") {
            facts.id = value;
        } else if (key == "VERSION_ID") {
            facts.versionId = value;
        } else if (key == "VERSION_CODENAME") {
            facts.versionCodename = value;
        }
    }
    return facts;
}

// A missing device or one without a node gives default facts with no error. Properties are
// gathered before the stat so they are reported even when the stat fails.
NodeFacts DescribeNode(udev_device* device) {
    NodeFacts node;
    if (device == nullptr || udev_device_get_devnode(device) == nullptr) {
        return node;
    }
    node.path = udev_device_get_devnode(device);
    for (udev_list_entry* entry = udev_device_get_properties_list_entry(device); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        node.properties.emplace_back(Text(udev_list_entry_get_name(entry)),
                                     Text(udev_list_entry_get_value(entry)));
    }
    struct stat info {};
    // lstat, so a link is described by its own mode and owner rather than its target's.
    if (::lstat(node.path.c_str(), &info) != 0) {
        node.statError = std::string("cannot examine it: ") + std::strerror(errno);
        return node;
    }
    node.statted = true;
    node.mode = info.st_mode;
    node.owner = info.st_uid;
    node.group = info.st_gid;
    node.ownerName = UserName(info.st_uid);
    node.groupName = GroupName(info.st_gid);
    // A failed read leaves acl empty and its reason in aclError; the group lookup below runs only
    // on a read that succeeded.
    node.acl = ReadPosixAcl(node.path, node.aclError);
    if (node.acl) {
        for (AclEntry& entry : *node.acl) {
            // Groups by name; a user entry stays a number, which names nobody else.
            if (entry.tag == AclEntry::Tag::Group) {
                entry.name = GroupName(entry.id);
            }
        }
    }
    return node;
}

// udev_new can return null; UsbDisks and Describe both check context_ before using it.
LinuxReportSources::LinuxReportSources(Paths paths)
    : paths_(std::move(paths)), context_(udev_new()) {}

// The paths are tried in order and the first readable one wins, clearing the errors of those
// before it. If none can be read, every reason is joined with "; " and the os-release fields stay
// empty. The uname fields are filled either way.
OsFacts LinuxReportSources::Os() {
    OsFacts facts;
    std::string why;
    for (const std::string& path : paths_.osRelease) {
        std::string text;
        if (const int error = ReadWholeFile(path, text); error != 0) {
            why +=
                (why.empty() ? "" : "; ") + ("cannot read " + path + ": " + std::strerror(error));
            continue;
        }
        facts = ParseOsRelease(text);
        why.clear();
        break;
    }
    facts.osReleaseError = why;
    utsname names{};
    if (::uname(&names) == 0) {
        facts.kernelRelease = names.release;
        facts.kernelVersion = names.version;
        facts.machine = names.machine;
    }
    return facts;
}

SeatFacts LinuxReportSources::Seat() {
    SeatFacts seat;
    seat.uid = ::getuid();
    seat.userName = UserName(seat.uid);
    char* state = nullptr;
    // The state string is allocated by sd-login and released with free; a negative return is a
    // negated errno.
    if (const int error = sd_uid_get_state(seat.uid, &state); error < 0) {
        seat.seatError = std::string("sd_uid_get_state: ") + std::strerror(-error);
        return seat;
    }
    seat.loginState = state;
    std::free(state);
    // The second argument requires the session on seat0 to be the active one, not just present.
    const int onSeat = sd_uid_is_on_seat(seat.uid, 1, "seat0");
    if (onSeat < 0) {
        seat.seatError = std::string("sd_uid_is_on_seat: ") + std::strerror(-onSeat);
        return seat;
    }
    seat.activeOnSeat = onSeat > 0;
    return seat;
}

// One entry per folder where the rule exists, in the order of paths_.ruleFolders. Regular files
// are deduplicated by device and inode; links are not, since lstat reports the link itself. An
// empty file or a link to /dev/null is marked as masking the rule.
std::vector<std::string> LinuxReportSources::RuleInstalledAt(const std::string& ruleName) {
    std::vector<std::string> folders;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string& folder : paths_.ruleFolders) {
        const std::string path = folder + "/" + ruleName;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        // /lib is /usr/lib on a merged system: one file, named once.
        if (S_ISREG(info.st_mode)) {
            const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
                continue;
            }
            seen.push_back(id);
        }
        std::string where = folder;
        if (S_ISLNK(info.st_mode)) {
            const std::string target = LinkTarget(path);
            where += target == "/dev/null" ? " (a link to /dev/null: it masks the rule)"
                                           : " (a link to " + target + ")";
        } else if (S_ISREG(info.st_mode) && info.st_size == 0) {
            where += " (empty: it masks the rule)";
        }
        folders.push_back(where);
    }
    return folders;
}

// Fails only when /sys/block cannot be listed or there is no udev context. A disk without a USB
// device parent, or whose idVendor or idProduct does not parse as a four-digit-or-shorter hex ID,
// is skipped silently.
bool LinuxReportSources::UsbDisks(std::vector<UsbDisk>& disks, std::string& error) {
    disks.clear();
    const auto names = BlockDiskNames();
    if (!names || context_ == nullptr) {
        error = "cannot list /sys/block";
        return false;
    }
    for (const std::string& name : *names) {
        UdevDevicePtr disk(
            udev_device_new_from_subsystem_sysname(context_.get(), "block", name.c_str()));
        // A whole disk alone: its partitions are told with it.
        const char* type = disk == nullptr ? nullptr : udev_device_get_devtype(disk.get());
        if (type == nullptr || std::strcmp(type, "disk") != 0) {
            continue;
        }
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(disk.get(), "usb", "usb_device");
        const auto vendor = HexId(Attribute(usb, "idVendor"));
        const auto product = HexId(Attribute(usb, "idProduct"));
        if (vendor && product) {
            disks.push_back({udev_device_get_syspath(disk.get()), *vendor, *product});
        }
    }
    return true;
}

// The port path is derived from the sysfs key alone, so it is filled even when the disk has gone.
StickFacts LinuxReportSources::Describe(const UsbDisk& described) {
    StickFacts stick;
    stick.vendorId = described.vendorId;
    stick.productId = described.productId;
    stick.sysPath = described.key;
    stick.portPath = UsbPortPathOf(described.key);
    UdevDevicePtr disk(context_ == nullptr
                           ? nullptr
                           : udev_device_new_from_syspath(context_.get(), described.key.c_str()));
    if (disk == nullptr) {
        stick.usersError = "the stick left while it was described";
        return stick;
    }
    udev_device* usb =
        udev_device_get_parent_with_subsystem_devtype(disk.get(), "usb", "usb_device");
    stick.serial = Text(Attribute(usb, "serial"));
    stick.manufacturer = Text(Attribute(usb, "manufacturer"));
    stick.product = Text(Attribute(usb, "product"));
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(disk.get(), "usb", "usb_interface");
    stick.driver = interface == nullptr ? std::string() : Text(udev_device_get_driver(interface));
    // The SCSI generic node found for the disk is described next to the disk node, each with its
    // own mode, owner and ACL.
    const UdevDevicePtr generic = ScsiGenericOf(context_.get(), disk.get());
    stick.generic = DescribeNode(generic.get());
    stick.disk = DescribeNode(disk.get());
    std::vector<StickUser> users;
    // Users are listed only when the search succeeds; on failure its reason is left in usersError
    // and the list stays empty.
    if (FindStickUsers(disk.get(), paths_.tables, users, stick.usersError)) {
        for (const StickUser& user : users) {
            // A mount by its volume too: the support desk asks which partition it is.
            const bool mount = user.kind == StickUser::Kind::Mount && !user.device.empty();
            stick.users.push_back(mount ? "the volume " + user.device + " mounted at " +
                                              user.mountPoint
                                        : DescribeUser(user));
        }
    }
    return stick;
}

}  // namespace parvo::linux_platform

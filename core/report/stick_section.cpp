/*
 * Formats one stick's facts for the report and supplies the helpers the rest of the report uses to
 * recognise a stick and name its code. StickSection writes the stick's own lines, then calls
 * NodeText for the SCSI generic node and for the block disk. NodeText uses ModeText and
 * AclEntryText for ls- and getfacl-style text and AccessOfUser for a verdict on what the node
 * gives one uid. Permissions is the shared three-letter builder: it reads only the low three bits
 * of what it is given, so callers shift the mode to pick owner, group or other.
 */
#include "report/stick_section.h"

#include <algorithm>
#include <cstdio>

#include "app/updater_state.h"
#include "device/usb_found.h"
#include "ports/shown_text.h"

namespace parvo::report {

namespace {

// st_mode's file types, as POSIX numbers them.
constexpr unsigned kTypeMask = 0170000;
// These are compared after masking with kTypeMask; any other type, a directory for one, shows as
// '?'.
constexpr unsigned kCharacterDevice = 0020000;
constexpr unsigned kBlockDevice = 0060000;
constexpr unsigned kRegularFile = 0100000;

// Bit 4 is read, 2 write, 1 execute; higher bits are ignored, so 6 gives "rw-" and (0100644 >> 6)
// also gives "rw-".
std::string Permissions(unsigned bits) {
    std::string text = "---";
    if ((bits & 4) != 0) {
        text[0] = 'r';
    }
    if ((bits & 2) != 0) {
        text[1] = 'w';
    }
    if ((bits & 1) != 0) {
        text[2] = 'x';
    }
    return text;
}

// Four lowercase hex digits, zero-padded: 0x1a2 gives "01a2"; eight bytes hold the four digits and
// the terminator.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

// The numeric id, followed by the name in parentheses only when one is known.
std::string Named(std::uint32_t id, const std::string& name) {
    return std::to_string(id) + (name.empty() ? "" : " (" + ShownText(name) + ")");
}

// What the node gives the user `uid` by its owner or a user entry of its ACL; a group the
// user is in may give more, which the report does not judge.
std::string AccessOfUser(const NodeFacts& node, std::uint32_t uid) {
    // The owner's bits win outright and the ACL is not consulted: mode 0100640 gives "rw- as the
    // node's owner".
    if (node.owner == uid) {
        return Permissions((node.mode >> 6) & 7) + " as the node's owner";
    }
    if (!node.acl) {
        return "nothing by owner or ACL (the node has no ACL)";
    }
    const auto& acl = *node.acl;
    const auto entry = std::find_if(acl.begin(), acl.end(), [uid](const AclEntry& e) {
        return e.tag == AclEntry::Tag::User && e.id == uid;
    });
    if (entry == acl.end()) {
        return "nothing by owner or ACL (no entry for this user)";
    }
    // Every mask entry narrows the named user's bits: an entry rw- (6) under mask r-- (4) gives
    // r--.
    unsigned bits = entry->permissions;
    for (const AclEntry& e : acl) {
        if (e.tag == AclEntry::Tag::Mask) {
            bits &= e.permissions;
        }
    }
    return Permissions(bits) + " by the ACL entry for this user";
}

std::string NodeText(const char* what, const NodeFacts& node, std::uint32_t uid) {
    // A node without a path is one "none" line, with no udev properties.
    if (node.path.empty()) {
        return std::string(what) + ": none\n";
    }
    std::string text = std::string(what) + " " + ShownText(node.path) + "\n";
    // A node that could not be statted has no mode, ACL or access lines, but its udev properties
    // still follow.
    if (!node.statted) {
        text += "  not examined: " + ShownText(node.statError) + "\n";
    } else {
        // The "+" after the permissions is added whenever an ACL was read, as ls marks it.
        text += "  mode " + ModeText(node.mode, node.acl.has_value()) + ", owner " +
                Named(node.owner, node.ownerName) + ", group " + Named(node.group, node.groupName) +
                "\n";
        if (node.acl) {
            text += "  ACL:";
            for (const AclEntry& entry : *node.acl) {
                text += " " + AclEntryText(entry, uid);
            }
            text += "\n";
        } else if (!node.aclError.empty()) {
            text += "  ACL not read: " + ShownText(node.aclError) + "\n";
        } else {
            text += "  ACL: none\n";
        }
        text +=
            "  this user (uid " + std::to_string(uid) + ") gets " + AccessOfUser(node, uid) + "\n";
    }
    text += "  udev properties:";
    // With no properties the word "none" stays on the heading's line; otherwise each property
    // follows indented on its own line.
    text += node.properties.empty() ? " none\n" : "\n";
    for (const auto& [name, value] : node.properties) {
        text += "    " + ShownText(name) + "=" + ShownText(value) + "\n";
    }
    return text;
}

}  // namespace

bool IsParvoStick(std::uint16_t vendorId, std::uint16_t productId) {
    // A vendor ID of 0 is refused even if the accepted list holds it, and the product ID must be
    // one of the three known codes.
    const bool vendor =
        vendorId != 0 && std::find(ACCEPTED_VENDOR_IDS.begin(), ACCEPTED_VENDOR_IDS.end(),
                                   vendorId) != ACCEPTED_VENDOR_IDS.end();
    return vendor && (productId == MODE_MASK_CODE || productId == MODE_PROTECT_CODE ||
                      productId == MODE_APP_OTA_CODE);
}

std::string CodeOf(std::uint16_t productId, const std::string& serial) {
    switch (productId) {
        case MODE_MASK_CODE:
            return "mask ROM code";
        case MODE_PROTECT_CODE:
            return "protect code";
        case MODE_APP_OTA_CODE:
            // Application and OTA code share one product ID; only a serial beginning with
            // kOtaSerialMarker marks OTA.
            return serial.starts_with(kOtaSerialMarker) ? "OTA code" : "application code";
        default:
            return "unknown code";
    }
}

std::string ModeText(unsigned mode, bool withAcl) {
    char type = '?';
    switch (mode & kTypeMask) {
        case kCharacterDevice:
            type = 'c';
            break;
        case kBlockDevice:
            type = 'b';
            break;
        case kRegularFile:
            type = '-';
            break;
        default:
            break;
    }
    // The type letter, then owner, group and other triples: 0020660 with an ACL gives
    // "crw-rw----+".
    return type + Permissions(mode >> 6) + Permissions(mode >> 3) + Permissions(mode) +
           (withAcl ? "+" : "");
}

std::string AclEntryText(const AclEntry& entry, std::uint32_t uid) {
    const std::string bits = Permissions(entry.permissions);
    switch (entry.tag) {
        case AclEntry::Tag::UserObj:
            return "user::" + bits;
        case AclEntry::Tag::User:
            // Named user entries are marked against uid, so the reader sees at once which entry is
            // this user's.
            return "user:" + std::to_string(entry.id) + ":" + bits +
                   (entry.id == uid ? " (this user)" : " (another user)");
        case AclEntry::Tag::GroupObj:
            return "group::" + bits;
        case AclEntry::Tag::Group:
            return "group:" + Named(entry.id, entry.name) + ":" + bits;
        case AclEntry::Tag::Mask:
            return "mask::" + bits;
        case AclEntry::Tag::Other:
            return "other::" + bits;
    }
    // Reached only for a tag value outside the listed ones.
    return "?";
}

std::string StickSection(const StickFacts& stick, std::uint32_t uid) {
    std::string text = "-- Stick on port " + ShownText(stick.portPath) + "\n";
    text += "USB IDs: " + Hex4(stick.vendorId) + ":" + Hex4(stick.productId) + ", running its " +
            CodeOf(stick.productId, stick.serial) + "\n";
    text +=
        "Serial: " + (stick.serial.empty() ? std::string("none") : ShownText(stick.serial)) + "\n";
    text += "Manufacturer: " + ShownText(stick.manufacturer) +
            "; product: " + ShownText(stick.product) + "\n";
    text +=
        "Driver: " + (stick.driver.empty() ? std::string("none") : ShownText(stick.driver)) + "\n";
    text += "Disk in sysfs: " + ShownText(stick.sysPath) + "\n";
    // An error in finding the stick's users takes precedence over any list that was gathered.
    if (!stick.usersError.empty()) {
        text += "In use: could not be told: " + ShownText(stick.usersError) + "\n";
    } else if (stick.users.empty()) {
        text += "In use: nothing mounted from it, nothing stacked on it\n";
    } else {
        text += "In use:\n";
        for (const std::string& user : stick.users) {
            text += "  " + ShownText(user) + "\n";
        }
    }
    text += NodeText("SCSI generic node", stick.generic, uid);
    text += NodeText("Block disk", stick.disk, uid);
    return text;
}

}  // namespace parvo::report

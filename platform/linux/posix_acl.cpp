/*
 * Reads the access ACL of a path with lgetxattr and decodes the attribute's raw bytes into
 * entries. ReadPosixAcl fetches the bytes into a buffer, regrows it when the attribute no longer
 * fits, and passes the bytes read to DecodePosixAcl. Decoding checks the version header, then
 * walks fixed 8-byte entries. Failures are reported through the caller's `error` string; an absent
 * ACL gives nullopt and leaves `error` untouched.
 */
#include "posix_acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace parvo::linux_platform {

namespace {

constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kEntrySize = 8;

// Reads `size` bytes from `at` as little-endian, starting at the last byte: bytes 02 00 00 00 give
// 2. Callers keep at + size within `bytes`.
std::uint32_t Little(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Any tag value not listed makes the whole decode fail.
std::optional<AclEntry::Tag> TagOf(std::uint32_t tag) {
    switch (tag) {
        case 0x01:
            return AclEntry::Tag::UserObj;
        case 0x02:
            return AclEntry::Tag::User;
        case 0x04:
            return AclEntry::Tag::GroupObj;
        case 0x08:
            return AclEntry::Tag::Group;
        case 0x10:
            return AclEntry::Tag::Mask;
        case 0x20:
            return AclEntry::Tag::Other;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<AclEntry>> DecodePosixAcl(std::string_view value, std::string& error) {
    if (value.size() < 4 || Little(value, 0, 4) != kAclVersion) {
        error = "an ACL of an unknown version";
        return std::nullopt;
    }
    // For example, 28 bytes hold three entries, while 30 bytes are refused. A header alone decodes
    // to no entries.
    if ((value.size() - 4) % kEntrySize != 0) {
        error = "an ACL cut in the middle of an entry";
        return std::nullopt;
    }
    std::vector<AclEntry> entries;
    for (std::size_t at = 4; at < value.size(); at += kEntrySize) {
        const auto tag = TagOf(Little(value, at, 2));
        if (!tag) {
            error = "an ACL entry of unknown tag " + std::to_string(Little(value, at, 2));
            return std::nullopt;
        }
        AclEntry entry;
        entry.tag = *tag;
        // Only the low three permission bits are kept.
        entry.permissions = Little(value, at + 2, 2) & 7;
        // The other entries carry ACL_UNDEFINED_ID, which means nothing.
        if (*tag == AclEntry::Tag::User || *tag == AclEntry::Tag::Group) {
            entry.id = Little(value, at + 4, 4);
        }
        entries.push_back(entry);
    }
    return entries;
}

std::optional<std::vector<AclEntry>> ReadPosixAcl(const std::string& path, std::string& error) {
    // 260 bytes: the header plus room for 32 entries.
    std::string value(4 + 32 * kEntrySize, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t got =
            ::lgetxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return DecodePosixAcl(value, error);
        }
        if (errno == ENODATA || errno == ENOTSUP) {
            return std::nullopt;
        }
        if (errno != ERANGE) {
            error = std::string("cannot read its ACL: ") + std::strerror(errno);
            return std::nullopt;
        }
        // Grown since it was sized: ask how long it is now.
        const ssize_t size = ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
        // When the size query fails or gives 0, the buffer doubles instead.
        value.assign(size > 0 ? static_cast<std::size_t>(size) : value.size() * 2, '\0');
    }
    error = "cannot read its ACL: it kept changing";
    return std::nullopt;
}

}  // namespace parvo::linux_platform

#pragma once

#include <libudev.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "udev_handles.h"

namespace parvo::linux_platform {

// Interface paths name one attachment of a disk by the kernel's disk sequence number,
// which is never reused, so that a path kept from an earlier detection cannot reach a
// disk that has since taken the stick's /dev name.
inline constexpr std::string_view kDiskSeqPathPrefix = "/dev/disk/by-diskseq/";

std::string DiskSeqPath(std::uint64_t diskSeq);

// The sequence number a path names, or nothing when it is not such a path.
std::optional<std::uint64_t> ParseDiskSeqPath(std::string_view path);

// A disk's sequence number as sysfs reports it.
std::optional<std::uint64_t> DiskSeqOf(udev_device* disk);

// The text of the sysfs file at `path` (an attribute: at most a page), or nothing when it
// cannot be read.
std::optional<std::string> ReadSysfsFile(const std::string& path);

// The names /sys/block lists: every whole disk present now, and nothing else; nothing when
// the list cannot be read.
std::optional<std::vector<std::string>> BlockDiskNames();

// What the symbolic link at `link` points to, or empty.
std::string LinkTarget(const std::string& link);

// The last component of that, or empty.
std::string LinkTargetName(const std::string& link);

// The sequence number in the text of a disk's diskseq attribute.
std::optional<std::uint64_t> ParseDiskSeq(std::string_view text);

// The block disk present now with that sequence number: the one udevd's by-diskseq link
// names when the link is there and right, else found by a scan of every block disk.
UdevDevicePtr FindDiskBySeq(udev* context, std::uint64_t diskSeq);

// `disk` read afresh from sysfs, or null once that attachment is gone: a disk's sys path
// stays the same for its life, and no later disk has its sequence number.
UdevDevicePtr RereadDisk(udev* context, udev_device* disk, std::uint64_t diskSeq);

// The scsi_generic device beside `disk` (same SCSI device) that has a node, or null.
UdevDevicePtr ScsiGenericOf(udev* context, udev_device* disk);

// The device node of that scsi_generic device, or empty.
std::string ScsiGenericNodeOf(udev* context, udev_device* disk);

// A block device a filesystem can be mounted from: the disk itself or one of its partitions.
struct BlockVolume {
    dev_t number = 0;
    std::string node;
    std::string sysPath;  // its directory in sysfs
};

// `disk` and each of its partitions.
std::vector<BlockVolume> VolumesOf(udev* context, udev_device* disk);

// The partitions of the block disk `name` whose sysfs directory is `sysPath`.
std::vector<BlockVolume> PartitionsOf(const std::string& sysPath, const std::string& name);

// The device number in the text of a sysfs "dev" attribute ("8:17"), or nothing.
std::optional<dev_t> ParseDevNumber(std::string_view text);

}  // namespace parvo::linux_platform

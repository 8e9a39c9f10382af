/*
 * Tests the Linux report sources against a umockdev testbed and temporary folders. They cover
 * listing the USB disks and describing the stick from udev properties, sysfs and the mount table;
 * decoding the kernel's binary POSIX ACL form; reading os-release fields; and finding where a udev
 * rule file is installed. Each test hands LinuxReportSources its own tables or rule folders
 * through Paths, so it reads only what that test built.
 */
#include "linux_report_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "posix_acl.h"
#include "stick_testbed.h"

namespace parvo::linux_platform::test {
namespace {

namespace fs = std::filesystem;

// True only when the node holds this exact name and value pair; the same name with another value
// counts as absent.
bool Has(const NodeFacts& node, const std::string& name, const std::string& value) {
    return std::find(node.properties.begin(), node.properties.end(), std::make_pair(name, value)) !=
           node.properties.end();
}

// The stick among other USB disks, as udev and sysfs show them: its IDs, serial, port
// and driver from the USB device above it, each node with its own udev properties, and
// its mounted partition from the mount table.
TEST(LinuxReportSources, DescribesTheStickFromUdevAndSysfs) {
    StickTestbed bed;
    UsbDiskSpec foreign;
    foreign.idVendor = "0781";
    foreign.idProduct = "5567";
    bed.AddUsbDisk(foreign, "sdb", 11);
    UsbDiskSpec parvo;
    parvo.serial = "0123456789AB";
    parvo.port = "1-4.2";
    const FakeDisk stick = bed.AddUsbDisk(parvo, "sdc", 12);
    // A SATA disk beside the USB ones: the listing checked below must leave it out.
    bed.AddSataDisk("sda", 1);
    // TAGS goes on the sg node alone, so the checks below show that each node keeps its own udev
    // properties rather than a merged set.
    umockdev_testbed_set_property(bed.testbed(), stick.genericSysPath.c_str(), "TAGS", ":uaccess:");
    umockdev_testbed_set_property(bed.testbed(), stick.sysPath.c_str(), "ID_MODEL_ID", "5001");
    const FakePartition partition = bed.AddPartition(stick, 1);
    bed.Mount(partition.devNumber, partition.node, "/media/tech/PARVO");

    LinuxReportSources::Paths paths;
    paths.tables = {bed.MountInfoPath(), bed.SwapsPath()};
    LinuxReportSources sources(paths);
    std::vector<UsbDisk> disks;
    std::string error;
    ASSERT_TRUE(sources.UsbDisks(disks, error)) << error;
    // USB disks alone, each by its USB device's IDs.
    std::vector<std::tuple<std::string, std::uint16_t, std::uint16_t>> listed;
    for (const UsbDisk& disk : disks) {
        // Each disk is keyed by its node's file name and the list is sorted, so the comparison
        // does not depend on the order of enumeration.
        listed.emplace_back(fs::path(disk.key).filename(), disk.vendorId, disk.productId);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (decltype(listed){{"sdb", 0x0781, 0x5567}, {"sdc", 0x0A81, 0x5001}}));

    // The stick is picked by its vendor ID, the one that differs from the other USB disk's.
    const auto it = std::find_if(disks.begin(), disks.end(),
                                 [](const UsbDisk& d) { return d.vendorId == 0x0A81; });
    ASSERT_NE(it, disks.end());
    const StickFacts facts = sources.Describe(*it);
    EXPECT_EQ(facts.vendorId, 0x0A81);
    EXPECT_EQ(facts.productId, 0x5001);
    EXPECT_EQ(facts.serial, "0123456789AB");
    EXPECT_EQ(facts.portPath, "1-4.2");
    EXPECT_EQ(facts.driver, "usb-storage");
    EXPECT_EQ(facts.sysPath, stick.sysPath);
    EXPECT_EQ(facts.generic.path, stick.genericNode);
    EXPECT_TRUE(Has(facts.generic, "TAGS", ":uaccess:"));
    EXPECT_TRUE(Has(facts.generic, "SUBSYSTEM", "scsi_generic"));
    EXPECT_EQ(facts.disk.path, "/dev/sdc");
    EXPECT_TRUE(Has(facts.disk, "ID_MODEL_ID", "5001"));
    EXPECT_FALSE(Has(facts.disk, "TAGS", ":uaccess:"));
    // An empty error means the tables were read. The one user then names the partition's node and
    // where it is mounted.
    EXPECT_EQ(facts.usersError, "");
    EXPECT_EQ(facts.users, std::vector<std::string>{"the volume " + partition.node +
                                                    " mounted at /media/tech/PARVO"});
}

TEST(PosixAcl, DecodesTheKernelsForm) {
    // getfacl's user::rw- user:1000:rw- group::rw- group:993:rw- mask::r-- other::---
    const std::string value(
        "\x02\x00\x00\x00"
        "\x01\x00\x06\x00\xff\xff\xff\xff"
        "\x02\x00\x06\x00\xe8\x03\x00\x00"
        "\x04\x00\x06\x00\xff\xff\xff\xff"
        "\x08\x00\x06\x00\xe1\x03\x00\x00"
        "\x10\x00\x04\x00\xff\xff\xff\xff"
        "\x20\x00\x00\x00\xff\xff\xff\xff",
        52);
    std::string error;
    const auto acl = DecodePosixAcl(value, error);
    ASSERT_TRUE(acl) << error;
    using T = AclEntry::Tag;
    EXPECT_EQ(*acl, (std::vector<AclEntry>{{T::UserObj, 0, "", 6},
                                           {T::User, 1000, "", 6},
                                           {T::GroupObj, 0, "", 6},
                                           {T::Group, 993, "", 6},
                                           {T::Mask, 0, "", 4},
                                           {T::Other, 0, "", 0}}));

    // Each malformed value must be refused with its own reason. An empty value and a version-1
    // header both count as an unknown version, ten bytes end in the middle of an entry, and an
    // unrecognized tag is named by its number.
    const struct {
        const char* name;
        std::string value;
        const char* error;
    } refused[] = {
        {"empty", "", "an ACL of an unknown version"},
        {"version 1", std::string("\x01\x00\x00\x00", 4), "an ACL of an unknown version"},
        {"a cut entry", std::string("\x02\x00\x00\x00\x01\x00\x06\x00\xff\xff", 10),
         "an ACL cut in the middle of an entry"},
        {"an unknown tag", std::string("\x02\x00\x00\x00\x40\x00\x06\x00\xff\xff\xff\xff", 12),
         "an ACL entry of unknown tag 64"},
    };
    for (const auto& c : refused) {
        // Labels any failure in this loop with the case's name.
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(DecodePosixAcl(c.value, why));
        EXPECT_EQ(why, c.error);
    }
}

TEST(OsRelease, TakesItsFieldsQuotedOrBare) {
    const OsFacts facts = ParseOsRelease(
        "# a comment\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID='12'\n"
        "VERSION_CODENAME=book\\\"worm\n"
        "ID=debian");
    EXPECT_EQ(facts.prettyName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(facts.id, "debian");
    EXPECT_EQ(facts.versionId, "12");
    EXPECT_EQ(facts.versionCodename, "book\\\"worm");
    EXPECT_EQ(ParseOsRelease("PRETTY_NAME=\"a \\\"quoted\\\" \\\\ name\"\n").prettyName,
              "a \"quoted\" \\ name");
}

// The rule in each of udev's folders, once per file, and a mask told as one.
TEST(LinuxReportSources, FindsTheRuleInUdevsFolders) {
    char pattern[] = "/tmp/parvo-rules-XXXXXX";
    // mkdtemp fills in the X's of the array in place, so it must be writable. The filled-in name
    // is the folder the test works in.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    for (const char* folder : {"etc", "usr", "masked", "empty"}) {
        fs::create_directories(base + "/" + folder);
    }
    std::ofstream(base + "/usr/70-parvo-stick.rules") << "ACTION==\"remove\"\n";
    // The lib folder is a link to usr, so the same rule file can be reached twice. The expected
    // list names usr only, so a file met again through the link is not reported a second time.
    fs::create_directory_symlink(base + "/usr", base + "/lib");  // a merged /usr
    // A link to /dev/null and an empty file are both reported with a note that they mask the rule.
    // The etc folder holds no such file and is not listed.
    fs::create_symlink("/dev/null", base + "/masked/70-parvo-stick.rules");
    std::ofstream(base + "/empty/70-parvo-stick.rules");
    LinuxReportSources::Paths paths;
    paths.ruleFolders = {base + "/etc", base + "/usr", base + "/lib", base + "/masked",
                         base + "/empty"};
    LinuxReportSources sources(paths);
    EXPECT_EQ(sources.RuleInstalledAt("70-parvo-stick.rules"),
              (std::vector<std::string>{base + "/usr",
                                        base + "/masked (a link to /dev/null: it masks the rule)",
                                        base + "/empty (empty: it masks the rule)"}));
    // A rule that is in no folder gives an empty list.
    EXPECT_TRUE(sources.RuleInstalledAt("99-other.rules").empty());
    fs::remove_all(base);
}

}  // namespace
}  // namespace parvo::linux_platform::test

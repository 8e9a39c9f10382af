#pragma once

#include <string>
#include <vector>

#include "ports/problem_report_sources.h"
#include "stick_users.h"
#include "udev_handles.h"

namespace parvo::linux_platform {

// Where udev reads its rules, in the order it prefers a file of the same name.
inline const std::vector<std::string> kUdevRuleFolders = {
    "/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// A problem report's facts on Linux: os-release and uname, the sticks from sysfs and udev,
// their nodes' own mode, owner and ACL (never by running a program), their mounts and
// what is stacked on them from the kernel's tables, and the seat from logind. Whether the
// user is at the seat is taken from logind (sd-login, as udev's uaccess is): the nodes'
// ACLs beside it show what the seat gave.
class LinuxReportSources : public ProblemReportSources {
  public:
    struct Paths {
        std::vector<std::string> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
        std::vector<std::string> ruleFolders = kUdevRuleFolders;
        UserTables tables;
    };
    LinuxReportSources() : LinuxReportSources(Paths{}) {}
    explicit LinuxReportSources(Paths paths);

    OsFacts Os() override;
    SeatFacts Seat() override;
    std::vector<std::string> RuleInstalledAt(const std::string& ruleName) override;
    bool UsbDisks(std::vector<UsbDisk>& disks, std::string& error) override;
    StickFacts Describe(const UsbDisk& disk) override;

  private:
    Paths paths_;
    UdevPtr context_;
};

// os-release's fields from its text (os-release(5): KEY=value, the value bare or quoted,
// with backslash escapes in double quotes).
OsFacts ParseOsRelease(std::string_view text);

// A node's udev properties and what the file itself says of its mode, owner and ACL.
NodeFacts DescribeNode(udev_device* device);

}  // namespace parvo::linux_platform

#pragma once

#include <cstdint>
#include <string>

#include "ports/problem_report_sources.h"

namespace parvo::report {

// Whether a USB device with these IDs is a Parvo stick in one of the codes the tool knows.
bool IsParvoStick(std::uint16_t vendorId, std::uint16_t productId);

// The code a stick runs, by its product ID and serial: "application code", "OTA code",
// "mask ROM code", "protect code".
std::string CodeOf(std::uint16_t productId, const std::string& serial);

// One stick's part of the report: its IDs, serial, port, driver, what uses it, then each
// of its two nodes with mode, owner, ACL (and what it gives the user `uid`) and its udev
// properties.
std::string StickSection(const StickFacts& stick, std::uint32_t uid);

// A node's type and permissions as ls shows them ("crw-rw----"), with "+" for an ACL.
std::string ModeText(unsigned mode, bool withAcl);

// An ACL as getfacl's short form shows it, one entry a line: "user:1000:rw-".
std::string AclEntryText(const AclEntry& entry, std::uint32_t uid);

}  // namespace parvo::report

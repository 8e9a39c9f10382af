/*
 * Turns the core's diagnostic records into one line of text each. DescribeFailedAttempt and
 * DescribeRefusedOpen write the command or the kind of open and the node, then hand the outcome to
 * DescribeOutcome or the refusal to DescribeRefusal. Those pick a phrase for the category or error
 * and add the details it carries: the platform's text or code, the SCSI status and sense codes in
 * hexadecimal with their names, a residue, a mount point or a holder. Texts from the platform and
 * the refusal go through ShownText; the command and node strings are inserted as they are.
 */
#include "ports/diagnostic_text.h"

#include <cstdio>

#include "ports/shown_text.h"

namespace parvo {

namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    // `digits` is only a minimum width: Hex(0x02, 2) gives "0x02", Hex(0xB, 1) gives "0xB", and a
    // wider value keeps all its digits. The 16-byte buffer holds "0x", the eight digits of a
    // 32-bit unsigned and the terminator.
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

const char* StatusName(std::uint8_t status) {
    // Only the status bytes listed here get a name; any other byte still prints, as its hex
    // followed by "unknown status".
    switch (status) {
        case 0x00:
            return "GOOD";
        case 0x02:
            return "CHECK CONDITION";
        case 0x04:
            return "CONDITION MET";
        case 0x08:
            return "BUSY";
        case 0x18:
            return "RESERVATION CONFLICT";
        case 0x28:
            return "TASK SET FULL";
        case 0x30:
            return "ACA ACTIVE";
        case 0x40:
            return "TASK ABORTED";
        default:
            return "unknown status";
    }
}

const char* SenseKeyName(std::uint8_t key) {
    static constexpr const char* kNames[16] = {
        "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
        "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
        "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
        "reserved key",   "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
    // Only the low four bits pick the name, so every byte maps to one of the 16 entries: key 0x0B
    // gives "ABORTED COMMAND", and 0x1B gives the same.
    return kNames[key & 0x0F];
}

// The adapter's own words for its code: only it knows what the code means on its system.
std::string PlatformSaid(const TransportOutcome& outcome) {
    // With no platform text, the number alone is shown: code 5 gives "code 5".
    if (outcome.platformText.empty()) {
        return "code " + std::to_string(outcome.code);
    }
    return ShownText(outcome.platformText);
}

std::string DescribeRefusal(const OpenFailure& failure) {
    switch (failure.error) {
        case OpenError::None:
            return "no reason given";
        case OpenError::NotFound:
            return "not found (the stick left, or the path names no stick now)";
        case OpenError::Busy:
            return "busy: another open holds it exclusively";
        case OpenError::PermissionDenied:
            return "permission denied";
        case OpenError::Mounted:
            return "a filesystem stayed mounted at " + ShownText(failure.mountPoint) + ": " +
                   ShownText(failure.reason);
        case OpenError::Held:
            if (failure.holder.empty()) {
                return "what holds it could not be found out: " + ShownText(failure.reason);
            }
            return "held by " + ShownText(failure.holder) +
                   ", not released: " + ShownText(failure.reason);
        case OpenError::Other:
            return "another reason (often a stick the system is still setting up)";
    }
    // Reached only when `failure.error` holds a value outside the enumerators, since every named
    // case returns.
    return "?";
}

}  // namespace

std::string DescribeOutcome(const TransportOutcome& outcome) {
    switch (outcome.category) {
        case TransportCategory::NotSent:
            return "not sent, no stick was open";
        case TransportCategory::SystemCallFailed:
            return "the system call failed: " + PlatformSaid(outcome);
        case TransportCategory::HostError:
            return "the host reported a transport error: " + PlatformSaid(outcome);
        case TransportCategory::DriverError:
            return "the driver reported a transport error: " + PlatformSaid(outcome);
        case TransportCategory::DeviceStatus: {
            std::string text = "the stick answered status " + Hex(outcome.scsiStatus, 2) + " (" +
                               StatusName(outcome.scsiStatus) + ")";
            // A DeviceStatus outcome may come without sense data; the status part is still
            // written, followed by a note that sense is missing.
            if (!outcome.sense) {
                return text + ", no sense data";
            }
            const SenseCodes& sense = *outcome.sense;
            return text + ", sense key " + Hex(sense.key, 1) + " (" + SenseKeyName(sense.key) +
                   "), ASC " + Hex(sense.asc, 2) + ", ASCQ " + Hex(sense.ascq, 2);
        }
        case TransportCategory::ShortData:
            return "the stick answered GOOD, but the data phase came back short: residue " +
                   std::to_string(outcome.residue) + " bytes";
        case TransportCategory::Good:
            return "GOOD";
    }
    // As in DescribeRefusal, only a category value that matches no case gets here.
    return "?";
}

std::string DescribeFailedAttempt(const FailedAttempt& record) {
    // An empty node means no stick was open, and "no stick" takes its place in the sentence.
    return record.command + " failed on " + (record.node.empty() ? "no stick" : record.node) +
           ", attempt " + std::to_string(record.attempt) + ": " + DescribeOutcome(record.outcome);
}

std::string DescribeRefusedOpen(const RefusedOpen& record) {
    // Any access other than Claim is written as "query".
    const char* access = record.access == OpenAccess::Claim ? "claim" : "query";
    const std::string node = record.node.empty() ? "no stick (none found yet)" : record.node;
    return std::string(access) + " open of " + node +
           " refused: " + DescribeRefusal(record.failure);
}

}  // namespace parvo

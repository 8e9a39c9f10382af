#pragma once

#include <string>

#include "ports/device_io.h"

namespace parvo {

// One attempt at a command that did not succeed, for the support desk. The activity log
// only says "SendSCSICommand FAIL"; this says which command, what happened and where.
struct FailedAttempt {
    // The command's ISP name ("ISP_CMD_SELECT_KEY") when the core sent it as one, else its
    // command block's bytes in hexadecimal ("FF A0 04 00 ...").
    std::string command;
    int attempt = 0;  // 1 to 3
    TransportOutcome outcome;
    std::string node;  // the path the stick was opened by; empty when no stick was open
    bool operator==(const FailedAttempt&) const = default;
};

// One open of the stick that the platform refused.
struct RefusedOpen {
    std::string node;  // the path the open asked for; empty when no stick was found
    OpenAccess access = OpenAccess::Query;
    OpenFailure failure;
    bool operator==(const RefusedOpen&) const = default;
};

// Diagnostics port: where the core reports what went wrong below the activity log. A
// record never changes what the log shows or what the tool does; a program that does not
// care passes a NullDiagnostics.
class Diagnostics {
  public:
    virtual ~Diagnostics() = default;
    virtual void AttemptFailed(const FailedAttempt& record) = 0;
    virtual void OpenRefused(const RefusedOpen& record) = 0;
};

class NullDiagnostics : public Diagnostics {
  public:
    void AttemptFailed(const FailedAttempt&) override {}
    void OpenRefused(const RefusedOpen&) override {}
};

}  // namespace parvo

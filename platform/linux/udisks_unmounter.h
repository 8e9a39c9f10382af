#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "volume_unmounter.h"

namespace parvo::linux_platform {

// Whether polkit may ask the operator to authenticate when the desktop's policy wants it
// for a release (a volume another user mounted): only where someone sits at the desk, whose
// session has an authentication agent to ask through. Without one polkit would only let the
// call wait until it is refused.
enum class AuthenticationPrompt {
    Allowed,  // the desk's window: the agent's dialog asks the operator
    Never,    // headless and the station: a refusal comes at once
};

// Releases through udisks2 over D-Bus, as the file manager's Eject does, on the object
// udisks2 keeps for the block device: org.freedesktop.UDisks2.Filesystem.Unmount,
// Loop.Delete and Encrypted.Lock, each with the option auth.no_user_interaction set as
// `prompt` says.
class UdisksUnmounter : public VolumeUnmounter {
  public:
    // `busAddress` names the bus udisks2 is on (a D-Bus address); empty is the system bus.
    // `timeout` bounds each call: an authorisation dialog may keep the unmount waiting.
    explicit UdisksUnmounter(AuthenticationPrompt prompt, std::string busAddress = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));

    UnmountOutcome Unmount(const MountedVolume& volume) override;
    UnmountOutcome DeleteLoop(const std::string& device) override;
    UnmountOutcome Lock(const std::string& device) override;

  private:
    // Calls `method` of `interface` on udisks2's object for the block node `device`.
    UnmountOutcome Call(const std::string& device, const char* interface, const char* method);

    AuthenticationPrompt prompt_;
    std::string busAddress_;
    std::chrono::milliseconds timeout_;
};

// The object path udisks2 gives the block device named `name` (sdb1 and the like): each byte
// outside [A-Za-z0-9] is written as _ and two hex digits.
std::string UdisksBlockObjectPath(std::string_view name);

}  // namespace parvo::linux_platform

#pragma once

// udisks2's stand-in for the adapter's tests, and the environment that points the adapter
// at the testbed's tables.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sg_device_io.h"
#include "stick_testbed.h"
#include "volume_unmounter.h"

namespace parvo::linux_platform::test {

class FakeUnmounter : public VolumeUnmounter {
  public:
    explicit FakeUnmounter(StickTestbed& bed) : bed_(bed) {}

    UnmountOutcome Unmount(const MountedVolume& volume) override {
        calls.push_back(volume);
        return Answer("unmount " + volume.device + " " + volume.mountPoint,
                      [&] { bed_.Unmount(volume.mountPoint); });
    }
    UnmountOutcome DeleteLoop(const std::string& device) override {
        return Answer("delete " + device, [&] { bed_.DetachLoop(device); });
    }
    UnmountOutcome Lock(const std::string& device) override {
        return Answer("lock " + device, [&] { bed_.LockEncrypted(device); });
    }

    std::vector<MountedVolume> calls;  // the unmounts
    std::vector<std::string> steps;  // every call: "unmount NODE WHERE", "delete NODE", "lock NODE"
    // One answer per call in order: empty succeeds, else the call fails with that reason.
    // Calls beyond the list succeed.
    std::vector<std::string> refusals;
    bool takesEffect = true;  // false: says it released, but everything stays
    std::function<void()> onUnmount;

  private:
    UnmountOutcome Answer(std::string step, const std::function<void()>& effect) {
        steps.push_back(std::move(step));
        if (onUnmount) {
            onUnmount();
        }
        if (!refusals.empty()) {
            const std::string reason = refusals.front();
            refusals.erase(refusals.begin());
            if (!reason.empty()) {
                return {false, reason};
            }
        }
        if (takesEffect) {
            effect();
        }
        return {true, {}};
    }

    StickTestbed& bed_;
};

// Reads the testbed's tables, releases through `unmounter` (by default one that succeeds)
// and takes udevd as absent.
inline SgDeviceIoEnvironment TestEnvironment(StickTestbed& bed,
                                             std::shared_ptr<VolumeUnmounter> unmounter = {}) {
    SgDeviceIoEnvironment environment;
    environment.udevRunning = [] { return false; };
    environment.mountInfo = bed.MountInfoPath();
    environment.swaps = bed.SwapsPath();
    environment.unmounter = unmounter ? std::move(unmounter) : std::make_shared<FakeUnmounter>(bed);
    return environment;
}

}  // namespace parvo::linux_platform::test

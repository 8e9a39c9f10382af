#pragma once

#include <functional>
#include <string>
#include <vector>

namespace parvo::linux_platform::test {

// Makes open(2) of `node` fail with `error` until cleared: the states the kernel reports
// for a real node (a mounted disk, a missing uaccess tag) that umockdev's regular files
// cannot show. Linked into the test executable, it stands in front of every open(2) and
// close(2): it notes the flags each node was opened with, and refuses with EBUSY what the
// kernel refuses to a non-blocking open (an sg node beside an O_EXCL open of it, a second
// O_EXCL open of a block node).
void FailOpen(const std::string& node, int error);
// Runs `action` once, just before `node` is opened: a change that lands mid-open.
void BeforeOpen(const std::string& node, std::function<void()> action);
// The flags of each open(2) of `node` tried since the last clear, in order, refused or not.
std::vector<int> OpenFlags(const std::string& node);
// Clears the failures, the actions, the log of flags, the held closes (letting them go on)
// and the count of closes.
void ClearOpenFailures();

// Holds each close(2) of a descriptor on `node` until ReleaseCloses: a close that waits for
// the kernel, as after the stick has restarted. The node stays held by it, as the kernel
// keeps it, until then. A hold gives up after ten seconds, so that a close made where it
// must not be fails its test rather than hanging it.
void HoldCloses(const std::string& node);
void ReleaseCloses();
// The close(2)s of descriptors on `node` that have returned since the last clear.
int ClosesDone(const std::string& node);

// Whether every signal that can be blocked was blocked in the calling thread when it last
// issued SG_IO: the hook stands in front of ioctl(2) as well, and looks before umockdev's
// preload, which blocks signals itself while it emulates a node.
bool SignalsBlockedAtLastSgIo();

}  // namespace parvo::linux_platform::test

#include "sg_device_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sg_outcome.h"
#include "stick_disk.h"
#include "stick_users.h"
#include "udisks_unmounter.h"

namespace parvo::linux_platform {

namespace {

int OpenNode(const std::string& node, int flags, OpenError& error) {
    const int fd = ::open(node.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = OpenErrorFromErrno(errno);
    }
    return fd;
}

void CloseIfOpen(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// The sg node first, then the block node, as the close always went.
void CloseBoth(int genericFd, int blockFd) {
    ::close(genericFd);
    CloseIfOpen(blockFd);
}

}  // namespace

OpenError OpenErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return OpenError::PermissionDenied;
        case EBUSY:
            return OpenError::Busy;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenError::NotFound;
        default:
            return OpenError::Other;
    }
}

bool UdevIsRunning() {
    UdevPtr context(udev_new());
    udev_queue* queue = context ? udev_queue_new(context.get()) : nullptr;
    if (queue == nullptr) {
        return false;
    }
    const bool active = udev_queue_get_udev_is_active(queue) != 0;
    udev_queue_unref(queue);
    return active;
}

bool UdevFinished(udev_device* device) {
    if (udev_device_get_is_initialized(device) == 0) {
        return false;
    }
    // udevd marks a device initialised before it runs the commands that grant its node (the
    // seat's uaccess among them); only an empty event queue says those have run too.
    udev_queue* queue = udev_queue_new(udev_device_get_udev(device));
    const bool idle = queue == nullptr || udev_queue_get_queue_is_empty(queue) != 0;
    udev_queue_unref(queue);
    return idle;
}

SgDeviceIo::SgDeviceIo(SgDeviceIoEnvironment environment)
    : context_(udev_new()), environment_(std::move(environment)) {
    if (!environment_.unmounter) {
        environment_.unmounter = std::make_shared<UdisksUnmounter>(AuthenticationPrompt::Never);
    }
}

SgDeviceIo::~SgDeviceIo() {
    while (!handles_.empty()) {
        Close(handles_.begin()->first);
    }
    if (!closer_.joinable()) {
        return;
    }
    AwaitCloses();
    {
        std::lock_guard lock(closesMutex_);
        stopping_ = true;
    }
    closesChanged_.notify_all();
    closer_.join();
}

void SgDeviceIo::AwaitCloses() {
    AwaitClosesOf(std::nullopt);
}

void SgDeviceIo::AwaitClosesOf(std::optional<std::uint64_t> diskSeq) {
    const auto pending = [&] {
        return std::ranges::any_of(
            closes_, [&](const Handle& handle) { return !diskSeq || handle.diskSeq == *diskSeq; });
    };
    std::unique_lock lock(closesMutex_);
    if (!pending()) {
        return;
    }
    if (environment_.awaitingCloses) {
        lock.unlock();
        environment_.awaitingCloses();
        lock.lock();
    }
    closesChanged_.wait(lock, [&] { return !pending(); });
}

void SgDeviceIo::RunCloser() {
    std::unique_lock lock(closesMutex_);
    for (;;) {
        closesChanged_.wait(lock, [this] { return !closes_.empty() || stopping_; });
        if (closes_.empty()) {
            return;
        }
        const Handle handle = closes_.front();
        lock.unlock();
        CloseBoth(handle.genericFd, handle.blockFd);
        lock.lock();
        // Popped only now: until its close(2) has returned, an open of its disk waits.
        closes_.pop_front();
        closesChanged_.notify_all();
    }
}

namespace {

// The refusal that names `user` and why it stays.
OpenFailure Refusal(const StickUser& user, std::string reason) {
    if (user.kind == StickUser::Kind::Mount) {
        return {OpenError::Mounted, user.mountPoint, std::move(reason), {}};
    }
    return {OpenError::Held, {}, std::move(reason), DescribeUser(user)};
}

UnmountOutcome Release(VolumeUnmounter& unmounter, const StickUser& user) {
    switch (user.kind) {
        case StickUser::Kind::Mount:
            return unmounter.Unmount({user.device, user.mountPoint});
        case StickUser::Kind::Loop:
            return unmounter.DeleteLoop(user.device);
        case StickUser::Kind::Encrypted:
            return unmounter.Lock(user.device);
        default:
            return {false, WhyNotReleased(user)};
    }
}

}  // namespace

UserTables SgDeviceIo::Tables() const {
    return {environment_.mountInfo, environment_.swaps};
}

bool SgDeviceIo::ReleaseUsers(udev_device* disk, OpenFailure& failure) {
    // A device mounted in two places needs an unmount for each; what comes back each time
    // is given up on.
    constexpr int kRounds = 4;
    for (int round = 0;; ++round) {
        std::vector<StickUser> users;
        std::string unreadable;
        if (!FindStickUsers(disk, Tables(), users, unreadable)) {
            // Without them the claim cannot know what it would take from under the desktop.
            failure = {OpenError::Held, {}, unreadable};
            return false;
        }
        if (users.empty()) {
            return true;
        }
        // Nothing is released while something that would stay is found: the stick is left
        // as the operator had it.
        for (const StickUser& user : users) {
            if (std::string why = WhyNotReleased(user); !why.empty()) {
                failure = Refusal(user, std::move(why));
                return false;
            }
        }
        if (round == kRounds) {
            const bool mount = users.front().kind == StickUser::Kind::Mount;
            failure = Refusal(users.front(), mount ? "it is mounted again after each unmount"
                                                   : "it comes back after each release");
            return false;
        }
        std::vector<std::pair<StickUser::Kind, std::string>> done;
        for (const StickUser& user : users) {
            const std::pair key(user.kind, user.device);
            if (std::ranges::find(done, key) != done.end()) {
                continue;  // released in this round already; the next survey says whether for good
            }
            const UnmountOutcome outcome = Release(*environment_.unmounter, user);
            if (!outcome.unmounted) {
                failure = Refusal(user, outcome.reason);
                return false;
            }
            done.push_back(key);
        }
    }
}

int SgDeviceIo::ClaimBlockNode(udev_device* disk, const char* blockNode, OpenFailure& failure) {
    // An automounter may mount a volume of the stick again between the release and the
    // claim: the kernel then refuses the claim as busy, and what it mounted is released
    // again.
    constexpr int kAttempts = 3;
    // A mount under way holds the disk a moment before the mount table shows it (an
    // automounter's, as the stick comes back from its restart): a hold that no table shows
    // is looked at again for half a second before it counts as another program's.
    constexpr int kLooksForAMount = 10;
    constexpr auto kBetweenLooks = std::chrono::milliseconds(50);
    int looksLeft = kLooksForAMount;
    for (int attempt = 1;; ++attempt) {
        // O_EXCL: the kernel refuses it while a partition is mounted or held, and no one
        // mounts one while it is held. O_NONBLOCK: no wait for a medium, and EBUSY instead
        // of a wait while another program holds the disk exclusively.
        const int fd = OpenNode(blockNode, O_RDONLY | O_EXCL | O_NONBLOCK, failure.error);
        if (fd >= 0 || failure.error != OpenError::Busy) {
            return fd;
        }
        std::vector<StickUser> users;
        std::string unreadable;
        if (!FindStickUsers(disk, Tables(), users, unreadable)) {
            failure = {OpenError::Held, {}, unreadable};
            return -1;
        }
        if (users.empty()) {
            if (looksLeft-- > 0) {
                std::this_thread::sleep_for(kBetweenLooks);
                --attempt;  // nothing was released: the same attempt again
                continue;
            }
            return -1;  // Busy: an open of another program's, which no table shows
        }
        if (attempt == kAttempts) {
            failure = Refusal(users.front(), std::strerror(EBUSY));
            return -1;
        }
        if (!ReleaseUsers(disk, failure)) {
            return -1;
        }
    }
}

int SgDeviceIo::Open(std::string_view path, OpenAccess access, OpenFailure& failure) {
    failure = {};
    OpenError& error = failure.error;
    error = OpenError::NotFound;
    const auto diskSeq = ParseDiskSeqPath(path);
    if (!context_ || !diskSeq) {
        return kInvalidDeviceId;
    }
    UdevDevicePtr disk = FindDiskBySeq(context_.get(), *diskSeq);
    UdevDevicePtr generic = disk ? ScsiGenericOf(context_.get(), disk.get()) : nullptr;
    const char* blockNode = disk ? udev_device_get_devnode(disk.get()) : nullptr;
    if (blockNode == nullptr || !generic) {
        return kInvalidDeviceId;
    }
    const std::string genericNode = udev_device_get_devnode(generic.get());
    // Right after a stick (re-)enumerates its nodes still belong to root until udevd has
    // run the rules that grant them to the user: a refusal then is no lack of permission,
    // and the arrival event that follows brings another detection.
    const auto refusedBeforeGranted = [&] {
        if (error == OpenError::PermissionDenied && environment_.udevRunning &&
            (!environment_.finished(disk.get()) || !environment_.finished(generic.get())) &&
            environment_.udevRunning()) {
            error = OpenError::Other;
        }
    };

    // Nothing is opened while a filesystem of the stick stays mounted, or anything else
    // stays stacked on it: a stick in use is never written, restarted or handed over.
    if (access == OpenAccess::Claim && !ReleaseUsers(disk.get(), failure)) {
        return kInvalidDeviceId;
    }
    // A close of ours still under way would make the kernel refuse this open as Busy (a
    // FAIL where the stick stayed, and the operator presses again).
    AwaitClosesOf(*diskSeq);
    Handle handle;
    handle.diskSeq = *diskSeq;
    if (access == OpenAccess::Claim) {
        handle.blockFd = ClaimBlockNode(disk.get(), blockNode, failure);
        if (handle.blockFd < 0) {
            refusedBeforeGranted();
            return kInvalidDeviceId;
        }
        // The node name may have passed to another disk since the lookup; the sequence
        // number of what was opened cannot.
        std::uint64_t openedSeq = 0;
        if (::ioctl(handle.blockFd, BLKGETDISKSEQ, &openedSeq) != 0 || openedSeq != *diskSeq) {
            ::close(handle.blockFd);
            error = OpenError::NotFound;
            return kInvalidDeviceId;
        }
    }
    // A query open leaves the block node alone: opening a removable disk makes the kernel
    // check its medium and lock its door, commands the stick would answer at every
    // detection, and a disk that has just arrived waits there for its partition scan.
    handle.genericFd = OpenNode(genericNode, O_RDWR | O_EXCL | O_NONBLOCK, error);
    if (handle.genericFd < 0) {
        CloseIfOpen(handle.blockFd);
        refusedBeforeGranted();
        return kInvalidDeviceId;
    }
    // The same attachment still present with the same sg node proves the node opened
    // belonged to it: an sg minor is only handed on after its device is gone from sysfs,
    // and a disk that came back would carry another sequence number.
    UdevDevicePtr again = RereadDisk(context_.get(), disk.get(), *diskSeq);
    if (!again || ScsiGenericNodeOf(context_.get(), again.get()) != genericNode) {
        ::close(handle.genericFd);
        CloseIfOpen(handle.blockFd);
        error = OpenError::NotFound;
        return kInvalidDeviceId;
    }
    error = OpenError::None;
    const int id = nextId_++;
    handles_[id] = handle;
    return id;
}

OpenRefusalWords SgDeviceIo::RefusalWords() const {
    return {
        .permissionDenied =
            "Access to the stick was refused: install the tool's udev rule "
            "(70-parvo-stick.rules), then unplug the stick and plug it in again.",
        .busy =
            "The stick is in use by another program, so this tool cannot reach it. Close "
            "the other program (another update tool or a disk utility); the stick is then "
            "found by itself.",
    };
}

TransportOutcome SgDeviceIo::Submit(int id, const ScsiRequest& request) {
    const auto it = handles_.find(id);
    if (it == handles_.end()) {
        return {};  // not sent
    }
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    // A zero-length phase goes as no transfer; the core keeps its direction flag.
    if (request.length == 0) {
        header.dxfer_direction = SG_DXFER_NONE;
    } else {
        header.dxfer_direction = request.direction == DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    }
    header.cmd_len = static_cast<unsigned char>(request.cdb.size());
    header.cmdp = const_cast<unsigned char*>(request.cdb.data());
    header.dxfer_len = request.length;
    header.dxferp = request.length == 0 ? nullptr : request.data;
    header.mx_sb_len = static_cast<unsigned char>(std::min<std::size_t>(request.sense.size(), 255));
    header.sbp = request.sense.empty() ? nullptr : request.sense.data();
    header.timeout = request.timeoutSeconds * 1000u;

    // A signal that interrupts SG_IO leaves the command running on the stick, and the
    // retry (or the kernel's restart of the call) would send it a second time: signals
    // wait until the command has its answer.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const int result = ::ioctl(it->second.genericFd, SG_IO, &header);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return OutcomeOfSgIo(header, result, error);
}

void SgDeviceIo::Close(int id) {
    const auto it = handles_.find(id);
    if (it == handles_.end()) {
        return;
    }
    const Handle handle = it->second;
    handles_.erase(it);
    if (!closer_.joinable()) {
        // The closer takes no signal: the program's handlers run on its own threads.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        try {
            closer_ = std::thread(&SgDeviceIo::RunCloser, this);
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!closer_.joinable()) {
            CloseBoth(handle.genericFd, handle.blockFd);  // no thread to be had: here, as before
            return;
        }
    }
    {
        std::lock_guard lock(closesMutex_);
        closes_.push_back(handle);
    }
    closesChanged_.notify_all();
}

}  // namespace parvo::linux_platform

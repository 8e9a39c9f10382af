/*
 * Profiles how an open of the stick spends its time. The tool is started and finds the stick,
 * giving the device path and its disk sequence number. Each run times an SgDeviceIo open in Query
 * and then Claim access, each with its close, then repeats the open's steps one by one: finding
 * the disk by sequence number, its scsi_generic node, its volumes, the mount table, exclusive
 * opens of the block and sg nodes, BLKGETDISKSEQ and a reread. Each step has its own Samples; a
 * failed open or step ends the profile with an error.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>

#include "measures.h"
#include "mount_table.h"
#include "stick_disk.h"

namespace parvo::figures {

namespace {

// One step of the adapter's open, timed.
template <typename Step>
auto Timed(Samples& samples, Step step) {
    // Only the step itself is timed; its result is returned unchanged, so each lambda must give a
    // value.
    const auto begun = Clock::now();
    auto result = step();
    samples.Add(Milliseconds(Clock::now() - begun));
    return result;
}

}  // namespace

bool ProfileOpen(StickConductor& stick, const Setup& setup, OpenProfile& profile,
                 std::string& error) {
    ToolUnderTest tool(setup.firmware);
    if (!PlugAndFind(stick, setup, tool, error)) {
        return false;
    }
    // The tool's closes of its detection go on in the background; a second transport's
    // open would find the stick Busy until they end.
    tool.AwaitCloses();
    const std::string path(tool.dialog().state.devicePath.view());
    const auto diskSeq = linux_platform::ParseDiskSeqPath(path);
    linux_platform::UdevPtr context(udev_new());
    linux_platform::SgDeviceIo io;
    for (int run = 0; run < setup.runs; ++run) {
        // Both accesses are timed every run, each into its own Samples, with the close after each.
        for (const auto access : {OpenAccess::Query, OpenAccess::Claim}) {
            OpenFailure failure;
            const int id =
                Timed(access == OpenAccess::Query ? profile.queryOpen : profile.claimOpen,
                      [&] { return io.Open(path, access, failure); });
            if (id == kInvalidDeviceId) {
                error = "the stick did not open";
                return false;
            }
            // The lambda returns 0 only because Timed needs a value to return.
            Timed(profile.close, [&] {
                io.Close(id);
                return 0;
            });
            // The close goes on in the background; each step below times its own.
            io.AwaitCloses();
        }
        // The same steps one by one.
        linux_platform::UdevDevicePtr disk = Timed(profile.findDisk, [&] {
            return linux_platform::FindDiskBySeq(context.get(), *diskSeq);
        });
        if (!disk) {
            error = "the stick's disk was not found by its sequence number";
            return false;
        }
        const std::string generic = Timed(profile.genericNode, [&] {
            return linux_platform::ScsiGenericNodeOf(context.get(), disk.get());
        });
        Timed(profile.volumes,
              [&] { return linux_platform::VolumesOf(context.get(), disk.get()); });
        Timed(profile.mountTable,
              [&] { return linux_platform::ReadMountInfo("/proc/self/mountinfo"); });
        // The block node udev records for the disk found by its sequence number.
        const char* node = udev_device_get_devnode(disk.get());
        // O_EXCL on a block device makes the open fail while the disk is mounted or held
        // exclusively, as the claim's open would.
        const int block = Timed(profile.openBlock, [&] {
            return ::open(node, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
        });
        std::uint64_t seq = 0;
        Timed(profile.diskSeqIoctl, [&] { return ::ioctl(block, BLKGETDISKSEQ, &seq); });
        // Opened while the block node is still held, as in the adapter's sequence.
        const int sg = Timed(profile.openGeneric, [&] {
            return ::open(generic.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
        });
        // The reread's result is dropped; only its time is kept.
        Timed(profile.reread, [&] {
            linux_platform::UdevDevicePtr again =
                linux_platform::RereadDisk(context.get(), disk.get(), *diskSeq);
            return again ? linux_platform::ScsiGenericNodeOf(context.get(), again.get())
                         : std::string();
        });
        Timed(profile.closeGeneric, [&] { return ::close(sg); });
        Timed(profile.closeBlock, [&] { return ::close(block); });
        // The results are checked only after both closes, so each step is timed on every run
        // before a failure is reported; the sequence number read through the open node must match
        // the path's.
        if (block < 0 || sg < 0 || seq != *diskSeq) {
            error = "a step of the open failed";
            return false;
        }
    }
    return true;
}

}  // namespace parvo::figures

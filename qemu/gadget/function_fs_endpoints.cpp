/*
 * Runs the mass-storage function on a FunctionFS mount. Open writes full- and high-speed
 * descriptors and one string to ep0, opens ep1 as bulk-in and ep2 as bulk-out, and starts a thread
 * that answers setup requests on ep0. Receive and Send are blocking read and write calls on the
 * bulk files, and HaltBoth halts those endpoints with I/O against their direction. Close stops the
 * ep0 thread by signaling it until it ends, then closes every descriptor; the destructor calls
 * Close.
 */
#include "function_fs_endpoints.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace parvo::gadget {
namespace {

constexpr std::uint8_t kRequestGetMaxLun = 0xFE;
constexpr std::uint8_t kRequestMassStorageReset = 0xFF;

// Packed so the structs hold exactly the bytes the kernel parses, with no padding between
// descriptors.
struct __attribute__((packed)) SpeedDescriptors {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio bulkIn;
    usb_endpoint_descriptor_no_audio bulkOut;
};

// The counts and speed sets follow the v2 header in the order its flags announce: full speed
// first, then high speed.
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    __le32 fullSpeedCount;
    __le32 highSpeedCount;
    SpeedDescriptors fullSpeed;
    SpeedDescriptors highSpeed;
};

struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head header;
    __le16 language;
    // Sized from the literal, so the terminating NUL is part of what is written.
    char interface[sizeof "Parvo mass storage"];
};

// Both speeds share one layout and differ only in maximum packet size: 64 for full speed, 512 for
// high speed.
SpeedDescriptors MakeSpeedDescriptors(std::uint16_t maxPacket) {
    SpeedDescriptors d{};
    d.interface.bLength = sizeof d.interface;
    d.interface.bDescriptorType = USB_DT_INTERFACE;
    d.interface.bNumEndpoints = 2;
    d.interface.bInterfaceClass = USB_CLASS_MASS_STORAGE;
    d.interface.bInterfaceSubClass = 0x06;  // SCSI transparent command set
    d.interface.bInterfaceProtocol = 0x50;  // Bulk-Only Transport
    d.interface.iInterface = 1;
    for (auto* endpoint : {&d.bulkIn, &d.bulkOut}) {
        endpoint->bLength = sizeof *endpoint;
        endpoint->bDescriptorType = USB_DT_ENDPOINT;
        endpoint->bmAttributes = USB_ENDPOINT_XFER_BULK;
        endpoint->wMaxPacketSize = htole16(maxPacket);
    }
    // ep1 and ep2 in the mount follow this order.
    d.bulkIn.bEndpointAddress = 1 | USB_DIR_IN;
    d.bulkOut.bEndpointAddress = 2 | USB_DIR_OUT;
    return d;
}

// A partial write is reported as failure, the same as an error.
bool WriteAll(int fd, const void* bytes, std::size_t length) {
    return write(fd, bytes, length) == static_cast<ssize_t>(length);
}

}  // namespace

FunctionFsEndpoints::~FunctionFsEndpoints() {
    Close();
}

// FunctionFS creates the endpoint files only after ep0 has taken the descriptors and strings, so
// the bulk files are opened last. On a failure, descriptors already opened stay set, and Close or
// the destructor closes them.
bool FunctionFsEndpoints::Open(const std::string& mountPoint, std::function<void()> onReset,
                               std::string& error) {
    onReset_ = std::move(onReset);
    ep0_ = open((mountPoint + "/ep0").c_str(), O_RDWR);
    if (ep0_ < 0) {
        error = "cannot open " + mountPoint + "/ep0: " + std::strerror(errno);
        return false;
    }
    Descriptors descriptors{};
    descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    descriptors.header.length = htole32(sizeof descriptors);
    descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // Three per speed: the interface descriptor and its two endpoints.
    descriptors.fullSpeedCount = htole32(3);
    descriptors.highSpeedCount = htole32(3);
    descriptors.fullSpeed = MakeSpeedDescriptors(64);
    descriptors.highSpeed = MakeSpeedDescriptors(512);
    Strings strings{};
    strings.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    strings.header.length = htole32(sizeof strings);
    strings.header.str_count = htole32(1);
    strings.header.lang_count = htole32(1);
    // 0x0409 is the USB language ID for US English.
    strings.language = htole16(0x0409);
    std::memcpy(strings.interface, "Parvo mass storage", sizeof strings.interface);
    if (!WriteAll(ep0_, &descriptors, sizeof descriptors) ||
        !WriteAll(ep0_, &strings, sizeof strings)) {
        error = "FunctionFS refused the descriptors: " + std::string(std::strerror(errno));
        return false;
    }
    bulkIn_ = open((mountPoint + "/ep1").c_str(), O_RDWR);
    bulkOut_ = open((mountPoint + "/ep2").c_str(), O_RDWR);
    if (bulkIn_ < 0 || bulkOut_ < 0) {
        error = "cannot open the bulk endpoints: " + std::string(std::strerror(errno));
        return false;
    }
    // controlEnded_ is set after ServeControl returns by any path, which is what lets Close's
    // signal loop end.
    control_ = std::thread([this] {
        ServeControl();
        controlEnded_ = true;
    });
    return true;
}

void FunctionFsEndpoints::Close() {
    // Set before signaling, so once a read is interrupted the loop sees it and returns.
    closing_ = true;
    if (control_.joinable()) {
        // The ep0 read blocks; a signal with an empty handler interrupts it. One signal
        // that lands between the thread's look at closing_ and its next read would be
        // lost, so it is sent again until the thread has ended.
        while (!controlEnded_) {
            pthread_kill(control_.native_handle(), SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        control_.join();
    }
    // Closed only after the join, so the ep0 thread never reads a descriptor closed under it. Each
    // is reset to -1, so a second Close, such as the destructor's after an explicit one, does
    // nothing.
    for (int* fd : {&bulkIn_, &bulkOut_, &ep0_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// A signal (the request to stop) ends a transfer like a disconnect does.
long FunctionFsEndpoints::Receive(std::span<std::uint8_t> buffer) {
    // read's -1 passes through as the negative value the session treats as gone; a return of 0
    // ends the session's data receive loop early.
    return read(bulkOut_, buffer.data(), buffer.size());
}

long FunctionFsEndpoints::Send(std::span<const std::uint8_t> bytes) {
    return write(bulkIn_, bytes.data(), bytes.size());
}

void FunctionFsEndpoints::HaltBoth() {
    // FunctionFS halts an endpoint on I/O against its direction.
    std::uint8_t byte = 0;
    (void)!read(bulkIn_, &byte, 1);
    (void)!write(bulkOut_, &byte, 1);
}

void FunctionFsEndpoints::ServeControl() {
    // Up to four events are taken per read; only setup requests are handled, and other event types
    // are skipped.
    usb_functionfs_event events[4];
    while (!closing_) {
        const ssize_t n = read(ep0_, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any error other than an interruption ends the thread.
            return;
        }
        // Only whole events are handled: a read of two events' worth of bytes handles two.
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
            if (events[i].type != FUNCTIONFS_SETUP) {
                continue;
            }
            const usb_ctrlrequest& setup = events[i].u.setup;
            const bool classInterface =
                (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS &&
                (setup.bRequestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE;
            const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
            // Class requests to the interface are answered: Get Max LUN with one byte of data, the
            // reset with a status stage. Any other request is stalled, by a read for IN and a
            // write for OUT.
            if (classInterface && in && setup.bRequest == kRequestGetMaxLun) {
                const std::uint8_t maxLun = 0;  // one logical unit
                (void)!write(ep0_, &maxLun, 1);
            } else if (classInterface && !in && setup.bRequest == kRequestMassStorageReset) {
                // onReset runs before the status stage completes, so the host's reset finishes
                // only after it returns.
                if (onReset_) {
                    onReset_();
                }
                (void)!read(ep0_, nullptr, 0);  // status stage
            } else if (in) {
                (void)!read(ep0_, nullptr, 0);  // stall: I/O against the request's direction
            } else {
                (void)!write(ep0_, nullptr, 0);
            }
        }
    }
}

}  // namespace parvo::gadget

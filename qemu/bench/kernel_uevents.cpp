/*
 * Listens on a netlink kobject-uevent socket bound to the kernel's group, and a thread of its own
 * stamps each message as soon as recv returns it. Only "add" messages whose DEVPATH contains the
 * marker and that describe a block disk or a usb_device are kept, in order of arrival, under a
 * mutex that the queries also take. The destructor writes a byte on a pipe to end the thread's
 * poll before joining it. When the socket, bind or pipe fails, socket_ stays -1, no thread runs
 * and IsOpen is false.
 */
#include "kernel_uevents.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace parvo::figures {

namespace {

// The value of `key` in a uevent's NUL-separated KEY=value list.
std::string_view ValueOf(std::string_view message, std::string_view key) {
    // The part before the first NUL is the message header, not a KEY=value field, so the search
    // starts after it.
    std::size_t at = message.find('\0');
    while (at != std::string_view::npos && at + 1 < message.size()) {
        // For the last field there is no further NUL: find gives npos, and substr clamps the
        // length to the message's end.
        const std::string_view field = message.substr(at + 1, message.find('\0', at + 1) - at - 1);
        // The '=' right after the key keeps "DEVPATH" from matching a longer key; the size test
        // makes that index valid. Example: key "ACTION", field "ACTION=add" gives "add".
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == '=') {
            return field.substr(key.size() + 1);
        }
        at = message.find('\0', at + 1);
    }
    // A missing key gives an empty view, which matches none of the values compared against.
    return {};
}

}  // namespace

KernelUevents::KernelUevents(std::string devpathMarker) : marker_(std::move(devpathMarker)) {
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (socket_ < 0) {
        return;
    }
    // Group 1 is the kernel's; an ordinary user may listen to it.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    // A 4 MiB receive buffer lets a burst of uevents wait while the thread is busy; the kernel may
    // cap it, and the result is not checked.
    const int buffer = 4 << 20;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        ::close(socket_);
        socket_ = -1;
        return;
    }
    // Started last, once every descriptor Listen reads is open.
    listener_ = std::thread([this] { Listen(); });
}

KernelUevents::~KernelUevents() {
    if (listener_.joinable()) {
        const char stop = 1;
        // The byte makes the stop pipe readable, which ends Listen's poll.
        [[maybe_unused]] const ssize_t written = ::write(stop_[1], &stop, 1);
        listener_.join();
    }
    // Closed only after the join, so the thread never polls a closed descriptor.
    for (int fd : {socket_, stop_[0], stop_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void KernelUevents::Listen() {
    std::array<char, 16384> buffer{};
    for (;;) {
        pollfd watched[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // The stop pipe is checked before any read, so stopping wins even when a uevent is pending
        // too.
        if (::poll(watched, 2, -1) < 0 || (watched[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t length = ::recv(socket_, buffer.data(), buffer.size(), 0);
        // Stamped before parsing and locking, so neither delays the moment recorded.
        const auto at = Clock::now();
        if (length <= 0) {
            continue;
        }
        const std::string_view message(buffer.data(), static_cast<std::size_t>(length));
        if (ValueOf(message, "ACTION") != "add" ||
            ValueOf(message, "DEVPATH").find(marker_) == std::string_view::npos) {
            continue;
        }
        const std::string_view subsystem = ValueOf(message, "SUBSYSTEM");
        const std::string_view type = ValueOf(message, "DEVTYPE");
        std::optional<Kind> kind;
        if (subsystem == "block" && type == "disk") {
            kind = Kind::Disk;
        } else if (subsystem == "usb" && type == "usb_device") {
            kind = Kind::UsbDevice;
        }
        if (kind) {
            // The queries read arrivals_ from other threads while this one appends.
            const std::lock_guard lock(mutex_);
            arrivals_.push_back({at, *kind});
        }
    }
}

std::optional<Clock::time_point> KernelUevents::FirstAfter(Kind kind,
                                                           Clock::time_point since) const {
    const std::lock_guard lock(mutex_);
    // One thread appends with rising stamps, so the first match in order is the earliest after
    // since.
    for (const Arrival& arrival : arrivals_) {
        if (arrival.kind == kind && arrival.at > since) {
            return arrival.at;
        }
    }
    return std::nullopt;
}

std::optional<Clock::time_point> KernelUevents::DiskAddedAfter(Clock::time_point since) const {
    return FirstAfter(Kind::Disk, since);
}

std::optional<Clock::time_point> KernelUevents::UsbDeviceAddedAfter(Clock::time_point since) const {
    return FirstAfter(Kind::UsbDevice, since);
}

}  // namespace parvo::figures

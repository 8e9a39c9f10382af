/*
 * Releases a block device through udisks2 over D-Bus. Each public operation goes through Call,
 * which opens its own bus connection and asks the Manager's ResolveDevice for the device's block
 * object. When that method is unknown, Call builds the object path with UdisksBlockObjectPath
 * instead. It then calls the named method on that object with polkit's interaction option. The
 * connection, the messages and the error sit in RAII wrappers, so every early return frees them,
 * and a failure comes back as an UnmountOutcome carrying the service's error text or strerror of
 * the negative sd-bus code.
 */
#include "udisks_unmounter.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace parvo::linux_platform {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kLoopInterface = "org.freedesktop.UDisks2.Loop";
constexpr const char* kEncryptedInterface = "org.freedesktop.UDisks2.Encrypted";
// Ends in a slash, so an escaped node name can be appended straight to it.
constexpr const char* kBlockDevicesPath = "/org/freedesktop/UDisks2/block_devices/";

struct BusDeleter {
    // Flushes any queued output before closing the connection and dropping the reference.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

// sd_bus_error freed on every path.
struct BusError {
    // Starts as SD_BUS_ERROR_NULL so sd_bus_call can fill it; copying is deleted so the destructor
    // frees it exactly once.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }

    // The bus's or the service's own message, else the system's text for `result`.
    std::string Text(int result) const {
        // With an empty message the error name is used; with neither, sd-bus's negative errno is
        // turned back, e.g. -ENOENT gives strerror(ENOENT).
        if (error.message != nullptr && error.message[0] != '\0') {
            return error.message;
        }
        if (error.name != nullptr) {
            return error.name;
        }
        return std::strerror(-result);
    }
};

// Returns 0 or a negative errno. `bus` takes the handle right after each creation call, so even a
// half set-up connection is released by the caller's pointer.
int Connect(const std::string& address, BusPtr& bus) {
    sd_bus* raw = nullptr;
    int result = 0;
    if (address.empty()) {
        result = sd_bus_open_system(&raw);
        bus.reset(raw);
        return result;
    }
    result = sd_bus_new(&raw);
    bus.reset(raw);
    if (result < 0) {
        return result;
    }
    if ((result = sd_bus_set_address(raw, address.c_str())) < 0 ||
        (result = sd_bus_set_bus_client(raw, 1)) < 0) {
        return result;
    }
    return sd_bus_start(raw);
}

// sd-bus takes time-outs in microseconds: the default 60 s becomes 60,000,000.
std::uint64_t Microseconds(std::chrono::milliseconds timeout) {
    return static_cast<std::uint64_t>(timeout.count()) * 1000u;
}

// The objects udisks2 has for `device` (its node or one of its /dev links).
int ResolveDevice(sd_bus* bus, const std::string& device, std::chrono::milliseconds timeout,
                  BusError& error, std::vector<std::string>& objects) {
    // Sends ResolveDevice(devspec, options): devspec is a one-entry a{sv} mapping "path" to the
    // device string, and options is an empty dictionary. Each object path in the reply's array is
    // appended to `objects`.
    sd_bus_message* raw = nullptr;
    int result = sd_bus_message_new_method_call(bus, &raw, kService, kManagerPath,
                                                kManagerInterface, "ResolveDevice");
    MessagePtr call(raw);
    if (result < 0 ||
        (result = sd_bus_message_append(raw, "a{sv}", 1, "path", "s", device.c_str())) < 0 ||
        (result = sd_bus_message_append(raw, "a{sv}", 0)) < 0) {
        return result;
    }
    sd_bus_message* reply = nullptr;
    result = sd_bus_call(bus, raw, Microseconds(timeout), &error.error, &reply);
    MessagePtr answer(reply);
    if (result < 0) {
        return result;
    }
    if ((result = sd_bus_message_enter_container(reply, 'a', "o")) < 0) {
        return result;
    }
    const char* path = nullptr;
    // Reading returns 0 at the array's end and a negative code on error, which ends the loop
    // either way.
    while ((result = sd_bus_message_read(reply, "o", &path)) > 0) {
        objects.emplace_back(path);
    }
    return result < 0 ? result : sd_bus_message_exit_container(reply);
}

}  // namespace

// Example: "sdb1" stays "sdb1", while "dm-0" becomes "dm_2d0" because '-' is 0x2d. The 4-byte
// buffer holds "_", two hex digits and the NUL.
std::string UdisksBlockObjectPath(std::string_view name) {
    std::string path(kBlockDevicesPath);
    for (const char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            path += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", static_cast<unsigned char>(c));
            path += escaped;
        }
    }
    return path;
}

UdisksUnmounter::UdisksUnmounter(AuthenticationPrompt prompt, std::string busAddress,
                                 std::chrono::milliseconds timeout)
    : prompt_(prompt), busAddress_(std::move(busAddress)), timeout_(timeout) {}

UnmountOutcome UdisksUnmounter::Unmount(const MountedVolume& volume) {
    return Call(volume.device, kFilesystemInterface, "Unmount");
}

UnmountOutcome UdisksUnmounter::DeleteLoop(const std::string& device) {
    return Call(device, kLoopInterface, "Delete");
}

UnmountOutcome UdisksUnmounter::Lock(const std::string& device) {
    return Call(device, kEncryptedInterface, "Lock");
}

UnmountOutcome UdisksUnmounter::Call(const std::string& device, const char* interface,
                                     const char* method) {
    // A fresh connection per call, closed when `bus` leaves this function.
    BusPtr bus;
    int result = Connect(busAddress_, bus);
    if (result < 0) {
        return {false, std::string("the system bus cannot be reached: ") + std::strerror(-result)};
    }

    std::vector<std::string> objects;
    {
        // Scoped so this error is freed before the method call below uses its own.
        BusError error;
        result = ResolveDevice(bus.get(), device, timeout_, error, objects);
        // udisks2 before 2.7.3 has no ResolveDevice; its objects are named after the node.
        if (result < 0 && sd_bus_error_has_name(&error.error, SD_BUS_ERROR_UNKNOWN_METHOD)) {
            // Uses the text after the last '/': "/dev/sdb1" gives "sdb1". With no '/', rfind's
            // npos plus one wraps to 0 and the whole string is taken.
            objects = {UdisksBlockObjectPath(device.substr(device.rfind('/') + 1))};
        } else if (result < 0) {
            return {false, error.Text(result)};
        }
    }
    // ResolveDevice can succeed with no objects when udisks2 has no block device for the node.
    if (objects.empty()) {
        return {false, "udisks2 knows no block device " + device};
    }

    sd_bus_message* raw = nullptr;
    // Only the first resolved object receives the call.
    result = sd_bus_message_new_method_call(bus.get(), &raw, kService, objects.front().c_str(),
                                            interface, method);
    MessagePtr call(raw);
    // udisks2 reads the choice from the options (polkit's flag for the check it makes); the
    // header's flag is the bus's own form of it, which udisks2 does not read.
    const int interactive = prompt_ == AuthenticationPrompt::Allowed ? 1 : 0;
    // The two forms are set oppositely: Allowed puts 1 in the header and false in the option,
    // while Never puts 0 and true.
    if (result < 0 ||
        (result = sd_bus_message_set_allow_interactive_authorization(raw, interactive)) < 0 ||
        (result = sd_bus_message_append(raw, "a{sv}", 1, "auth.no_user_interaction", "b",
                                        !interactive)) < 0) {
        // Building the message fails without a bus error, so only the code's text is available.
        return {false, std::strerror(-result)};
    }
    BusError error;
    sd_bus_message* reply = nullptr;
    // The reply's content is not read; a call without error counts as released.
    result = sd_bus_call(bus.get(), raw, Microseconds(timeout_), &error.error, &reply);
    MessagePtr answer(reply);
    if (result < 0) {
        return {false, error.Text(result)};
    }
    return {true, {}};
}

}  // namespace parvo::linux_platform

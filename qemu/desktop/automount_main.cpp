// parvo-automount: what a desktop's volume monitor does with a new filesystem, for a
// guest that has no desktop. Run as the session's user; it watches udisks2 on the system
// bus and, when a filesystem appears on a block device whose HintAuto is true, mounts it
// through udisks2 as that user. It also watches the mount table and says when a volume
// under /media comes or goes, so that a scenario can set those times beside its others.
//
//   parvo-automount [--watch-only]
//
// --watch-only mounts nothing and only watches the mount table, for a guest whose
// automounter is another (Debian's udiskie).
//
// Every line goes to stdout with the time since boot:
//   automount: mounted DEVICE at PATH at T s
//   automount: skipped DEVICE (HintAuto false) at T s
//   automount: mounting DEVICE failed: ERROR at T s
//   mounts: PATH appeared at T s / mounts: PATH gone at T s
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr const char* kUdisks = "org.freedesktop.UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";

double Uptime() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void Say(const std::string& line) {
    std::printf("%s at %.3f s\n", line.c_str(), Uptime());
    std::fflush(stdout);
}

// What a Block interface says about itself; read from a signal or asked for.
struct BlockFacts {
    bool known = false;
    bool hintAuto = false;
    std::string device;
};

// Reads a variant holding a byte string (udisks2's device paths end in a NUL).
int ReadByteString(sd_bus_message* message, std::string& text) {
    int r = sd_bus_message_enter_container(message, 'v', "ay");
    if (r < 0) {
        return r;
    }
    const void* bytes = nullptr;
    size_t size = 0;
    r = sd_bus_message_read_array(message, 'y', &bytes, &size);
    if (r < 0) {
        return r;
    }
    text.assign(static_cast<const char*>(bytes), size);
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return sd_bus_message_exit_container(message);
}

int ReadBlockProperties(sd_bus_message* message, BlockFacts& facts) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    facts.known = true;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(message, "s", &name)) < 0) {
            return r;
        }
        if (std::strcmp(name, "HintAuto") == 0) {
            int value = 0;
            r = sd_bus_message_read(message, "v", "b", &value);
            facts.hintAuto = value != 0;
        } else if (std::strcmp(name, "Device") == 0) {
            r = ReadByteString(message, facts.device);
        } else {
            r = sd_bus_message_skip(message, "v");
        }
        if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(message);
}

// A filesystem that appeared on an object that was already there: its Block is asked.
void AskBlock(sd_bus* bus, const char* path, BlockFacts& facts) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int hintAuto = 0;
    if (sd_bus_get_property_trivial(bus, kUdisks, path, kBlock, "HintAuto", &error, 'b',
                                    &hintAuto) >= 0) {
        facts.known = true;
        facts.hintAuto = hintAuto != 0;
    }
    sd_bus_error_free(&error);
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus, kUdisks, path, kBlock, "Device", &error, &reply, "ay") >= 0) {
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0) {
            facts.device.assign(static_cast<const char*>(bytes), size);
            while (!facts.device.empty() && facts.device.back() == '\0') {
                facts.device.pop_back();
            }
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

void Mount(sd_bus* bus, const char* path, const std::string& device) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // No options: udisks2 picks the mount point and the options, as for the desktop.
    const int r =
        sd_bus_call_method(bus, kUdisks, path, kFilesystem, "Mount", &error, &reply, "a{sv}", 0);
    const char* where = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "s", &where) >= 0) {
        Say("automount: mounted " + device + " at " + where);
    } else {
        Say("automount: mounting " + device +
            " failed: " + (error.message != nullptr ? error.message : std::strerror(-r)));
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

int OnInterfacesAdded(sd_bus_message* message, void* userdata, sd_bus_error*) {
    sd_bus* bus = static_cast<sd_bus*>(userdata);
    const char* path = nullptr;
    if (sd_bus_message_read(message, "o", &path) < 0 ||
        sd_bus_message_enter_container(message, 'a', "{sa{sv}}") < 0) {
        return 0;
    }
    bool filesystem = false;
    BlockFacts facts;
    while (sd_bus_message_enter_container(message, 'e', "sa{sv}") > 0) {
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0) {
            return 0;
        }
        int r = 0;
        if (std::strcmp(interface, kBlock) == 0) {
            r = ReadBlockProperties(message, facts);
        } else {
            filesystem = filesystem || std::strcmp(interface, kFilesystem) == 0;
            r = sd_bus_message_skip(message, "a{sv}");
        }
        if (r < 0 || sd_bus_message_exit_container(message) < 0) {
            return 0;
        }
    }
    if (!filesystem) {
        return 0;
    }
    if (!facts.known) {
        AskBlock(bus, path, facts);
    }
    const std::string device = facts.device.empty() ? std::string(path) : facts.device;
    if (!facts.hintAuto) {
        Say("automount: skipped " + device + " (HintAuto false)");
        return 0;
    }
    Mount(bus, path, device);
    return 0;
}

// Mount points under /media now, from the mount table.
std::set<std::string> MediaMounts() {
    std::set<std::string> mounts;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        if (point.rfind("/media/", 0) == 0) {
            mounts.insert(point);
        }
    }
    return mounts;
}

void ReportMountChanges(std::set<std::string>& known) {
    const std::set<std::string> now = MediaMounts();
    for (const auto& point : now) {
        if (!known.count(point)) {
            Say("mounts: " + point + " appeared");
        }
    }
    for (const auto& point : known) {
        if (!now.count(point)) {
            Say("mounts: " + point + " gone");
        }
    }
    known = now;
}

}  // namespace

int main(int argc, char** argv) {
    const bool watchOnly = argc == 2 && std::strcmp(argv[1], "--watch-only") == 0;
    if (argc > 1 && !watchOnly) {
        std::fprintf(stderr, "usage: parvo-automount [--watch-only]\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        std::fprintf(stderr, "parvo-automount: no system bus: %s\n", std::strerror(-r));
        return 1;
    }
    if (!watchOnly) {
        r = sd_bus_match_signal(bus, nullptr, kUdisks, nullptr,
                                "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                                OnInterfacesAdded, bus);
    }
    if (r < 0) {
        std::fprintf(stderr, "parvo-automount: cannot watch udisks2: %s\n", std::strerror(-r));
        return 1;
    }
    // The kernel marks the mount table with POLLPRI whenever a mount comes or goes.
    const int mountinfo = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    std::set<std::string> mounts = MediaMounts();
    Say(std::string("automount: watching ") + (watchOnly ? "the mount table only" : "udisks2") +
        " as uid " + std::to_string(getuid()));

    for (;;) {
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) {
            std::fprintf(stderr, "parvo-automount: bus lost: %s\n", std::strerror(-r));
            return 1;
        }
        pollfd watch[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                           {mountinfo, POLLPRI, 0}};
        if (poll(watch, 2, -1) < 0 && errno != EINTR) {
            return 1;
        }
        if (watch[1].revents & (POLLPRI | POLLERR)) {
            // Re-reading the table from the start re-arms the notification.
            lseek(mountinfo, 0, SEEK_SET);
            char buffer[4096];
            while (read(mountinfo, buffer, sizeof buffer) > 0) {
            }
            ReportMountChanges(mounts);
        }
    }
}

#include "stick_runner.h"

#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace parvo::gadget {
namespace {

// Seconds since boot, the clock the guest's other programs print too.
double Uptime() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

VendorAnswer CommandLog::Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                                std::span<std::uint8_t> data) {
    std::printf("parvo-usb-stick: vendor command 0x%02x at %.3f s\n",
                cdb.size() > 1 ? unsigned{cdb[1]} : 0u, Uptime());
    std::fflush(stdout);
    return firmware_.Handle(cdb, dataIn, data);
}

StickRunner::StickRunner(StickFirmware& firmware, std::uint32_t diskBlocks, std::string udc,
                         std::chrono::milliseconds pullDuration, std::string gadgetName)
    : firmware_(firmware),
      commandLog_(firmware),
      disk_(diskBlocks, commandLog_),
      session_(disk_),
      gadget_(std::move(gadgetName)),
      udc_(std::move(udc)),
      pullDuration_(pullDuration) {}

bool StickRunner::LoadMedium(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the medium image " + path;
        return false;
    }
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    if (file.bad() || !disk_.Load(image)) {
        error = "the medium image " + path + " is larger than the stick's disk";
        return false;
    }
    return true;
}

bool StickRunner::Start(std::string& error) {
    identity_ = firmware_.Identity();
    if (!gadget_.Create(identity_, error) ||
        !endpoints_.Open(
            gadget_.FunctionFsMount(), [this] { disk_.Reset(); }, error) ||
        !gadget_.Bind(udc_, error)) {
        return false;
    }
    PluggedIn();
    return true;
}

void StickRunner::PluggedIn() const {
    std::printf("parvo-usb-stick: plugged in as %04x:%04x serial %s at %.3f s\n",
                identity_.vendorId, identity_.productId, identity_.serial.c_str(), Uptime());
    const std::string flash = firmware_.Flash();
    if (!flash.empty()) {
        std::printf("parvo-usb-stick: flash: %s\n", flash.c_str());
    }
    std::fflush(stdout);
}

bool StickRunner::Reenumerate(const GadgetIdentity& identity, std::chrono::milliseconds away) {
    std::string error;
    if (!gadget_.Unbind(error)) {
        std::fprintf(stderr, "parvo-usb-stick: %s\n", error.c_str());
        return false;
    }
    std::printf("parvo-usb-stick: unplugged at %.3f s\n", Uptime());
    std::fflush(stdout);
    std::this_thread::sleep_for(away);
    disk_.Reset();
    identity_ = identity;
    if (!gadget_.SetIdentity(identity_, error) || !gadget_.Bind(udc_, error)) {
        std::fprintf(stderr, "parvo-usb-stick: %s\n", error.c_str());
        return false;
    }
    PluggedIn();
    return true;
}

int StickRunner::Serve(const std::atomic<bool>& stop) {
    int invalidInARow = 0;
    while (!stop) {
        switch (session_.ServeOne(endpoints_)) {
            case ServeResult::Served:
                invalidInARow = 0;
                break;
            case ServeResult::Abandoned:
                std::printf("parvo-usb-stick: pulled out in the middle of a command at %.3f s\n",
                            Uptime());
                if (!Reenumerate(firmware_.Identity(), pullDuration_)) {
                    return 1;
                }
                continue;
            case ServeResult::InvalidWrapper:
                // The host resets the function and clears the halts; then it goes on.
                if (++invalidInARow > 100) {
                    std::fprintf(stderr, "parvo-usb-stick: the host keeps sending garbage\n");
                    return 1;
                }
                continue;
            case ServeResult::Disconnected:
                // Disabled, reset or unbound under a transfer: the endpoint files wait
                // for the next enable by themselves.
                if (!stop) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                continue;
        }
        const GadgetIdentity now = firmware_.Identity();
        if (now.productId != identity_.productId || now.serial != identity_.serial ||
            now.vendorId != identity_.vendorId) {
            // The firmware restarted into other code: a real unplug and a new enumeration.
            // The host needs a moment to finish the command whose status just went out;
            // leaving at once would turn that status into a lost device.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!Reenumerate(now, std::chrono::milliseconds(200))) {
                return 1;
            }
        }
    }
    return 0;
}

void StickRunner::Stop() {
    // Unplugged first, the way every restart leaves the bus, and only then the endpoint
    // files closed: closing them while bound would make the kernel unbind the gadget from
    // inside the last close.
    std::string ignored;
    if (gadget_.bound()) {
        gadget_.Unbind(ignored);
    }
    endpoints_.Close();
    gadget_.Remove();
    // What the stick was left holding, for a stick that ended its run away from
    // application code (a failed update leaves it in OTA code).
    const std::string flash = firmware_.Flash();
    if (!flash.empty()) {
        std::printf("parvo-usb-stick: flash at the end: %s\n", flash.c_str());
        std::fflush(stdout);
    }
}

}  // namespace parvo::gadget

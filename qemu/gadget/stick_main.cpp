// parvo-usb-stick: the simulated Parvo stick as a real USB mass-storage device on a UDC,
// made with configfs and FunctionFS. Runs as root until SIGTERM or SIGINT.
//
//   parvo-usb-stick [--code application|ota|protect|mask0210|mask0110] [--udc NAME]
//                   [--ef64 VERSION] [--ef32 VERSION|protect|erased] [--pull-on CODE]
//                   [--pull-for SECONDS] [--check-condition-on CODE] [--usb-id VVVV:PPPP]
//                   [--image FILE] [--disk-mib N] [--serial SERIAL]
//
// --ef64 and --ef32 put verified firmware of that version (four numbers, a.b.c.d) into
//   EF64 or EF32_0 (OTA code there), as if programmed before; --ef32 can also hold the
//   protect code or nothing.
// --pull-on pulls the stick out when the first vendor command with that code (byte 1)
//   arrives, before it is answered; it comes back --pull-for seconds later (default 3).
// --check-condition-on answers every vendor command with that code with CHECK CONDITION.
// --image puts FILE (at most the disk's size) at the start of the medium; it stays there
//   across every restart.
// --disk-mib sizes the disk (default 1 MiB; a btrfs volume needs 16).
// --serial is the stick's own serial, the one application code reports (default
//   PARVO0000001); OTA code reports 00000000EF32 and its last four characters.
// --udc other than dummy_udc.0 gives the gadget a name of its own, so that sticks on
//   several UDCs run at once.
// --usb-id shows the stick on the bus under that vendor and product ID (hexadecimal)
//   whatever code it runs: a foreign stick, for the udev rule's negative test.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fault_injection.h"
#include "simulated_stick.h"
#include "simulated_stick_firmware.h"
#include "stick_runner.h"

namespace {

std::atomic<bool> stopRequested{false};

// SIGUSR2 only interrupts a blocked transfer; the handler has nothing to do.
void OnKick(int) {}

// What EF32_0 holds at power-on.
struct Ef32Content {
    enum Kind { Untouched, Ota, Protect, Erased } kind = Untouched;
    parvo::sim::Quad version{};
};

constexpr const char* kDefaultUdc = "dummy_udc.0";

struct Options {
    parvo::sim::StickCode code = parvo::sim::StickCode::Application;
    std::string udc = kDefaultUdc;
    std::optional<parvo::sim::Quad> ef64Version;
    Ef32Content ef32;
    parvo::gadget::Faults faults;
    int pullSeconds = 3;
    std::string image;
    int diskMib = 1;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> usbId;
    std::string serial = "PARVO0000001";
};

// "parvo" on the default UDC; "parvo_dummy_udc_3" on dummy_udc.3, in letters, digits and
// underscores like the default (it also names the FunctionFS instance and its mount).
std::string GadgetName(const std::string& udc) {
    if (udc == kDefaultUdc) {
        return "parvo";
    }
    std::string name = "parvo_" + udc;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// The stick's firmware under a fixed vendor and product ID; the serial still follows the code.
class ForeignIdentity : public parvo::gadget::StickFirmware {
  public:
    ForeignIdentity(parvo::gadget::StickFirmware& inner, std::uint16_t vendorId,
                    std::uint16_t productId)
        : inner_(inner), vendorId_(vendorId), productId_(productId) {}

    parvo::gadget::GadgetIdentity Identity() const override {
        parvo::gadget::GadgetIdentity identity = inner_.Identity();
        identity.vendorId = vendorId_;
        identity.productId = productId_;
        return identity;
    }
    parvo::gadget::VendorAnswer Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                                       std::span<std::uint8_t> data) override {
        return inner_.Handle(cdb, dataIn, data);
    }
    std::string Flash() const override { return inner_.Flash(); }

  private:
    parvo::gadget::StickFirmware& inner_;
    std::uint16_t vendorId_;
    std::uint16_t productId_;
};

bool ParseUsbId(const std::string& text, std::pair<std::uint16_t, std::uint16_t>& id) {
    unsigned vendorId = 0;
    unsigned productId = 0;
    char extra = 0;
    if (text.size() != 9 ||
        std::sscanf(text.c_str(), "%4x:%4x%c", &vendorId, &productId, &extra) != 2) {
        return false;
    }
    id = {static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId)};
    return true;
}

bool ParseCode(const std::string& text, std::uint8_t& code) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    code = static_cast<std::uint8_t>(value);
    return end != text.c_str() && *end == '\0' && value <= 0xFF;
}

bool ParseVersion(const std::string& text, parvo::sim::Quad& version) {
    unsigned parts[4] = {};
    char extra = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                    &extra) != 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 0xFF) {
            return false;
        }
        version[i] = static_cast<std::uint8_t>(parts[i]);
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    static const std::map<std::string, parvo::sim::StickCode> codes = {
        {"application", parvo::sim::StickCode::Application},
        {"ota", parvo::sim::StickCode::Ota},
        {"protect", parvo::sim::StickCode::Protect},
        {"mask0210", parvo::sim::StickCode::Mask0210},
        {"mask0110", parvo::sim::StickCode::Mask0110},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        std::uint8_t code = 0;
        if (arg == "--code" && codes.count(value)) {
            options.code = codes.at(value);
        } else if (arg == "--udc") {
            options.udc = value;
        } else if (arg == "--ef64") {
            parvo::sim::Quad version{};
            if (!ParseVersion(value, version)) {
                return false;
            }
            options.ef64Version = version;
        } else if (arg == "--ef32" && value == "protect") {
            options.ef32.kind = Ef32Content::Protect;
        } else if (arg == "--ef32" && value == "erased") {
            options.ef32.kind = Ef32Content::Erased;
        } else if (arg == "--ef32") {
            options.ef32.kind = Ef32Content::Ota;
            if (!ParseVersion(value, options.ef32.version)) {
                return false;
            }
        } else if (arg == "--pull-on" && ParseCode(value, code)) {
            options.faults.pullOn = code;
        } else if (arg == "--pull-for") {
            options.pullSeconds = std::atoi(value.c_str());
        } else if (arg == "--check-condition-on" && ParseCode(value, code)) {
            options.faults.checkConditionOn = code;
        } else if (arg == "--serial" && !value.empty()) {
            options.serial = value;
        } else if (arg == "--image") {
            options.image = value;
        } else if (arg == "--disk-mib") {
            options.diskMib = std::atoi(value.c_str());
            if (options.diskMib < 1 || options.diskMib > 64) {
                return false;
            }
        } else if (arg == "--usb-id") {
            std::pair<std::uint16_t, std::uint16_t> id;
            if (!ParseUsbId(value, id)) {
                return false;
            }
            options.usbId = id;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: %s [--code application|ota|protect|mask0210|mask0110] [--udc NAME]\n"
            "       [--ef64 VERSION] [--ef32 VERSION|protect|erased] [--pull-on CODE]\n"
            "       [--pull-for SECONDS] [--check-condition-on CODE] [--usb-id VVVV:PPPP]\n"
            "       [--image FILE] [--disk-mib N] [--serial SERIAL]\n",
            argv[0]);
        return 2;
    }

    // SIGTERM and SIGINT go to a thread of their own, blocked in every other (set before
    // any thread starts). Had the serving thread taken one just before blocking in a read
    // of the next command, the stop would be lost and the stick would wait for a command
    // that never comes; the stopper instead kicks it with SIGUSR2 until it has left Serve.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction action {};
    action.sa_handler = OnKick;  // no SA_RESTART: a blocked transfer must return
    sigaction(SIGUSR2, &action, nullptr);
    const pthread_t serving = pthread_self();
    std::atomic<bool> served{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopRequested = true;
        while (!served) {
            pthread_kill(serving, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Ends the stopper whether or not a stop was asked for.
    const auto endStopper = [&] {
        served = true;
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    };

    parvo::sim::SimulatedStick stick(options.code, 0x0A81, options.serial);
    if (options.ef64Version) {
        parvo::sim::HeaderSpec described;
        described.version = *options.ef64Version;
        stick.SetEf64Firmware(described);
    }
    switch (options.ef32.kind) {
        case Ef32Content::Ota: {
            parvo::sim::HeaderSpec described;
            described.version = options.ef32.version;
            described.tag = {7, 8, 9, 10};  // what marks OTA code in EF32_0
            stick.SetEf32Firmware(described);
            break;
        }
        case Ef32Content::Protect:
            stick.SetEf32ProtectCode();
            break;
        case Ef32Content::Erased:
            stick.EraseEf32();
            break;
        case Ef32Content::Untouched:
            break;
    }
    parvo::gadget::SimulatedStickFirmware firmware(stick);
    parvo::gadget::FaultInjection faulty(firmware, options.faults);
    std::optional<ForeignIdentity> foreign;
    parvo::gadget::StickFirmware* played = &faulty;
    if (options.usbId) {
        played = &foreign.emplace(faulty, options.usbId->first, options.usbId->second);
    }
    parvo::gadget::StickRunner runner(*played, static_cast<std::uint32_t>(options.diskMib) * 2048,
                                      options.udc, std::chrono::seconds(options.pullSeconds),
                                      GadgetName(options.udc));
    std::string error;
    if ((!options.image.empty() && !runner.LoadMedium(options.image, error)) ||
        !runner.Start(error)) {
        std::fprintf(stderr, "parvo-usb-stick: %s\n", error.c_str());
        endStopper();
        runner.Stop();
        return 1;
    }
    const int status = runner.Serve(stopRequested);
    endStopper();
    runner.Stop();
    return status;
}

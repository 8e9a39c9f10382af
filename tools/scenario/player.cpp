/*
 * Turns a parsed scenario into calls on a World. Run walks the directives in order, and PlayOne
 * echoes each one as a step and then dispatches on its verb. AddStick and AddFile build the stick
 * and the firmware files from the directive's values or from fixed defaults. The box loop handed
 * to the world in the constructor moves the same cursor next_ as Run, so a directive played from
 * inside it is not played again afterwards. Every lookup here (words[0], values.at, Quad, the word
 * tables) relies on ParseScenario having checked the directive already, so no malformed input is
 * handled here.
 */
#include "player.h"

#include <map>

#include "app/orlimb_isp_dlg.h"

namespace parvo::scenario {

namespace {

// Parses base 16. The parser lets only one to four hex digits through, so the result always fits
// in 16 bits; for example, "0A81" gives 0x0A81.
std::uint16_t Hex4(const std::string& text) {
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// Returns the directive's key= value, or `otherwise` when the key was not written. A key written
// with an empty value returns the empty string, not the default.
std::string Value(const Directive& d, const std::string& key, const std::string& otherwise) {
    const auto it = d.values.find(key);
    return it == d.values.end() ? otherwise : it->second;
}

// Dereferences without a check, because every text reaching here is either a value the parser
// validated with ParseQuad or one of the literal defaults below.
sim::Quad Quad(const std::string& text) {
    return *ParseQuad(text);
}

class Player {
  public:
    Player(const Scenario& scenario, World& world) : scenario_(scenario), world_(world) {
        // Whenever the world runs this loop, it keeps playing the following directives until a
        // dismiss is pending, the window is closed or the scenario ends. It advances the same
        // next_ as Run, so Run resumes after the last directive played here.
        world_.SetBoxLoop([this] {
            while (next_ < scenario_.directives.size() && !world_.DismissPending() &&
                   !world_.Closed()) {
                PlayOne(scenario_.directives[next_++]);
            }
        });
    }

    // Stops early once the world is closed, leaving later directives unplayed, and summarises in
    // either case.
    void Run() {
        while (next_ < scenario_.directives.size() && !world_.Closed()) {
            PlayOne(scenario_.directives[next_++]);
        }
        world_.Summarise();
    }

  private:
    void PlayOne(const Directive& d) {
        // Echoes the directive before acting on it, so any output it causes follows its step line
        // in the transcript.
        world_.Step(d.line, d.text);
        // Any directive that names a port=, whether stick or disk, also shows the ports.
        if (d.values.count("port") != 0) {
            world_.ShowPorts();
        }
        const std::string& verb = d.verb;
        sim::SimulatedPlatform& platform = world_.platform();
        if (verb == "stick") {
            AddStick(d);
        } else if (verb == "disk") {
            if (d.words[0] == "usb") {
                platform.AddUsbDisk(Hex4(d.values.at("vid")), Hex4(d.values.at("pid")),
                                    Value(d, "serial", "0123456789AB"), Value(d, "port", ""));
            } else {
                platform.AddOtherDisk();
            }
            // disks_ counts every disk and stick added, and disk-query passes it as the position
            // of its failure; for example, after "stick" and "disk other" it is 2.
            ++disks_;
        } else if (verb == "enumeration") {
            platform.SetEnumerationFails(true);
        } else if (verb == "disk-query") {
            const std::string& which = d.values.at("fails");
            // Only hardware-id, parent and device-id pass the parser, so the last branch stands
            // for device-id.
            platform.FailQueryAt(disks_, which == "hardware-id" ? DiskQueryFailure::HardwareId
                                         : which == "parent"    ? DiskQueryFailure::Parent
                                                                : DiskQueryFailure::DeviceId);
        } else if (verb == "file") {
            AddFile(d);
        } else if (verb == "start") {
            world_.Start();
        } else if (verb == "browse") {
            const std::string& name = d.words[0];
            // The word cancel passes no name (nullptr) instead of a file name, so a file called
            // cancel cannot be chosen this way.
            world_.Browse(name == "cancel" ? nullptr : &name);
        } else if (verb == "update") {
            world_.PressUpdate();
        } else if (verb == "test") {
            world_.PressTest();
        } else if (verb == "dismiss") {
            world_.Dismiss();
        } else if (verb == "about") {
            world_.SysCommand(kSysCommandAbout);
        } else if (verb == "help") {
            world_.SysCommand(kSysCommandHelp);
        } else if (verb == "close") {
            world_.Close();
        } else if (verb == "tick") {
            // No word means one tick. The parser bounds N to 1..100000, so stoi cannot overflow,
            // and the loop stops as soon as the world reports itself closed.
            const int count = d.words.empty() ? 1 : std::stoi(d.words[0]);
            for (int i = 0; i < count && !world_.Closed(); ++i) {
                world_.Tick();
            }
        } else if (verb == "unplug" || verb == "plug" || verb == "restart") {
            // All three verbs need a stick; without one the directive is only noted. The only word
            // these verbs accept is silent, so words.empty() is true exactly when silent was not
            // written.
            if (!platform.HasStick()) {
                world_.Note("there is no stick to " + verb);
            } else if (verb == "unplug") {
                world_.Unplug(d.words.empty());
            } else if (verb == "plug") {
                world_.Plug(d.words.empty());
            } else {
                world_.Restart(d.words.empty());
            }
        } else if (verb == "device") {
            // Any word other than arrival means removal, the only other word the parser allows.
            world_.OtherDeviceChange(d.words[0] == "arrival" ? kDeviceArrival
                                                             : kDeviceRemoveComplete);
        } else if (verb == "notify") {
            platform.SetRestartNotifications(d.words[0] == "on");
        } else if (verb == "restarts") {
            platform.SetRestartsReturnAtOnce(d.words[0] == "at-once");
        } else if (verb == "desktop") {
            platform.SetDesktopAutomount(Value(d, "automount", ""));
            world_.ShowVolumeEvents();
        } else if (verb == "volume") {
            platform.SetVolumeInUse(d.words[0] == "in-use");
        } else if (verb == "fault") {
            // at() would throw on an unknown kind, which the parser rules out; at= defaults to 1.
            platform.InjectFault(d.words[0], FaultKindWords().at(d.words[1]),
                                 std::stoi(Value(d, "at", "1")));
        }
    }

    void AddStick(const Directive& d) {
        sim::SimulatedPlatform& platform = world_.platform();
        // A second stick is refused with a note and is not counted in disks_.
        if (platform.HasStick()) {
            world_.Note("the machine has a stick already: this one is not added");
            return;
        }
        if (const auto port = d.values.find("port"); port != d.values.end()) {
            platform.SetStickPort(port->second);
        }
        // Defaults are the application code, vendor id 0A81 and a fixed serial.
        sim::SimulatedStick& stick =
            platform.AddStick(StickCodeWords().at(Value(d, "code", "application")),
                              Hex4(Value(d, "vid", "0A81")), Value(d, "serial", "PARVO0000001"));
        ++disks_;
        stick.SetEf64Firmware({Quad(Value(d, "ef64", "100.1.0.0")),
                               Quad(Value(d, "ef64-tag", "1.0.0.0")), "PARVO APP"});
        // ef32 takes either a version or one of the words erased and protect, while ef64 takes
        // only a version.
        const std::string ef32 = Value(d, "ef32", "100.1.0.0");
        if (ef32 == "erased") {
            stick.EraseEf32();
        } else if (ef32 == "protect") {
            stick.SetEf32ProtectCode();
        } else {
            stick.SetEf32Firmware(
                {Quad(ef32), Quad(Value(d, "ef32-tag", "7.8.9.10")), "PARVO OTA"});
        }
        // The only word stick accepts is held, so one word means the stick is held elsewhere.
        if (d.words.size() == 1) {
            platform.SetStickHeldElsewhere(true);
        }
    }

    void AddFile(const Directive& d) {
        const std::string& name = d.words[0];
        const std::string bad = Value(d, "bad", "");
        sim::HeaderSpec described{Quad(Value(d, "version", "100.2.0.0")),
                                  Quad(Value(d, "tag", "1.0.0.0")), Value(d, "name", "PARVO APP")};
        ScenarioFile file;
        // fifo and directory give a file that cannot be opened and has no bytes.
        if (bad == "fifo" || bad == "directory") {
            file.openable = false;
        } else if (bad == "short" || bad == "long" || bad == "corrupt-body") {
            file.bytes = sim::MakeBinx(described, bad == "short"  ? sim::BinxDefect::Short
                                                  : bad == "long" ? sim::BinxDefect::Long
                                                                  : sim::BinxDefect::CorruptBody);
        } else {
            if (bad == "major99" || bad == "major101") {
                described.version[0] = bad == "major99" ? 99 : 101;
            }
            file.bytes = sim::MakeBinx(described);
        }
        world_.AddFile(name, std::move(file));
    }

    // scenario_ and world_ are references, so both must outlive the Player. next_ is the index of
    // the next directive to play and is shared by Run and the box loop.
    const Scenario& scenario_;
    World& world_;
    std::size_t next_ = 0;
    std::size_t disks_ = 0;
};

}  // namespace

// The temporary Player lives only until Run returns, and the box loop given to the world refers to
// it.
void Play(const Scenario& scenario, World& world) {
    Player(scenario, world).Run();
}

}  // namespace parvo::scenario

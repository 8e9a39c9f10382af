// parvo-kernel-figures: the tool's figures on a real kernel, beside what a user would
// otherwise run. Run as root in the real-kernel guest with the many disks plugged in: a
// child keeps root to plug the stick in and out, and the measures run as the ordinary user.
//
//   parvo-kernel-figures --calibrate
//   parvo-kernel-figures --firmware FILE [--stick PROGRAM] [--stick-log FILE]
//       [--stick-options "ARGS"] [--user NAME] [--controller NAME] [--sg-raw PROGRAM]
//       [--sgio-clock LIBRARY] [--runs N] [--tick-ms N]
//
// --calibrate only times the operations the figures are made of (sysfs reads, readlink, a
// loop of arithmetic), as the guest also does first, so that the host's speed can be set
// beside the guest's.
// The preload library that times sg_raw's SG_IO call is looked for beside the program
// unless --sgio-clock names it.
// Prints one "FIGURE name value" line per figure (medians of --runs runs), then a line per
// measure comparing it with its target. Exit status 0 when every figure was measured, 1
// when a measure failed, 2 on bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "calibration.h"
#include "kernel_uevents.h"
#include "measures.h"
#include "stick_conductor.h"

namespace {

using namespace parvo::figures;

struct Options {
    Setup setup;
    std::string stick = "/usr/bin/parvo-usb-stick";
    std::string stickLog = "/tmp/stick.log";
    std::string user = "tech";
    std::string controller = "dummy_hcd.0";
};

// The preload library is installed beside the program.
std::string BesideThisProgram(const char* name) {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
    return path.substr(0, path.rfind('/') + 1) + name;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    std::string stickOptions = "--code application --ef64 100.1.0.0 --ef32 100.1.0.0";
    options.setup.sgRaw = "/usr/bin/sg_raw";
    options.setup.sgioClock = BesideThisProgram("libparvo_sgio_clock.so");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--firmware") {
            options.setup.firmware = value;
        } else if (arg == "--stick") {
            options.stick = value;
        } else if (arg == "--stick-log") {
            options.stickLog = value;
        } else if (arg == "--stick-options") {
            stickOptions = value;
        } else if (arg == "--user") {
            options.user = value;
        } else if (arg == "--controller") {
            options.controller = value;
        } else if (arg == "--sg-raw") {
            options.setup.sgRaw = value;
        } else if (arg == "--sgio-clock") {
            options.setup.sgioClock = value;
        } else if (arg == "--runs") {
            options.setup.runs = std::atoi(value.c_str());
        } else if (arg == "--tick-ms") {
            options.setup.tickMs = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    std::istringstream words(stickOptions);
    for (std::string word; words >> word;) {
        options.setup.stickAtPowerOn.push_back(word);
    }
    return argc % 2 == 1 && !options.setup.firmware.empty() && options.setup.runs >= 1 &&
           options.setup.tickMs > 0;
}

void Figure(const char* name, double value, const char* unit) {
    std::printf("FIGURE %s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// A measured figure: the median of its runs, with their number and spread.
void Figure(const char* name, const Samples& runs, const char* unit) {
    std::printf("FIGURE %s %.3f %s (runs %zu, min %.3f, max %.3f)\n", name, runs.Median(), unit,
                runs.size(), runs.Min(), runs.Max());
    std::fflush(stdout);
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

int Failed(const char* measure, const std::string& error) {
    std::printf("FIGURES FAILED: %s: %s\n", measure, error.c_str());
    return 1;
}

// The operations the figures are made of, timed on this machine, one line each.
bool PrintCalibration(int runs) {
    Calibration calibration;
    if (!Calibrate(runs, calibration)) {
        return false;
    }
    std::printf("CALIBRATION sysfs_read %.3f us\n", calibration.sysfsReadMicroseconds);
    std::printf("CALIBRATION readlink %.3f us\n", calibration.readlinkMicroseconds);
    std::printf("CALIBRATION compute %.3f ms\n", calibration.computeMilliseconds);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--calibrate") {
        return PrintCalibration(21) ? 0 : 1;
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --firmware FILE [--stick PROGRAM] [--stick-log FILE] "
                     "[--stick-options \"ARGS\"] [--user NAME] [--controller NAME] "
                     "[--sg-raw PROGRAM] [--sgio-clock LIBRARY] [--runs N] [--tick-ms N]\n",
                     argv[0]);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "%s: run as root: the stick is plugged in by a child that "
                     "keeps root, the tool measured as --user\n",
                     argv[0]);
        return 2;
    }
    // Before any thread: the child is a copy of this process.
    StickConductor stick(options.stick, options.stickLog);
    std::string error;
    if (!stick.IsRunning() || !BecomeUser(options.user.c_str(), error)) {
        return Failed("start", error.empty() ? "no conductor for the stick" : error);
    }
    const Setup& setup = options.setup;
    if (!PrintCalibration(setup.runs)) {
        return Failed("calibration", "no block disk in /sys/block");
    }
    const KernelUevents uevents("/" + options.controller + "/");

    DetectionFigure detection;
    if (!MeasureDetection(stick, setup, detection, error)) {
        return Failed("detection", error);
    }
    std::printf(
        "FIGURES: %zu block disks, %zu of them on usb-storage (the stick among them); "
        "medians of %d runs\n",
        detection.disks, detection.usbDisks, setup.runs);
    Figure("disks", static_cast<double>(detection.disks), "disks");
    Figure("usb_disks", static_cast<double>(detection.usbDisks), "disks");
    Figure("detection", detection.ours, "ms");
    Figure("bare_enumeration", detection.bare, "ms");
    Figure("enumeration_cold", detection.coldEnumeration, "ms");
    const double detectionRatio = detection.ours.Median() / detection.bare.Median();
    Figure("detection_ratio", detectionRatio, "x");

    HotPlugFigure hotPlug;
    if (!MeasureHotPlug(stick, uevents, setup, hotPlug, error)) {
        return Failed("hot-plug", error);
    }
    Figure("hotplug_udevd", hotPlug.udevd, "ms");
    Figure("hotplug_tool", hotPlug.tool, "ms");
    Figure("hotplug_from_usb_device", hotPlug.fromUsbDevice, "ms");

    DataPathFigure dataPath;
    if (!MeasureDataPath(stick, setup, dataPath, error)) {
        return Failed("data path", error);
    }
    const auto mibPerSecond = [](double ms) { return 64.0 / 1024.0 / (ms / 1000.0); };
    const double throughputRatio = dataPath.sgRaw.Median() / dataPath.ours.Median();
    Figure("data_phase_tool", dataPath.ours, "ms");
    Figure("data_phase_sg_raw", dataPath.sgRaw, "ms");
    Figure("sg_raw_process", dataPath.sgRawProcess, "ms");
    Figure("throughput_ratio", throughputRatio, "x");

    RoadFigure road;
    if (!MeasureRoad(stick, setup, road, error)) {
        return Failed("road", error);
    }
    Figure("road_whole", road.whole, "ms");
    Figure("road_timer", road.timer, "ms");
    Figure("road_restart", road.restart, "ms");
    Figure("road_answering", road.answering, "ms");
    Figure("road_tool", road.tool, "ms");
    Figure("road_blocked", road.blocked, "ms");
    Figure("road_tool_share", road.toolPercent, "%");
    Figure("road_enumerations", road.enumerations, "calls");
    Figure("road_enumerating", road.enumerating, "ms");
    Figure("road_opening", road.opening, "ms");
    Figure("road_closing", road.closing, "ms");

    OpenProfile open;
    if (!ProfileOpen(stick, setup, open, error)) {
        return Failed("open profile", error);
    }
    const std::pair<const char*, const Samples*> steps[] = {{"query_open", &open.queryOpen},
                                                            {"claim_open", &open.claimOpen},
                                                            {"close", &open.close},
                                                            {"find_disk", &open.findDisk},
                                                            {"generic_node", &open.genericNode},
                                                            {"volumes", &open.volumes},
                                                            {"mount_table", &open.mountTable},
                                                            {"open_block", &open.openBlock},
                                                            {"diskseq_ioctl", &open.diskSeqIoctl},
                                                            {"open_generic", &open.openGeneric},
                                                            {"reread", &open.reread},
                                                            {"close_generic", &open.closeGeneric},
                                                            {"close_block", &open.closeBlock}};
    for (const auto& [name, samples] : steps) {
        std::printf("PROFILE open %s %.3f ms (min %.3f, max %.3f)\n", name, samples->Median(),
                    samples->Min(), samples->Max());
    }

    std::printf(
        "TARGET detection: USBFound %.2f ms against the bare libudev enumeration's "
        "%.2f ms, %.2fx; a first listing %.2f ms (under 5 ms, within 1.5x): %s\n",
        detection.ours.Median(), detection.bare.Median(), detectionRatio,
        detection.coldEnumeration.Median(),
        Verdict(detection.ours.Median() < 5.0 && detectionRatio <= 1.5));
    std::printf(
        "TARGET hot-plug: udevd %.1f ms from the kernel's event, then the tool %.2f ms "
        "to the end of its detection (under 20 ms beyond udevd): %s\n",
        hotPlug.udevd.Median(), hotPlug.tool.Median(), Verdict(hotPlug.tool.Median() < 20.0));
    std::printf(
        "TARGET data path: 64 KiB out, the tool %.2f ms (%.2f MiB/s), sg_raw %.2f ms "
        "(%.2f MiB/s), %.3f of sg_raw's throughput (at least 0.95): %s\n",
        dataPath.ours.Median(), mibPerSecond(dataPath.ours.Median()), dataPath.sgRaw.Median(),
        mibPerSecond(dataPath.sgRaw.Median()), throughputRatio, Verdict(throughputRatio >= 0.95));
    std::printf(
        "TARGET road: press to PASS %.0f ms: timer %.0f ms, stick's restart %.0f ms, "
        "stick's answers %.0f ms, blocked in the kernel or preempted %.0f ms (closing the "
        "stick %.1f ms), the tool's own work (CPU) %.1f ms = %.2f %% (under 2 %%): %s\n",
        road.whole.Median(), road.timer.Median(), road.restart.Median(), road.answering.Median(),
        road.blocked.Median(), road.closing.Median(), road.tool.Median(), road.toolPercent.Median(),
        Verdict(road.toolPercent.Median() < 2.0));
    return 0;
}

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kernel_uevents.h"
#include "samples.h"
#include "stick_conductor.h"
#include "tool_under_test.h"

namespace parvo::figures {

struct Setup {
    std::string firmware;                     // the file the tool chooses
    std::vector<std::string> stickAtPowerOn;  // the stick program's arguments
    std::string sgRaw;                        // sg3-utils' sg_raw
    std::string sgioClock;                    // the preload library that times sg_raw's SG_IO
    int runs = 21;
    int tickMs = 1000;  // the window's supervision timer
};

// USBFound over every disk, against the bare enumeration of the same disks.
struct DetectionFigure {
    Samples ours;
    Samples bare;
    Samples coldEnumeration;  // a new enumerator's first listing, which reads every disk
    std::size_t disks = 0;     // block disks the enumeration lists
    std::size_t usbDisks = 0;  // of them on usb-storage, the stick included
};

// From the kernel's announcement of the stick's disk to the end of the tool's detection:
// udevd's share (to the event the tool acts on) and the tool's own.
struct HotPlugFigure {
    Samples udevd;
    Samples tool;
    Samples fromUsbDevice;  // from the kernel's announcement of the USB device
};

// One 64 KiB vendor data phase: the tool's transport against sg_raw's SG_IO call.
struct DataPathFigure {
    Samples ours;
    Samples sgRaw;
    Samples sgRawProcess;  // sg_raw's whole run, for scale
};

// The road from the press of Update F/W to PASS, whole and in its parts.
struct RoadFigure {
    Samples whole;
    Samples timer;      // waiting for the supervision timer's ticks and countdown
    Samples restart;    // waiting for the stick to come back after ISP_CMD_EXECUTE
    Samples answering;  // waiting for the stick's answers to the commands
    Samples tool;       // the tool's own work: its thread's CPU time
    Samples blocked;    // the rest: blocked in the kernel outside the waits, or preempted
    Samples toolPercent;
    // Where the tool's own work goes: enumerating the disks (each detection), and opening
    // and closing the stick.
    Samples enumerations;
    Samples enumerating;
    Samples opening;
    Samples closing;  // of opening, the time in closing it: blocked time, not CPU
};

// Where an open of the stick goes, step by step, as the adapter takes them: a profile
// for the road's opening time.
struct OpenProfile {
    Samples queryOpen;
    Samples claimOpen;
    Samples close;
    Samples findDisk;      // the disk by its sequence number
    Samples genericNode;   // its scsi_generic node
    Samples volumes;       // its partitions, which a claim unmounts
    Samples mountTable;    // the mount table a claim reads
    Samples openBlock;     // open(2) of the block node, O_EXCL
    Samples diskSeqIoctl;  // BLKGETDISKSEQ on it
    Samples openGeneric;   // open(2) of the sg node, O_EXCL
    Samples reread;        // the disk read again, with its sg node
    Samples closeGeneric;
    Samples closeBlock;
};

// Each measure plugs the stick in as it needs it and leaves it plugged in; false, with
// `error` set, when a run went wrong.
bool MeasureDetection(StickConductor& stick, const Setup& setup, DetectionFigure& figure,
                      std::string& error);
bool MeasureHotPlug(StickConductor& stick, const KernelUevents& uevents, const Setup& setup,
                    HotPlugFigure& figure, std::string& error);
bool MeasureDataPath(StickConductor& stick, const Setup& setup, DataPathFigure& figure,
                     std::string& error);
bool MeasureRoad(StickConductor& stick, const Setup& setup, RoadFigure& figure, std::string& error);
bool ProfileOpen(StickConductor& stick, const Setup& setup, OpenProfile& profile,
                 std::string& error);

// Shared by the measures: a fresh stick at power-on (the one plugged in before pulled out
// first), found by `tool` through its arrival event; and the stick pulled out, with `tool`
// having seen it go.
bool PlugAndFind(StickConductor& stick, const Setup& setup, ToolUnderTest& tool,
                 std::string& error);
bool UnplugAndLose(StickConductor& stick, ToolUnderTest& tool, std::string& error);

}  // namespace parvo::figures

#pragma once

#include <libudev.h>

#include <cstddef>

namespace parvo::figures {

// The least any program does to find a disk through libudev: the enumeration of every
// block disk, names only. The floor under the tool's detection.
std::size_t EnumerateDisksBare(udev* context);

}  // namespace parvo::figures

#pragma once

#include <scsi/sg.h>

#include "ports/device_io.h"

namespace parvo::linux_platform {

// What one SG_IO request came to, from the header as the ioctl left it, the ioctl's result
// and its errno: the port's categories in their order (the call failed; the host, then the
// driver, reported a transport error; the stick answered a status other than GOOD, with
// the codes of the sense the kernel copied into `sbp`; a GOOD answer whose data phase came
// back short; GOOD). A code comes with its words, as the support desk reads them in the
// diagnostics: "errno 19 (No such device)", "host status 0x07 (DID_ERROR)", "driver status
// 0x08 (DRIVER_SENSE)"; ENODEV and ENXIO say the stick is gone. Reads nothing but the header
// and its sense buffer.
TransportOutcome OutcomeOfSgIo(const sg_io_hdr_t& header, int ioctlResult, int error);

}  // namespace parvo::linux_platform

#pragma once

namespace parvo {

// Device-change codes: what a platform passes as the event type of
// COrlimbISPDlg::OnDeviceChange when a disk comes or goes. The values are the system's
// own, so a front end may forward its native notification unchanged; every other code
// is handed on unhandled.
inline constexpr unsigned kDeviceArrival = 0x8000;
inline constexpr unsigned kDeviceRemoveComplete = 0x8004;

}  // namespace parvo

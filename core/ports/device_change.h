#pragma once

namespace parvo {

// Device-change codes: what a platform passes as the event type of
// COrlimbISPDlg::OnDeviceChange when a disk comes or goes. The values are those of
// Windows' WM_DEVICECHANGE (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE), so a Windows
// front end forwards its notification unchanged; on Linux the front end makes them from
// udev's "add" and "remove" of a block disk. Every other code is handed on unhandled. They
// reach the dialog on the GUI thread, like every other event.
inline constexpr unsigned kDeviceArrival = 0x8000;
inline constexpr unsigned kDeviceRemoveComplete = 0x8004;

}  // namespace parvo

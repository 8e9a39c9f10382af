#pragma once

#include <cstddef>

namespace parvo {

class COrlimbISPDlg;

// Resource ids of the images built into the tool, in the order they are loaded.
inline constexpr int IMAGE_INFO_PAGE = 134;  // 256 bytes, plain; loaded, never sent
inline constexpr int IMAGE_EF64_INFO = 138;  // 768 bytes, enciphered
inline constexpr int IMAGE_OTA = 156;        // 66048 bytes, enciphered, laid out like a BINX
inline constexpr int IMAGE_EF32_INFO = 161;  // 768 bytes, enciphered

inline constexpr std::size_t kInfoPageImageSize = 256;
inline constexpr std::size_t kInfoImageSize = 768;
inline constexpr std::size_t kInfoImageSentOffset = 512;  // bytes 512 to 639 are sent

// Loads the four images into their views. A missing image shows "findresource" and
// stops the loading (false); one that cannot be loaded shows "loadresource" and leaves
// its view empty.
bool LoadEmbeddedImages(COrlimbISPDlg& dlg);

}  // namespace parvo

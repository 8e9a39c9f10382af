/*
 * Fills the state's four image views from the resource port, in table order. A missing resource
 * shows "findresource" and returns false at once, leaving later views as they were. A resource
 * that cannot be loaded shows "loadresource", gets an empty view, and loading continues.
 */
#include "firmware/embedded_images.h"

#include "app/orlimb_isp_dlg.h"

namespace parvo {

bool LoadEmbeddedImages(COrlimbISPDlg& dlg) {
    UpdaterState& state = dlg.state;
    const struct {
        int id;
        ByteView* view;
    } images[] = {
        {IMAGE_INFO_PAGE, &state.infoPageImage},
        {IMAGE_EF64_INFO, &state.ef64InfoImage},
        {IMAGE_OTA, &state.otaImage},
        {IMAGE_EF32_INFO, &state.ef32InfoImage},
    };
    for (const auto& image : images) {
        const ResourceResult result = dlg.ports().resources.LoadResource(image.id);
        // Views set by earlier entries are kept.
        if (result.lookup == ResourceLookup::NotFound) {
            dlg.ShowMessageBox("findresource");
            return false;
        }
        if (result.lookup == ResourceLookup::NotLoadable) {
            dlg.ShowMessageBox("loadresource");
            *image.view = ByteView();
            continue;
        }
        *image.view = result.bytes;
    }
    return true;
}

}  // namespace parvo

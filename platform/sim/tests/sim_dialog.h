#pragma once

// The core's main dialog over the simulated platform and the embedded images, with the
// test controls and files of the core's own tests.

#include <string>
#include <vector>

#include "embedded_resource_store.h"
#include "fake_platform.h"
#include "parvo_images.h"
#include "simulated_platform.h"

namespace parvo::sim::test {

struct SimDialog {
    SimulatedPlatform platform;
    EmbeddedResourceStore resources{parvo_images_table()};
    parvo::test::FakeFiles files;
    parvo::test::FakeControls controls;
    parvo::test::RecordingDiagnostics diagnostics;
    COrlimbISPDlg dlg{Ports{platform, platform, resources, files, controls, diagnostics}};

    std::vector<std::string> LogLines() const { return parvo::test::SplitLogLines(dlg.LogText()); }
};

}  // namespace parvo::sim::test

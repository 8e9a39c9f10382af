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
    COrlimbISPDlg dlg{Ports{platform, platform, resources, files, controls}};

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string& text = dlg.LogText();
        std::size_t start = 0;
        for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
            lines.push_back(text.substr(start, at - start));
        }
        return lines;
    }
};

}  // namespace parvo::sim::test

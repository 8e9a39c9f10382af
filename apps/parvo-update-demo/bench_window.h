#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "simulated_platform.h"

class QComboBox;
class QLabel;
class QListWidget;
class QSpinBox;

namespace parvo::qt::demo {

// The bench beside the update window: the simulated stick's cable, the code it runs,
// its firmware version, and faults for the next sending of a chosen command, listed
// while they wait and clearable.
class BenchWindow : public QWidget {
  public:
    // `arrival` tells the update window of a stick swapped in, which the simulated
    // machine does not queue itself.
    BenchWindow(sim::SimulatedPlatform& platform, std::function<void()> arrival,
                QWidget* parent = nullptr);

    // A fresh stick running `code`, holding firmware of `minor` version and the OTA
    // code, as the bench puts one in.
    static void PrepareStick(sim::SimulatedStick& stick, int minor);

  private:
    void Refresh();
    void SwapStick();
    void InjectFault();
    void ClearFault();

    sim::SimulatedPlatform& platform_;
    std::function<void()> arrival_;
    QLabel* state_ = nullptr;
    QComboBox* code_ = nullptr;
    QSpinBox* minor_ = nullptr;
    QComboBox* command_ = nullptr;
    QComboBox* kind_ = nullptr;
    QListWidget* faults_ = nullptr;
    std::vector<std::size_t> faultIndexes_;  // the platform's index of each listed fault
};

}  // namespace parvo::qt::demo

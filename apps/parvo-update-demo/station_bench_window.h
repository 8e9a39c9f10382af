#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "station_bench_actions.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace parvo::qt::demo {

// The bench beside the station's window: a line per port with its stick's cable, a pull in
// the middle of its programming, a fault for the next sending of a chosen command and a
// fresh stick in its place; and each hub's reset, which drops its sticks for a second.
class StationBenchWindow : public QWidget {
  public:
    StationBenchWindow(sim::SimulatedStation& sticks, StationBench& bench,
                       QWidget* parent = nullptr);

  private:
    struct Line {
        std::string port;
        QLabel* state = nullptr;
        QLabel* faults = nullptr;
        QPushButton* plug = nullptr;
        QPushButton* pull = nullptr;
        QPushButton* pullWhileProgramming = nullptr;
        QPushButton* clear = nullptr;
    };

    void Refresh();
    void ResetHub(const std::string& hub, QPushButton* button);

    sim::SimulatedStation& sticks_;
    StationBench& bench_;
    QComboBox* command_ = nullptr;
    QComboBox* kind_ = nullptr;
    QSpinBox* minor_ = nullptr;
    std::vector<Line> lines_;
};

}  // namespace parvo::qt::demo

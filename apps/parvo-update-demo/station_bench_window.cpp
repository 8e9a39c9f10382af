/*
 * Builds a top-level bench window with one row per station port and one reset button per distinct
 * hub. The shared choices at the top (fault command, fault kind, a fresh stick's minor version)
 * are read only when a row's button is clicked. Each row's buttons call the StationBench acts for
 * that port, while hub resets go straight to SimulatedStation's DropHub and RestoreHub. Refresh
 * redraws every row from StationBench::State, after each act and every 250 ms, because sticks
 * restart and vanish by themselves during their updates.
 */
#include "station_bench_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

namespace parvo::qt::demo {

namespace {

// How long a reset hub stays down before RestoreHub brings its sticks back.
constexpr int kHubDownMs = 1000;
// The gap between pulling the old stick and putting the fresh one in, so the station sees the port
// empty between them.
constexpr int kSwapMs = 1000;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The hub a port hangs from: "1-1.3" from "1-1"; none for a root port.
std::string HubOf(const std::string& port) {
    // For a deeper port the last segment alone goes: "1-1.2.4" gives "1-1.2".
    const std::size_t dot = port.rfind('.');
    return dot == std::string::npos ? std::string() : port.substr(0, dot);
}

}  // namespace

StationBenchWindow::StationBenchWindow(sim::SimulatedStation& sticks, StationBench& bench,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window), sticks_(sticks), bench_(bench) {
    setObjectName(QStringLiteral("stationBenchWindow"));
    setWindowTitle(QStringLiteral("Simulated station bench"));

    auto* choices = new QGroupBox(QStringLiteral("For every port"), this);
    command_ = new QComboBox(choices);
    command_->setObjectName(QStringLiteral("faultCommand"));
    for (const char* command : sim::kCommandNames) {
        command_->addItem(QString::fromLatin1(command));
    }
    command_->setCurrentText(QStringLiteral("CHECKSUM_EF64_MAIN"));
    kind_ = new QComboBox(choices);
    kind_->setObjectName(QStringLiteral("faultKind"));
    // The items follow kBenchFaultKinds in order, because the inject button maps the combo's
    // current index straight back into that array.
    for (const sim::FaultKind kind : kBenchFaultKinds) {
        kind_->addItem(QString::fromLatin1(FaultKindText(kind)));
    }
    minor_ = new QSpinBox(choices);
    minor_->setObjectName(QStringLiteral("freshMinor"));
    minor_->setRange(0, 9);
    minor_->setValue(1);
    minor_->setPrefix(QStringLiteral("100."));
    minor_->setSuffix(QStringLiteral(".0.0"));
    auto* choiceRow = new QHBoxLayout(choices);
    choiceRow->addWidget(new QLabel(QStringLiteral("Fault on command:"), choices));
    choiceRow->addWidget(command_);
    choiceRow->addWidget(new QLabel(QStringLiteral("Fault:"), choices));
    choiceRow->addWidget(kind_);
    choiceRow->addSpacing(fontMetrics().averageCharWidth() * 2);
    choiceRow->addWidget(new QLabel(QStringLiteral("A fresh stick's EF64:"), choices));
    choiceRow->addWidget(minor_);
    choiceRow->addStretch(1);

    auto* ports = new QGroupBox(QStringLiteral("Ports"), this);
    auto* grid = new QGridLayout(ports);
    // Row 0 holds these headings; the empty ones sit over the button columns.
    const QStringList headings = {QStringLiteral("Port"),
                                  QStringLiteral("Stick"),
                                  QString(),
                                  QString(),
                                  QString(),
                                  QString(),
                                  QString(),
                                  QStringLiteral("Armed faults")};
    for (int column = 0; column < headings.size(); ++column) {
        grid->addWidget(new QLabel(headings[column], ports), 0, column);
    }
    const std::vector<std::string> all = sticks_.Ports();
    lines_.reserve(all.size());
    for (const std::string& port : all) {
        // Plus one because row 0 is the heading row.
        const int row = static_cast<int>(lines_.size()) + 1;
        Line line;
        line.port = port;
        const QString name = Text(port);
        // Object names take the form "plug:1-1.3", so each port's buttons can be found by name.
        const auto button = [&](const QString& text, const QString& what) {
            auto* made = new QPushButton(text, ports);
            made->setObjectName(what + QLatin1Char(':') + name);
            return made;
        };
        line.state = new QLabel(ports);
        line.state->setMinimumWidth(fontMetrics().averageCharWidth() * 24);
        line.plug = button(QStringLiteral("Plug"), QStringLiteral("plug"));
        line.pull = button(QStringLiteral("Pull"), QStringLiteral("pull"));
        line.pullWhileProgramming =
            button(QStringLiteral("Pull while programming"), QStringLiteral("pullMidUpdate"));
        line.pullWhileProgramming->setToolTip(
            QStringLiteral("The stick vanishes at its next PROGRAM_EF64_MAIN."));
        auto* inject = button(QStringLiteral("Inject fault"), QStringLiteral("inject"));
        inject->setToolTip(
            QStringLiteral("The fault chosen above, on the command's next sending."));
        auto* fresh = button(QStringLiteral("Fresh stick"), QStringLiteral("fresh"));
        fresh->setToolTip(
            QStringLiteral("Takes this stick out for good and puts a new one in a second later."));
        line.clear = button(QStringLiteral("Clear faults"), QStringLiteral("clear"));
        line.faults = new QLabel(ports);
        line.faults->setObjectName(QStringLiteral("armed:") + name);
        line.faults->setFixedWidth(fontMetrics().averageCharWidth() * 44);

        grid->addWidget(new QLabel(name, ports), row, 0);
        grid->addWidget(line.state, row, 1);
        grid->addWidget(line.plug, row, 2);
        grid->addWidget(line.pull, row, 3);
        grid->addWidget(line.pullWhileProgramming, row, 4);
        grid->addWidget(inject, row, 5);
        grid->addWidget(fresh, row, 6);
        grid->addWidget(line.faults, row, 7);
        grid->addWidget(line.clear, row, 8);

        // Refreshing at once shows the act's effect without waiting for the next timer tick.
        connect(line.plug, &QPushButton::clicked, this, [this, port] {
            bench_.Plug(port);
            Refresh();
        });
        connect(line.pull, &QPushButton::clicked, this, [this, port] {
            bench_.PullNow(port);
            Refresh();
        });
        connect(line.pullWhileProgramming, &QPushButton::clicked, this, [this, port] {
            bench_.PullWhileProgramming(port);
            Refresh();
        });
        connect(inject, &QPushButton::clicked, this, [this, port] {
            bench_.Inject(port, command_->currentText().toStdString(),
                          kBenchFaultKinds[kind_->currentIndex()]);
            Refresh();
        });
        connect(fresh, &QPushButton::clicked, this, [this, port, fresh] {
            // As a hand swaps them: the old one out now, the new one in a moment later.
            fresh->setEnabled(false);
            bench_.PullNow(port);
            Refresh();
            // The minor is taken at click time, so changing the spin box during the wait does not
            // affect this swap. The window is the context, so the swap is dropped if the window is
            // gone.
            QTimer::singleShot(kSwapMs, this, [this, port, fresh, minor = minor_->value()] {
                bench_.FreshStick(port, minor);
                fresh->setEnabled(true);
                Refresh();
            });
        });
        connect(line.clear, &QPushButton::clicked, this, [this, port] {
            // From the last: each disarming leaves the indexes before it as they were.
            const std::vector<ArmedFault> armed = bench_.State(port).armed;
            for (auto fault = armed.rbegin(); fault != armed.rend(); ++fault) {
                bench_.Disarm(port, fault->index);
            }
            Refresh();
        });
        lines_.push_back(line);
    }

    auto* hubs = new QHBoxLayout;
    std::set<std::string> seen;
    for (const std::string& port : all) {
        const std::string hub = HubOf(port);
        // Root ports have no hub to reset, and a hub shared by several ports gets only its first
        // button.
        if (hub.empty() || !seen.insert(hub).second) {
            continue;
        }
        auto* reset = new QPushButton(QStringLiteral("Reset hub %1").arg(Text(hub)), this);
        reset->setObjectName(QStringLiteral("resetHub:") + Text(hub));
        reset->setToolTip(
            QStringLiteral("Every stick on the hub leaves at once and comes back a "
                           "second later, each at its own port."));
        connect(reset, &QPushButton::clicked, this, [this, hub, reset] { ResetHub(hub, reset); });
        hubs->addWidget(reset);
    }
    hubs->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(choices);
    layout->addWidget(ports);
    layout->addLayout(hubs);
    layout->addStretch(1);

    // The sticks restart and vanish by themselves during their updates.
    auto* refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &StationBenchWindow::Refresh);
    refresh->start(250);
    Refresh();
}

void StationBenchWindow::Refresh() {
    for (Line& line : lines_) {
        const BenchPortState state = bench_.State(line.port);
        QString text = QStringLiteral("none");
        if (state.hasStick) {
            // For example, a stick that is away with a pending return reads as its code name
            // followed by "restarting".
            text = QStringLiteral("%1, %2").arg(QString::fromLatin1(sim::CodeName(state.code)),
                                                state.plugged      ? QStringLiteral("plugged in")
                                                : state.restarting ? QStringLiteral("restarting")
                                                                   : QStringLiteral("out"));
        }
        line.state->setText(text);
        // One line a port: the faults as far as they fit, each whole in the tooltip.
        QStringList armed;
        for (const ArmedFault& fault : state.armed) {
            armed << Text(fault.text);
        }
        const QString all = armed.join(QStringLiteral("; "));
        // Cut to the label's fixed width so that each port stays on one line.
        line.faults->setText(
            line.faults->fontMetrics().elidedText(all, Qt::ElideRight, line.faults->width()));
        line.faults->setToolTip(armed.join(QLatin1Char('\n')));
        // Plug is offered only for a stick that is out.
        line.plug->setEnabled(state.hasStick && !state.plugged);
        // Pull is also offered while the stick is restarting, because PullNow cancels its pending
        // return.
        line.pull->setEnabled(state.plugged || state.restarting);
        line.clear->setEnabled(!state.armed.empty());
    }
}

void StationBenchWindow::ResetHub(const std::string& hub, QPushButton* button) {
    // Disabled while the hub is down, so it cannot be dropped a second time before RestoreHub runs
    // kHubDownMs later.
    button->setEnabled(false);
    sticks_.DropHub(hub);
    Refresh();
    QTimer::singleShot(kHubDownMs, this, [this, hub, button] {
        sticks_.RestoreHub(hub);
        button->setEnabled(true);
        Refresh();
    });
}

}  // namespace parvo::qt::demo

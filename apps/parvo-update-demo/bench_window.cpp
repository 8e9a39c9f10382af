#include "bench_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "bench_faults.h"
#include "demo_options.h"

namespace parvo::qt::demo {

namespace {

const char* const kCodes[] = {"application", "ota", "protect", "mask0210", "mask0110"};
const sim::StickCode kCodeValues[] = {sim::StickCode::Application, sim::StickCode::Ota,
                                      sim::StickCode::Protect, sim::StickCode::Mask0210,
                                      sim::StickCode::Mask0110};

}  // namespace

BenchWindow::BenchWindow(sim::SimulatedPlatform& platform, std::function<void()> arrival,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), platform_(platform), arrival_(std::move(arrival)) {
    setObjectName(QStringLiteral("benchWindow"));
    setWindowTitle(QStringLiteral("Simulated stick bench"));

    state_ = new QLabel(this);
    auto* plug = new QPushButton(QStringLiteral("Plug in"), this);
    auto* unplug = new QPushButton(QStringLiteral("Unplug"), this);
    connect(plug, &QPushButton::clicked, this, [this] {
        platform_.PlugStick();
        Refresh();
    });
    connect(unplug, &QPushButton::clicked, this, [this] {
        platform_.UnplugStick();
        Refresh();
    });

    code_ = new QComboBox(this);
    for (const char* code : kCodes) {
        code_->addItem(QString::fromLatin1(code));
    }
    minor_ = new QSpinBox(this);
    minor_->setRange(0, 9);
    minor_->setValue(1);
    minor_->setPrefix(QStringLiteral("100."));
    minor_->setSuffix(QStringLiteral(".0.0"));
    auto* swap = new QPushButton(QStringLiteral("Swap in this stick"), this);
    connect(swap, &QPushButton::clicked, this, &BenchWindow::SwapStick);

    command_ = new QComboBox(this);
    for (const char* command : sim::kCommandNames) {
        command_->addItem(QString::fromLatin1(command));
    }
    kind_ = new QComboBox(this);
    for (const sim::FaultKind kind : kBenchFaultKinds) {
        kind_->addItem(QString::fromLatin1(FaultKindText(kind)));
    }
    auto* inject = new QPushButton(QStringLiteral("Inject into its next sending"), this);
    connect(inject, &QPushButton::clicked, this, &BenchWindow::InjectFault);
    faults_ = new QListWidget(this);
    faults_->setObjectName(QStringLiteral("armedFaults"));
    faults_->setAccessibleName(QStringLiteral("Armed faults"));
    faults_->setMaximumHeight(90);
    // Whole lines: a fault's command and kind are read together.
    faults_->setWordWrap(true);
    faults_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    faults_->setMinimumWidth(340);
    auto* clear = new QPushButton(QStringLiteral("Clear the selected fault"), this);
    clear->setObjectName(QStringLiteral("clearFaultButton"));
    connect(clear, &QPushButton::clicked, this, &BenchWindow::ClearFault);

    // A desktop that mounts the stick's volume as GNOME and KDE do, and a file held open on
    // it, so that the demo shows the unmount before an update and its refusal.
    auto* automount = new QCheckBox(QStringLiteral("Mounts the stick's volume"), this);
    auto* inUse = new QCheckBox(QStringLiteral("A file is open on the volume"), this);
    connect(automount, &QCheckBox::toggled, this, [this](bool on) {
        platform_.SetDesktopAutomount(on ? "/media/tech/PARVO" : "");
        Refresh();
    });
    connect(inUse, &QCheckBox::toggled, this, [this](bool on) { platform_.SetVolumeInUse(on); });

    auto* cable = new QHBoxLayout;
    cable->addWidget(plug);
    cable->addWidget(unplug);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Stick:"), state_);
    form->addRow(QStringLiteral("Cable:"), cable);
    form->addRow(QStringLiteral("Code it runs:"), code_);
    form->addRow(QStringLiteral("EF64 firmware:"), minor_);
    form->addRow(QString(), swap);
    form->addRow(QStringLiteral("Fault on command:"), command_);
    form->addRow(QStringLiteral("Fault:"), kind_);
    form->addRow(QString(), inject);
    form->addRow(QStringLiteral("Armed faults:"), faults_);
    form->addRow(QString(), clear);
    form->addRow(QStringLiteral("Desktop:"), automount);
    form->addRow(QString(), inUse);
    setLayout(form);

    // The stick restarts by itself during an update: keep the status line current.
    auto* refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &BenchWindow::Refresh);
    refresh->start(250);
    Refresh();
}

void BenchWindow::PrepareStick(sim::SimulatedStick& stick, int minor) {
    PrepareBenchStick(stick, minor);
}

void BenchWindow::Refresh() {
    // The list is rebuilt only when it changes, so that a selection survives the refresh.
    const std::vector<ArmedFault> armed = ArmedFaults(platform_);
    QStringList texts;
    std::vector<std::size_t> indexes;
    for (const ArmedFault& fault : armed) {
        texts << QString::fromStdString(fault.text);
        indexes.push_back(fault.index);
    }
    QStringList shown;
    for (int row = 0; row < faults_->count(); ++row) {
        shown << faults_->item(row)->text();
    }
    if (texts != shown) {
        faults_->clear();
        faults_->addItems(texts);
    }
    faultIndexes_ = std::move(indexes);

    if (!platform_.HasStick()) {
        state_->setText(QStringLiteral("none"));
        return;
    }
    const sim::SimulatedStick& stick = platform_.stick();
    const std::string& mountPoint = platform_.VolumeMountPoint();
    state_->setText(
        QStringLiteral("%1, %2%3")
            .arg(QString::fromLatin1(sim::CodeName(stick.code())),
                 platform_.StickPlugged() ? QStringLiteral("plugged in")
                                          : QStringLiteral("unplugged"),
                 mountPoint.empty()
                     ? QString()
                     : QStringLiteral(", mounted at %1").arg(QString::fromStdString(mountPoint))));
}

void BenchWindow::SwapStick() {
    // The old stick is pulled out for good and the new one plugged in.
    if (platform_.HasStick() && platform_.StickPlugged()) {
        platform_.UnplugStick();
    }
    DisarmForFreshStick(platform_);
    sim::SimulatedStick& stick = platform_.AddStick(kCodeValues[code_->currentIndex()]);
    PrepareStick(stick, minor_->value());
    arrival_();
    Refresh();
}

void BenchWindow::InjectFault() {
    if (!platform_.HasStick()) {
        return;
    }
    // Faults count the command's sendings from the start (a sending's retries are not
    // sendings of their own): the next one follows those already made.
    const std::string name = command_->currentText().toStdString();
    platform_.InjectFault(name, kBenchFaultKinds[kind_->currentIndex()],
                          platform_.FaultSendings(name) + 1);
    Refresh();
}

void BenchWindow::ClearFault() {
    const int row = faults_->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= faultIndexes_.size()) {
        return;
    }
    platform_.DisarmFault(faultIndexes_[static_cast<std::size_t>(row)]);
    Refresh();
}

}  // namespace parvo::qt::demo

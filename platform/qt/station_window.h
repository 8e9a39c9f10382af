#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/station_view.h"
#include "problem_report_saver.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace parvo::qt {

class StationRowModel;

inline constexpr char kStationWindowTitle[] = "Varnel Parvo Station";
inline constexpr char kNamePortItemText[] = "Name this port\u2026";
inline constexpr char kRetryItemText[] = "Retry";
inline constexpr char kConfirmDowngradeItemText[] = "Confirm downgrade";
inline constexpr char kOpenSessionLogItemText[] = "Open session log";

// The station's window: a row per USB port of the hub, in port order, with what the stick
// on it holds, what an update would do, how far it is and how it ended; the selected
// row's details beneath; the summary at the bottom. It hears the station as its observer,
// on the engines' threads, and acts only through the station's commands, which queue.
//
// Wiring: construct the window, then the station with the window as its observer, then
// Attach the station and start it. The station must be gone before the window is.
class StationWindow : public QMainWindow, public parvo::StationObserver {
    Q_OBJECT
  public:
    // `firmwarePath` is the file the station starts with (already given to the station).
    explicit StationWindow(const std::string& firmwarePath = {}, QWidget* parent = nullptr);
    ~StationWindow() override;

    // The station's commands; once. Shows the rows the station has published so far.
    void Attach(StationCommands& commands);
    // Shows whether the station updates each stick once checked, without telling it.
    void ShowAutoUpdate(bool on);
    // The folder of the sessions' logs, for "Open log folder"; the item is off without it.
    void SetLogFolder(const QString& folder);
    // The update history, for "Update history…" (off without one).
    void SetHistory(UpdateHistory* history) { history_ = history; }
    void ShowHistory();
    // "Save problem report…" (off without a saver), and where it asks for the path.
    void SetProblemReport(ProblemReportSaver saver);
    void SetReportPathChooser(ReportPathChooser chooser) { reportChooser_ = std::move(chooser); }
    // Replaces the Browse chooser (tests, scripted runs); an empty function restores it.
    using FileChooser = std::function<std::optional<std::string>()>;
    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // The folder Browse opens in; the process's working folder when empty.
    void SetChooserDirectory(const QString& directory) { chooserDirectory_ = directory; }

    // The rows as the window shows them, in port order.
    const std::vector<StickRow>& ShownRows() const;
    // Selects a port's row, whose details the pane beneath shows.
    void SelectPort(std::string_view port);
    // The window as it is drawn now, for a picture of it.
    QImage Grab();

    // StationObserver: on any thread; hands the copy to the window's thread and returns.
    void RowChanged(const StickRow& row, unsigned changes) override;
    void StationNote(std::string_view text) override;

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    struct Pending {
        StickRow row;
        unsigned changes = 0;
    };

    void BuildControls();
    void BuildMenus();
    void Deliver(const std::string& port);
    void ShowRow(const StickRow& row, unsigned changes);
    void AddActionButton(int row);
    void RefreshActionButton(int row);
    void RefreshCommonControls();
    void RefreshDetail();
    void ShowNote(const QString& text);

    void Browse();
    void ShowRowMenu(const std::string& port, const QPoint& globalPos);
    void ShowWindowMenu(const QPoint& globalPos);
    void RunRowAction(const std::string& port);
    void Retry(const std::string& port);
    void ConfirmDowngrade(const std::string& port);
    void NamePort(const std::string& port);
    void OpenSessionLog(const std::string& port);
    void OpenLogFolder();
    void ShowHelp();
    void ShowAbout();
    bool MayClose();

    StationCommands* commands_ = nullptr;
    std::string firmwarePath_;
    FileChooser chooser_;
    QString chooserDirectory_;
    QString logFolder_;
    UpdateHistory* history_ = nullptr;
    ProblemReportSaver reportSaver_;
    ReportPathChooser reportChooser_;
    QAction* saveReportAction_ = nullptr;
    std::string selectedPort_;
    int tableWidth_ = 0;  // what the table needs to show every column at first

    // Reports not yet shown, by port (and the ledger, both under pendingMutex_): a port's later
    // report replaces the one before it, so a busy engine never piles up work for the window.
    std::mutex pendingMutex_;
    std::map<std::string, Pending, std::less<>> pending_;
    // The station's totals since it started, each stick's visit counted once.
    SummaryLedger ledger_;

    StationRowModel* model_ = nullptr;
    QTimer* clock_ = nullptr;
    QLineEdit* fileNameEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* updateAllButton_ = nullptr;
    QCheckBox* autoUpdateCheck_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* detailTitle_ = nullptr;
    QLabel* detailStatus_ = nullptr;
    QLabel* detailReason_ = nullptr;
    QPlainTextEdit* detailLog_ = nullptr;
    QLineEdit* detailLogPath_ = nullptr;
    QPushButton* openLogButton_ = nullptr;
    QPushButton* detailRetryButton_ = nullptr;
    QPushButton* detailConfirmButton_ = nullptr;
    QPushButton* detailNameButton_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QAction* openLogFolderAction_ = nullptr;
};

}  // namespace parvo::qt

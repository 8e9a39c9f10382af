#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ports/dialog_controls.h"
#include "ports/dialog_events.h"
#include "ports/update_history.h"
#include "problem_report_saver.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace parvo::qt {

class StatusPictureButton;

inline constexpr char kWindowTitle[] = "Varnel Parvo Update_R010";
inline constexpr char kAboutItemText[] = "About Ostrel Group ParvoPro Tools_64P_R010";
inline constexpr char kHelpItemText[] = "Help";
inline constexpr char kShowLogItemText[] = "Show activity log\u2026";
inline constexpr char kOpenLogFolderItemText[] = "Open log folder";

// The main window: the dialog's controls laid out as its template places them, shown by
// the core through the controls port, with every event forwarded to the core's handlers.
class MainWindow : public QDialog, public parvo::DialogControls {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The core's dialog, which shows itself through this window's controls; once, before
    // Initialise(). The window delivers every event to it and does not own it.
    void Attach(DialogEvents& events) { events_ = &events; }
    // Runs the core's initialisation; once, before show().
    bool Initialise();
    // A disk arrival (kDeviceArrival) or removal (kDeviceRemoveComplete), as the platform
    // reports it.
    void DeliverDeviceChange(unsigned eventType);

    // The supervision timer's period; 1000 ms unless a demo or test speeds it up.
    void SetTickInterval(std::chrono::milliseconds interval);
    // Replaces the Browse chooser (tests, headless runs); an empty function restores it.
    using FileChooser = std::function<std::optional<std::string>()>;
    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // The folder the chooser opens in; the process's working folder when empty.
    void SetChooserDirectory(const QString& directory) { chooserDirectory_ = directory; }

    // The session's log as kept beyond the window (a file per session): `keep` takes
    // every line as appended, `wholeLog` gives the whole session's log for "Show activity
    // log…", and "Open log folder" opens `folder`. Without one both items are disabled.
    // `diagnostics` gives the session's diagnostic records (the .diag file's lines), which
    // the viewer shows beside the log; none without it.
    struct KeptLog {
        std::function<void(std::string_view)> keep;
        std::function<std::string()> wholeLog;
        QString folder;
        std::function<std::string()> diagnostics = nullptr;
    };
    void SetKeptLog(KeptLog log) { keptLog_ = std::move(log); }
    // The update history, for "Update history…" (off without one), with the folder of the
    // sessions' logs its rows name.
    void SetHistory(UpdateHistory* history, QString logFolder) {
        history_ = history;
        historyLogFolder_ = std::move(logFolder);
    }
    void ShowHistory();
    // "Save problem report…" (off without a saver), and where it asks for the path.
    void SetProblemReport(ProblemReportSaver saver) { reportSaver_ = std::move(saver); }
    void SetReportPathChooser(ReportPathChooser chooser) { reportChooser_ = std::move(chooser); }
    // Opens the viewer of the whole session's log, as the context menu does.
    void ShowActivityLog();

    // DialogControls.
    void LogAppended(std::string_view line) override;
    void LogCleared() override;
    void ShowStatusPicture(Picture picture) override;
    void ShowProgress(int position) override;
    void EnableUpdateButton(bool enabled) override;
    void ShowUpdateButtonHint(std::string_view hint) override;
    void ShowFilePath(std::string_view path) override;
    void ShowUpdateUnderWay(bool underWay) override;
    void ShowMessageBox(std::string_view text) override;
    void PostUpdateCommand() override;
    std::optional<std::string> ChooseFirmwareFile() override;
    void ShowAboutDialog() override;
    void ShowHelpDialog() override;
    void DefaultSysCommand(unsigned id, long parameter) override;
    void DisableDiagnosticControls() override;
    void FitWindowToStatusArea() override;
    void StartSupervisionTimer() override;
    void CloseDialog() override;

  signals:
    // After every handler of the core has returned (tick, button, posted command, device
    // change, menu command): a platform with queued events delivers them from here.
    void handlerFinished();

  public slots:
    void reject() override;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildControls();
    void RunHandler(const std::function<void()>& handler);
    // Outside an update: true at once. During one: whether the operator, told what closing
    // leaves the stick in, still wants to close.
    bool MayClose();
    void GiveFocusBackToBrowse();

    DialogEvents* events_ = nullptr;
    QTimer* supervisionTimer_ = nullptr;
    bool tickQueued_ = false;
    FileChooser chooser_;
    QString chooserDirectory_;
    KeptLog keptLog_;
    UpdateHistory* history_ = nullptr;
    QString historyLogFolder_;
    ProblemReportSaver reportSaver_;
    ReportPathChooser reportChooser_;
    bool updateUnderWay_ = false;
    bool focusLeftUpdate_ = false;  // disabled while it had the focus, not yet given back

    QLineEdit* fileNameEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    StatusPictureButton* statusPicture_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* spareBrowseButton_ = nullptr;
    QLineEdit* spareFileEdit_ = nullptr;
    QFrame* pictureFrame_ = nullptr;
    QPlainTextEdit* logEdit_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
};

}  // namespace parvo::qt

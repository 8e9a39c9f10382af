#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QPlainTextEdit;

namespace parvo::qt {

inline constexpr char kActivityLogTitle[] = "Activity log";

// The whole session's activity log, read-only, for the operator and the support desk; the
// window's own log shows only what followed the last Clear. Below it, the session's
// diagnostics: the log says only "SendSCSICommand FAIL", they say why. Save As writes the
// log's bytes as kept, "\r\n" line ends included, so that a saved log reads as the session's
// file does; Save with Diagnostics writes the same bytes followed by the diagnostics.
class ActivityLogViewer : public QDialog {
    Q_OBJECT
  public:
    ActivityLogViewer(std::string log, std::string diagnostics, QWidget* parent);

    // Where a save writes; empty when cancelled. Tests replace Qt's chooser with it.
    using SaveChooser = std::function<QString()>;
    void SetSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }

    // What Save with Diagnostics writes: the log as kept, then a heading and each
    // diagnostic record on a line of its own, with the log's "\r\n" line ends.
    static std::string WithDiagnostics(const std::string& log, const std::string& diagnostics);

  private:
    void Save(const std::string& bytes, const QString& title, const QString& suggestedName);

    std::string log_;
    std::string diagnostics_;
    SaveChooser chooser_;
    QPlainTextEdit* text_ = nullptr;
    QPlainTextEdit* diagnosticsText_ = nullptr;
};

}  // namespace parvo::qt

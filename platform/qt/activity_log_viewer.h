#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QPlainTextEdit;

namespace parvo::qt {

inline constexpr char kActivityLogTitle[] = "Activity log";

// The whole session's activity log, read-only, for the operator and the support desk; the
// window's own log shows only what followed the last Clear. Save As writes the bytes as
// kept, "\r\n" line ends included, so that a saved log reads as the session's file does.
class ActivityLogViewer : public QDialog {
    Q_OBJECT
  public:
    ActivityLogViewer(std::string log, QWidget* parent);

    // Where Save As writes; empty when cancelled. Tests replace Qt's chooser with it.
    using SaveChooser = std::function<QString()>;
    void SetSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }

  private:
    void SaveAs();

    std::string log_;
    SaveChooser chooser_;
    QPlainTextEdit* text_ = nullptr;
};

}  // namespace parvo::qt

#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "ports/update_history.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace parvo::qt {

inline constexpr char kHistoryItemText[] = "Update history\u2026";

// The update history as a table: a row per Update run, newest first, sortable by any
// column, searched by serial and by result. A row's session log opens from the table
// (double-click, or the button), and the rows shown export as CSV.
class HistoryWindow : public QDialog {
    Q_OBJECT

  public:
    // `logFolder` is where the rows' session logs are, or empty when they are kept nowhere.
    HistoryWindow(UpdateHistory& history, QString logFolder, QWidget* parent = nullptr);

    // Reads the history again.
    void Reload();
    // Writes the rows shown, in the order shown, as CSV to `path`; false with `error` set
    // when it could not be written.
    bool ExportCsv(const QString& path, QString& error) const;
    // The records of the rows shown, in the order shown.
    std::vector<UpdateRecord> ShownRecords() const;
    // The session log of the row at `row` of the view, or empty.
    QString SessionLogOf(int row) const;

  private:
    void Filter();
    void OpenSessionLog();
    void AskExport();

    UpdateHistory& history_;
    QString logFolder_;
    std::vector<UpdateRecord> records_;
    QStandardItemModel* model_;
    QSortFilterProxyModel* shown_;
    QTableView* table_;
    QLineEdit* serial_;
    QComboBox* result_;
    QLabel* summary_;
    QPushButton* openLog_;
};

}  // namespace parvo::qt

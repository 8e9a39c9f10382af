#pragma once

#include <QAbstractTableModel>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ports/station_view.h"

namespace parvo::qt {

enum StationColumn : int {
    kPortColumn,
    kSerialColumn,
    kCodeColumn,
    kEf64Column,
    kEf32Column,
    kPlanColumn,
    kProgressColumn,
    kElapsedColumn,
    kResultColumn,
    kNotesColumn,
    kActionColumn,
    kStationColumnCount,
};

// A row's progress runs from 0 to this through the whole update.
inline constexpr int kProgressEnd = 1000;

// What the delegate draws from, beside the display text.
inline constexpr int kProgressRole = Qt::UserRole + 1;  // int 0..1000; none on an empty port
inline constexpr int kReasonRole = Qt::UserRole + 2;    // QString: why the row failed
inline constexpr int kStatusRole = Qt::UserRole + 3;    // QString: what the operator must do

// The one command a row offers on its own line.
enum class RowAction { None, Retry, ConfirmDowngrade };
RowAction ActionFor(const StickRow& row);

// Port paths in the order the hub numbers them: "1-1.2" before "1-1.10".
bool PortBefore(std::string_view a, std::string_view b);

// "m:ss".
QString ElapsedText(std::chrono::milliseconds elapsed);

// The station's rows for the table, one per port in port order. A report touches only
// its own row and, of it, only the cells whose text changed: sixteen sticks report their
// progress many times a second.
class StationRowModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    // Takes a row as reported, inserting its port in port order the first time. Returns
    // its table row.
    int Apply(const StickRow& row, unsigned changes);
    // Re-announces the elapsed time of the rows under way, which runs between reports.
    void TickElapsed();

    int RowOf(std::string_view port) const;
    const StickRow& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    const std::vector<StickRow>& Rows() const { return rows_; }
    // Counts the stick visits at a row, so that an answer given about one stick is not
    // taken for the next one on the same port.
    int VisitAt(int row) const { return shown_[static_cast<std::size_t>(row)].visit; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    // What the table shows beyond the row as reported.
    struct Shown {
        int progress = 0;  // the furthest the bar went in this run
        int runs = 0;
        int visit = 0;
        std::chrono::steady_clock::time_point reportedAt;  // to run the clock on
    };

    QString Elapsed(std::size_t row) const;

    std::vector<StickRow> rows_;
    std::vector<Shown> shown_;
};

}  // namespace parvo::qt

/*
 * Turns the station's per-port reports into a table model. Apply keeps rows_ sorted by PortBefore
 * and keeps shown_ as a parallel vector, entry for entry, holding what the table adds to a report:
 * the furthest progress in a run, the visit count and the time of the last report. Apply announces
 * only the span of columns whose text changed, and TickElapsed re-announces the running clocks
 * between reports. data derives each cell's text, tooltip and delegate roles from the two vectors
 * on demand, so no display text is cached.
 */
#include "station_row_model.h"

#include <algorithm>

#include "plain_text.h"

namespace parvo::qt {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the run of digits starting at at, leaves at just past it, and returns the run without
// leading zeros but keeping one digit: "007" gives "7" and "000" gives "0". Runs stripped this way
// compare as numbers by length first, then by text.
std::string_view Number(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
    }
    std::string_view digits = text.substr(start, at - start);
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    return digits;
}

// A stick's versions as read before the update and after it.
QString Versions(const std::string& before, const std::string& after) {
    if (after.empty()) {
        return FromBytes(before);
    }
    return FromBytes(before.empty() ? std::string_view("?") : std::string_view(before)) +
           QStringLiteral(" \u2192 ") + FromBytes(after);
}

// The reason comes first. The status follows on its own line unless it is empty or repeats the
// reason word for word, so a row whose status equals its reason shows one line.
QString Notes(const StickRow& row) {
    QString notes = FromBytes(row.reason);
    if (!row.status.empty() && row.status != row.reason) {
        if (!notes.isEmpty()) {
            notes += QLatin1Char('\n');
        }
        notes += FromBytes(row.status);
    }
    return notes;
}

}  // namespace

// Order matters: an absent stick offers nothing, and a pending downgrade confirmation wins over a
// failure. A failed row offers Retry only once it is no longer under way.
RowAction ActionFor(const StickRow& row) {
    if (!row.present) {
        return RowAction::None;
    }
    if (row.needsConfirmation) {
        return RowAction::ConfirmDowngrade;
    }
    if (row.result == Result::Fail && !row.underWay) {
        return RowAction::Retry;
    }
    return RowAction::None;
}

// Walks both paths together, comparing digit runs as numbers and other characters as unsigned
// bytes. Example: "1-1.2" against "1-1.10" matches up to the last run, where "2" has one digit and
// "10" has two, so "1-1.2" comes first.
bool PortBefore(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const std::string_view x = Number(a, i);
            const std::string_view y = Number(b, j);
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
        } else {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    // When one path is a prefix of the other, the shorter one comes first. If everything matched,
    // as "1-01" and "1-1" do once zeros are stripped, the plain text comparison breaks the tie, so
    // two distinct ports never compare equal.
    if (a.size() - i != b.size() - j) {
        return a.size() - i < b.size() - j;
    }
    return a < b;
}

// Only whole seconds are shown, and a negative duration shows as 0:00. Example: 125400 ms gives
// 125 s, shown as "2:05". Minutes are not folded into hours.
QString ElapsedText(std::chrono::milliseconds elapsed) {
    const long long seconds = std::max<long long>(0, elapsed.count() / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The binary search holds because Apply is the only place rows are added and each insertion lands
// at its lower_bound. rows_ and shown_ are inserted at the same index so they stay paired.
int StationRowModel::Apply(const StickRow& row, unsigned changes) {
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), row.port,
                                     [](const StickRow& shown, const std::string& port) {
                                         return PortBefore(shown.port, port);
                                     });
    const int index = static_cast<int>(at - rows_.begin());
    const auto now = std::chrono::steady_clock::now();
    if (at == rows_.end() || at->port != row.port) {
        beginInsertRows(QModelIndex(), index, index);
        rows_.insert(at, row);
        // A new port's bar starts at the clamped figure. Its visit count starts at 1 if a stick is
        // present, or 0 for an empty port.
        shown_.insert(shown_.begin() + index, Shown{std::clamp(row.progress, 0, kProgressEnd),
                                                    row.runs, row.present ? 1 : 0, now});
        endInsertRows();
        return index;
    }

    StickRow& old = rows_[static_cast<std::size_t>(index)];
    Shown& shown = shown_[static_cast<std::size_t>(index)];
    // The bar starts again only with a new run or a new stick; within a run a late, smaller
    // figure would make it jump back.
    const bool newRun = (changes & kRowFound) != 0 || row.runs != shown.runs;
    // kRowFound marks a stick arriving at the port. The visit count it raises is what
    // ConfirmDowngrade compares to notice a swapped stick.
    if ((changes & kRowFound) != 0) {
        ++shown.visit;
    }
    const int reported = std::clamp(row.progress, 0, kProgressEnd);
    // Example: within one run the bar showed 600 and a late report says 550, so 600 stays. If the
    // run count changed, 550 is shown as it is.
    const int progress = newRun ? reported : std::max(shown.progress, reported);

    // first and last collect the lowest and highest changed column, so one dataChanged covers that
    // span. For example, a change to serial (1) and result (8) repaints columns 1 to 8. last stays
    // -1 when nothing changed.
    int first = kStationColumnCount;
    int last = -1;
    const auto touch = [&](int column, bool changed) {
        if (changed) {
            first = std::min(first, column);
            last = std::max(last, column);
        }
    };
    touch(kPortColumn, old.name != row.name);
    touch(kSerialColumn, old.serial != row.serial);
    touch(kCodeColumn, old.code != row.code);
    touch(kEf64Column, old.ef64Before != row.ef64Before || old.ef64After != row.ef64After);
    touch(kEf32Column, old.ef32Before != row.ef32Before || old.ef32After != row.ef32After);
    touch(kPlanColumn, old.plan != row.plan || old.phase != row.phase ||
                           old.ef64Before != row.ef64Before || old.fileVersion != row.fileVersion);
    touch(kProgressColumn, progress != shown.progress || old.phase != row.phase);
    touch(kElapsedColumn,
          old.elapsed != row.elapsed || old.underWay != row.underWay || old.runs != row.runs);
    touch(kResultColumn, old.result != row.result || old.reason != row.reason);
    touch(kNotesColumn, old.reason != row.reason || old.status != row.status);
    touch(kActionColumn, ActionFor(old) != ActionFor(row));

    // The comparisons above must read old and shown before they are overwritten here.
    old = row;
    shown.progress = progress;
    shown.runs = row.runs;
    shown.reportedAt = now;
    if (last >= 0) {
        emit dataChanged(this->index(index, first), this->index(index, last));
    }
    return index;
}

// Only DisplayRole of each running elapsed cell is announced, so the view asks data again and
// Elapsed adds the time since the last report.
void StationRowModel::TickElapsed() {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].underWay) {
            const QModelIndex cell = index(static_cast<int>(i), kElapsedColumn);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
    }
}

// A linear search on the exact port text; it returns -1 when the port has no row.
int StationRowModel::RowOf(std::string_view port) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(),
                                    [&](const StickRow& row) { return row.port == port; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

QString StationRowModel::Elapsed(std::size_t i) const {
    const StickRow& row = rows_[i];
    // A port that has never run, is not running and has no time shows an empty cell rather than
    // 0:00.
    if (row.runs == 0 && !row.underWay && row.elapsed.count() == 0) {
        return {};
    }
    auto elapsed = row.elapsed;
    if (row.underWay) {
        // The clock runs on between reports: a restart can keep a stick quiet for seconds.
        elapsed += std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - shown_[i].reportedAt);
    }
    // Example: a row under way reported 10 s, and its last report came 3 s ago, so it shows
    // "0:13".
    return ElapsedText(elapsed);
}

int StationRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StationRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kStationColumnCount;
}

QVariant StationRowModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and rows past the end of rows_ give an empty value.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const auto i = static_cast<std::size_t>(index.row());
    const StickRow& row = rows_[i];
    const int progress = shown_[i].progress;
    // The bar runs from 0 to 1000, so tenths are dropped: 537 shows as "53 %".
    const QString percent = QStringLiteral("%1 %").arg(progress / 10);
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case kPortColumn:
                    return FromBytes(row.Label());
                case kSerialColumn:
                    return FromBytes(row.serial);
                case kCodeColumn:
                    return FromBytes(row.code);
                case kEf64Column:
                    return Versions(row.ef64Before, row.ef64After);
                case kEf32Column:
                    return Versions(row.ef32Before, row.ef32After);
                case kPlanColumn: {
                    const std::string plan = row.PlanLine();
                    const QString phase = FromBytes(PhaseText(row.phase));
                    // The plan sits above the phase on two lines; with no plan, only the phase is
                    // shown.
                    return plan.empty() ? phase : FromBytes(plan) + QLatin1Char('\n') + phase;
                }
                case kProgressColumn:
                    return row.phase == Phase::Empty ? QString() : percent;
                case kElapsedColumn:
                    return Elapsed(i);
                case kResultColumn:
                    return FromBytes(ResultText(row.result));
                case kNotesColumn:
                    return Notes(row);
                default:
                    return {};
            }
        case Qt::ToolTipRole:
            switch (index.column()) {
                case kPortColumn:
                    return QStringLiteral("USB port %1").arg(FromBytes(row.port));
                case kPlanColumn:
                case kResultColumn:
                case kNotesColumn:
                    // Plan and notes repeat their own display text as a tooltip. The result cell's
                    // tooltip is the notes text, i.e. the reason and status behind the badge.
                    return data(
                        index.siblingAtColumn(index.column() == kResultColumn ? kNotesColumn
                                                                              : index.column()),
                        Qt::DisplayRole);
                default:
                    return {};
            }
        case Qt::AccessibleTextRole:
            // Screen readers get the result word, a colon and the reason, so the failure reason is
            // read together with the badge. Other cells read their display text.
            if (index.column() == kResultColumn && !row.reason.empty()) {
                return FromBytes(ResultText(row.result)) + QStringLiteral(": ") +
                       FromBytes(row.reason);
            }
            return data(index, Qt::DisplayRole);
        case Qt::TextAlignmentRole:
            if (index.column() == kElapsedColumn || index.column() == kResultColumn) {
                return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
            }
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case kProgressRole:
            // An empty port gives no value here, matching its blank progress text.
            if (index.column() == kProgressColumn && row.phase != Phase::Empty) {
                return progress;
            }
            return {};
        case kReasonRole:
            return FromBytes(row.reason);
        case kStatusRole:
            return FromBytes(row.status);
        default:
            return {};
    }
}

QVariant StationRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and other roles fall back to the base class. The action column gets an
    // empty title through the default case.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case kPortColumn:
            return QStringLiteral("Port");
        case kSerialColumn:
            return QStringLiteral("Serial");
        case kCodeColumn:
            return QStringLiteral("Code");
        case kEf64Column:
            return QStringLiteral("EF64");
        case kEf32Column:
            return QStringLiteral("EF32_0");
        case kPlanColumn:
            return QStringLiteral("What will happen");
        case kProgressColumn:
            return QStringLiteral("Progress");
        case kElapsedColumn:
            return QStringLiteral("Elapsed");
        case kResultColumn:
            return QStringLiteral("Result");
        case kNotesColumn:
            return QStringLiteral("Why / what to do");
        default:
            return QString();
    }
}

}  // namespace parvo::qt

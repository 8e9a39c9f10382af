#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace parvo::qt {

inline constexpr char kSaveReportItemText[] = "Save problem report\u2026";

// "Save problem report…": what the program gives the window to make and write one.
struct ProblemReportSaver {
    // Writes the report to `path`; `replace` once the file dialog has asked about a file
    // already there. False, with `why` in words, when nothing was written.
    std::function<bool(const std::string& path, bool replace, std::string& why)> write;
    // The file name proposed in the home folder: parvo-update-report-<UTC time>.txt.
    std::function<std::string()> proposedName;
};

// Where the report goes: the proposed path in, the chosen one out, nothing when the
// operator cancels. Tests give their own; by default a save dialog, which asks itself
// before a file is replaced.
using ReportPathChooser = std::function<std::optional<QString>(const QString& proposed)>;

// Asks where, writes, and says in a box where the report was written or why not.
void SaveProblemReport(QWidget* parent, const ProblemReportSaver& saver,
                       const ReportPathChooser& chooser);

}  // namespace parvo::qt

#pragma once

#include <QLoggingCategory>
#include <QString>

#include "ports/diagnostics.h"

namespace parvo::qt {

// The categories the tool's diagnostics are logged under; Qt's default handler writes
// them to standard error, which the journal keeps when the desktop starts the tool.
// QT_LOGGING_RULES="parvo.*=false" silences them.
Q_DECLARE_LOGGING_CATEGORY(lcTransport)  // "parvo.transport": failed command attempts
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)  // "parvo.discovery": refused opens of the stick

// The diagnostics port over Qt's logging: each record is a warning in its category and,
// once a file is set, also one line appended to that file ("category: text"). A file that
// cannot be written loses the line and nothing else.
class QtDiagnostics : public Diagnostics {
  public:
    // Empty: no file. The file keeps its first lines, whole, up to `maxBytes`: a stick that
    // keeps failing for days must not fill the disk.
    void SetFile(const QString& path, qint64 maxBytes = qint64{1} << 20) {
        file_ = path;
        maxBytes_ = maxBytes;
        full_ = false;
    }
    const QString& file() const { return file_; }

    void AttemptFailed(const FailedAttempt& record) override;
    void OpenRefused(const RefusedOpen& record) override;

  private:
    void Emit(const QLoggingCategory& category, const std::string& text);

    QString file_;
    qint64 maxBytes_ = 0;
    bool full_ = false;  // a line did not fit: no later one is kept either
};

}  // namespace parvo::qt

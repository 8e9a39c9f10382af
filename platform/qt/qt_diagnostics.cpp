#include "qt_diagnostics.h"

#include <QFile>

#include "ports/diagnostic_text.h"

namespace parvo::qt {

// Warnings and above by default: the records are warnings, and what a category may add at
// debug level stays off until QT_LOGGING_RULES asks for it ("parvo.*.debug=true").
Q_LOGGING_CATEGORY(lcTransport, "parvo.transport", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDiscovery, "parvo.discovery", QtWarningMsg)

void QtDiagnostics::AttemptFailed(const FailedAttempt& record) {
    Emit(lcTransport(), DescribeFailedAttempt(record));
}

void QtDiagnostics::OpenRefused(const RefusedOpen& record) {
    Emit(lcDiscovery(), DescribeRefusedOpen(record));
}

void QtDiagnostics::Emit(const QLoggingCategory& category, const std::string& text) {
    const QString line = QString::fromStdString(text);
    QMessageLogger().warning(category).noquote() << line;
    if (file_.isEmpty() || full_) {
        return;
    }
    // Opened for each record, so that a line is on disk even if the tool is killed next.
    QFile file(file_);
    const QByteArray kept = (QString::fromLatin1(category.categoryName()) + QStringLiteral(": ") +
                             line + QLatin1Char('\n'))
                                .toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        return;
    }
    if (file.size() + kept.size() > maxBytes_) {
        full_ = true;
        return;
    }
    file.write(kept);
}

}  // namespace parvo::qt

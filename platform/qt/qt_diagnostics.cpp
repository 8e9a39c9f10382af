#include "qt_diagnostics.h"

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
    if (keeper_) {
        // The same line as standard error's, bytes that are no UTF-8 included.
        keeper_((QString::fromLatin1(category.categoryName()) + QStringLiteral(": ") + line)
                    .toUtf8()
                    .toStdString());
    }
}

}  // namespace parvo::qt

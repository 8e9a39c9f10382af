#pragma once

#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <string_view>

#include "ports/diagnostics.h"

namespace parvo::qt {

// The categories the tool's diagnostics are logged under; Qt's default handler writes
// them to standard error, which the journal keeps when the desktop starts the tool.
// QT_LOGGING_RULES="parvo.*=false" silences them.
Q_DECLARE_LOGGING_CATEGORY(lcTransport)  // "parvo.transport": failed command attempts
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)  // "parvo.discovery": refused opens of the stick

// The diagnostics port over Qt's logging: each record is a warning in its category and,
// once a keeper is set, also handed to it as one line ("category: text").
class QtDiagnostics : public Diagnostics {
  public:
    // Where the lines are kept besides standard error: the program hands them to the
    // session's .diag file, which the session's log makes, caps and rotates with the log.
    using Keeper = std::function<void(std::string_view line)>;
    void SetKeeper(Keeper keeper) { keeper_ = std::move(keeper); }

    void AttemptFailed(const FailedAttempt& record) override;
    void OpenRefused(const RefusedOpen& record) override;

  private:
    void Emit(const QLoggingCategory& category, const std::string& text);

    Keeper keeper_;
};

}  // namespace parvo::qt

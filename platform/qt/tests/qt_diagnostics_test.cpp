#include "qt_diagnostics.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <string_view>

namespace parvo::qt::test {
namespace {

// The messages Qt's handler would have written to standard error, as "category: text".
QStringList captured;
void Capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    captured << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
}

const FailedAttempt kAttempt{"ISP_CMD_CHECKSUM_EF64_MAIN", 1,
                             TransportOutcome::HostError(0x03, "host status 0x03 (DID_TIME_OUT)"),
                             "/dev/disk/by-diskseq/7"};
const RefusedOpen kOpen{"/dev/disk/by-diskseq/7", OpenAccess::Query, {OpenError::Busy, "", ""}};
const QStringList kLines = {
    "parvo.transport: ISP_CMD_CHECKSUM_EF64_MAIN failed on /dev/disk/by-diskseq/7, attempt 1: "
    "the host reported a transport error: host status 0x03 (DID_TIME_OUT)",
    "parvo.discovery: query open of /dev/disk/by-diskseq/7 refused: busy: another open holds "
    "it exclusively"};

QStringList Report(QtDiagnostics& diagnostics) {
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    diagnostics.AttemptFailed(kAttempt);
    diagnostics.OpenRefused(kOpen);
    qInstallMessageHandler(previous);
    return captured;
}

// Each record reaches its category and, as the same line, the keeper that the program
// sets to the session's .diag file; without a keeper, standard error alone.
TEST(QtDiagnostics, EachRecordGoesToItsCategoryAndToTheKeeper) {
    QtDiagnostics diagnostics;
    EXPECT_EQ(Report(diagnostics), kLines);
    QStringList kept;
    diagnostics.SetKeeper([&kept](std::string_view line) {
        kept << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    });
    EXPECT_EQ(Report(diagnostics), kLines);
    EXPECT_EQ(kept, kLines);
}

}  // namespace
}  // namespace parvo::qt::test

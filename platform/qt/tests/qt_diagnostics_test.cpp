#include "qt_diagnostics.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace parvo::qt::test {
namespace {

// The messages Qt's handler would have written to standard error, as "category: text".
QStringList captured;
void Capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    captured << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
}

const FailedAttempt kAttempt{"ISP_CMD_CHECKSUM_EF64_MAIN", 1, TransportOutcome::HostError(0x03),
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

// Each record reaches its category and, as the same line, the file beside the session's log;
// a file that cannot be written costs the file's line only.
TEST(QtDiagnostics, EachRecordGoesToItsCategoryAndToTheFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("session.diag"));
    for (const QString& file : {path, folder.filePath(QStringLiteral("gone/session.diag"))}) {
        SCOPED_TRACE(file.toStdString());
        QtDiagnostics diagnostics;
        diagnostics.SetFile(file);
        EXPECT_EQ(Report(diagnostics), kLines);
    }
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), kLines.join(QLatin1Char('\n')) + '\n');
}

// The file keeps its first lines, whole, up to its limit, and ends at the first line that
// does not fit (a shorter one after it is not kept either); standard error gets every record.
TEST(QtDiagnostics, TheFileKeepsItsFirstLinesUpToItsLimit) {
    const qint64 attemptLine = kLines[0].toUtf8().size() + 1;
    const qint64 openLine = kLines[1].toUtf8().size() + 1;
    ASSERT_GT(attemptLine, openLine);
    const struct {
        qint64 limit;
        QString kept;
    } cases[] = {
        {attemptLine + openLine, kLines.join(QLatin1Char('\n')) + '\n'},
        {attemptLine + openLine - 1, kLines[0] + '\n'},
        {openLine, QString()},  // the attempt's line does not fit; the open's would
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("session.diag"));
        QtDiagnostics diagnostics;
        diagnostics.SetFile(path, c.limit);
        EXPECT_EQ(Report(diagnostics), kLines);
        EXPECT_EQ(Report(diagnostics), kLines);
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly | QIODevice::Text));
        EXPECT_EQ(QString::fromUtf8(written.readAll()), c.kept);
    }
}

}  // namespace
}  // namespace parvo::qt::test

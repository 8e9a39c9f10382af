#include "desktop_session.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace parvo::qt {

namespace {

struct HeldLine {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// Qt's message handler is a plain function: the watch's state is the process's.
const char* watchingFor = nullptr;
std::vector<HeldLine>* held = nullptr;

// What failed, in Qt's words: its platform plugin's first line ("could not connect to
// display :99"); the lines after it only say that no plugin could start.
QString Reason() {
    for (const HeldLine& line : *held) {
        if (line.category.startsWith("qt.qpa")) {
            return line.text.section(QLatin1Char('\n'), 0, 0).trimmed();
        }
    }
    return QStringLiteral("the display cannot be reached");
}

void HoldOrGiveUp(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s needs a desktop session to show its window: %s\n", watchingFor,
                     Reason().toLocal8Bit().constData());
        std::_Exit(1);
    }
    held->push_back({type, QByteArray(context.category), text});
}

}  // namespace

DesktopSessionWatch::DesktopSessionWatch(const char* program) {
    watchingFor = program;
    held = new std::vector<HeldLine>;
    previous_ = qInstallMessageHandler(HoldOrGiveUp);
}

void DesktopSessionWatch::End() {
    if (ended_) {
        return;
    }
    ended_ = true;
    qInstallMessageHandler(previous_);
    for (const HeldLine& line : *held) {
        QMessageLogContext context;
        context.category = line.category.constData();
        previous_(line.type, context, line.text);
    }
    delete held;
    held = nullptr;
}

}  // namespace parvo::qt

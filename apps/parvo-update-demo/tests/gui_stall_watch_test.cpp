#include "gui_stall_watch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

namespace parvo::qt::demo {
namespace {

using namespace std::chrono_literals;

// A handler that holds the loop is seen as a stall at least as long as the hold, and one of
// the thread's own making, whether it comes between two firings or just before the watch
// is stopped.
TEST(GuiStallWatch, SeesAHandlerThatHoldsTheLoop) {
    int argc = 1;
    char name[] = "gui_stall_watch_test";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);

    for (const bool atTheEnd : {false, true}) {
        GuiStallWatch watch(2ms);
        watch.Start();
        QTimer::singleShot(30ms, &app, [&] {
            std::this_thread::sleep_for(60ms);
            if (atTheEnd) {
                watch.Stop();
                app.quit();
            }
        });
        if (!atTheEnd) {
            QTimer::singleShot(150ms, &app, [&] {
                watch.Stop();
                app.quit();
            });
        }
        app.exec();
        EXPECT_FALSE(watch.Running());
        EXPECT_GE(watch.Longest(), 58ms) << (atTheEnd ? "held before Stop" : "held between");
        // A wait of the thread's own is no wait for a processor.
        EXPECT_GE(watch.LongestOwn(), 58ms);
        EXPECT_GE(watch.Span(), atTheEnd ? 90ms : 150ms);
        EXPECT_GT(watch.Firings(), 1);
    }
}

}  // namespace
}  // namespace parvo::qt::demo

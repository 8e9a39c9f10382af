#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace parvo::qt::demo {

// How long the thread's event loop was kept from its events: a timer at a short interval
// on that thread, whose firings come late by as long as a handler, a paint or a wait held
// the loop. The longest lateness is the longest stall the operator could have felt.
//
// On a busy machine much of a stall may be the wait for a processor that other programs
// hold; the kernel's account of the thread (its processor time and its time queued for a
// processor) tells that part apart from the stall of the thread's own making.
class GuiStallWatch : public QObject {
  public:
    explicit GuiStallWatch(std::chrono::milliseconds interval = std::chrono::milliseconds(2),
                           QObject* parent = nullptr);

    void Start();
    // Ends the watch; the time since the last firing counts too.
    void Stop();
    bool Running() const { return timer_.isActive(); }

    // The longest gap between firings beyond the interval; zero before the first.
    std::chrono::microseconds Longest() const { return longest_; }
    // In that gap: the thread's processor time, and its time queued for a processor.
    std::chrono::microseconds LongestWork() const { return longestWork_; }
    std::chrono::microseconds LongestQueued() const { return longestQueued_; }
    // The longest gap beyond the interval less the time queued for a processor in it: what
    // the thread's own work and waits held it, whatever else the machine runs.
    std::chrono::microseconds LongestOwn() const { return longestOwn_; }
    // Whether the kernel keeps the queued time (schedstat); without it, queued is zero.
    bool KnowsQueuedTime() const { return knowsQueued_; }
    // From Start to Stop, or to now while running.
    std::chrono::milliseconds Span() const;
    int Firings() const { return firings_; }

  private:
    struct Account {
        std::chrono::nanoseconds work{0};
        std::chrono::nanoseconds queued{0};
    };
    Account ThreadAccount();
    void Fired();

    QTimer timer_;
    QElapsedTimer clock_;
    std::chrono::nanoseconds last_{0};
    std::chrono::nanoseconds stoppedAt_{0};
    Account lastAccount_;
    bool knowsQueued_ = false;
    std::chrono::microseconds longest_{0};
    std::chrono::microseconds longestWork_{0};
    std::chrono::microseconds longestQueued_{0};
    std::chrono::microseconds longestOwn_{0};
    int firings_ = 0;
};

}  // namespace parvo::qt::demo

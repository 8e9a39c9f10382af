#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace parvo::qt::demo {

// How long the thread's event loop was kept from its events: a timer at a short interval
// on that thread, whose firings come late by as long as a handler, a paint or a wait held
// the loop. The longest lateness is the longest stall the operator could have felt.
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
    // From Start to Stop, or to now while running.
    std::chrono::milliseconds Span() const;
    int Firings() const { return firings_; }

  private:
    void Fired();

    QTimer timer_;
    QElapsedTimer clock_;
    std::chrono::nanoseconds last_{0};
    std::chrono::nanoseconds stoppedAt_{0};
    std::chrono::microseconds longest_{0};
    int firings_ = 0;
};

}  // namespace parvo::qt::demo

#include "gui_stall_watch.h"

#include <algorithm>

namespace parvo::qt::demo {

GuiStallWatch::GuiStallWatch(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent) {
    // A coarse timer may fire up to 5 % late by design: that would be no stall.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &GuiStallWatch::Fired);
}

void GuiStallWatch::Start() {
    longest_ = {};
    firings_ = 0;
    stoppedAt_ = {};
    clock_.start();
    last_ = {};
    timer_.start();
}

void GuiStallWatch::Stop() {
    if (!timer_.isActive()) {
        return;
    }
    Fired();
    --firings_;
    timer_.stop();
    stoppedAt_ = last_;
}

std::chrono::milliseconds GuiStallWatch::Span() const {
    if (!clock_.isValid()) {
        return {};
    }
    const std::chrono::nanoseconds end =
        timer_.isActive() ? std::chrono::nanoseconds(clock_.nsecsElapsed()) : stoppedAt_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(end);
}

void GuiStallWatch::Fired() {
    const std::chrono::nanoseconds now(clock_.nsecsElapsed());
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
        now - last_ - timer_.intervalAsDuration());
    longest_ = std::max(longest_, late);
    last_ = now;
    ++firings_;
}

}  // namespace parvo::qt::demo

/*
 * Measures how long the owning thread's event loop went without running its events: a QTimer on
 * that thread fires at a short interval, and each firing compares the time since the previous one
 * with that interval. Fired keeps the largest excess and, for that same gap, the thread's
 * processor time and queued time, taken as differences between successive ThreadAccount readings.
 * Start resets every figure and sets the baselines, so it must come before any reading. Stop takes
 * one last reading so that the tail after the final firing counts too.
 */
#include "gui_stall_watch.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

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
    longestWork_ = {};
    longestQueued_ = {};
    longestOwn_ = {};
    firings_ = 0;
    stoppedAt_ = {};
    clock_.start();
    // Zero matches the clock just started, so the first firing's gap is measured from Start
    // itself.
    last_ = {};
    lastAccount_ = ThreadAccount();
    timer_.start();
}

void GuiStallWatch::Stop() {
    if (!timer_.isActive()) {
        return;
    }
    // This reading covers the tail since the last firing; it is not a timer firing, so the count
    // is taken back.
    Fired();
    --firings_;
    timer_.stop();
    stoppedAt_ = last_;
}

std::chrono::milliseconds GuiStallWatch::Span() const {
    if (!clock_.isValid()) {
        return {};
    }
    // Once stopped, the span ends where Stop took its reading; before any Start the invalid clock
    // gives zero.
    const std::chrono::nanoseconds end =
        timer_.isActive() ? std::chrono::nanoseconds(clock_.nsecsElapsed()) : stoppedAt_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(end);
}

// The calling thread's processor time and, where the kernel keeps it, its time queued for
// a processor ("/proc/thread-self/schedstat": run time, queued time, slices, in ns).
GuiStallWatch::Account GuiStallWatch::ThreadAccount() {
    Account account;
    unsigned long long run = 0;
    unsigned long long queued = 0;
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "re");
    knowsQueued_ = file != nullptr && std::fscanf(file, "%llu %llu", &run, &queued) == 2;
    if (file != nullptr) {
        std::fclose(file);
    }
    if (knowsQueued_) {
        account.work = std::chrono::nanoseconds(run);
        account.queued = std::chrono::nanoseconds(queued);
    } else {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        account.work = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    return account;
}

void GuiStallWatch::Fired() {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const std::chrono::nanoseconds now(clock_.nsecsElapsed());
    const Account account = ThreadAccount();
    // The gap beyond the interval: with a 2 ms interval and a 7.3 ms gap this is 5300 µs. An early
    // firing gives a negative value, which never beats longest_, since that starts at zero.
    const auto late = duration_cast<microseconds>(now - last_ - timer_.intervalAsDuration());
    const auto queued = duration_cast<microseconds>(account.queued - lastAccount_.queued);
    if (late > longest_) {
        longest_ = late;
        longestWork_ = duration_cast<microseconds>(account.work - lastAccount_.work);
        longestQueued_ = queued;
    }
    // Kept apart from longest_, so it may come from a different gap; without schedstat the queued
    // time is zero and this equals the lateness.
    longestOwn_ = std::max(longestOwn_, late - queued);
    last_ = now;
    lastAccount_ = account;
    ++firings_;
}

}  // namespace parvo::qt::demo

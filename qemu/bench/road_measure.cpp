#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "headless_loop.h"
#include "measures.h"

namespace parvo::figures {

namespace {

// CPU time of the calling thread: the tool runs on one thread, as the window does.
Clock::duration ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Splits the road from the press to the result. The tool's own work is the CPU time of its
// thread; the waits are the loop's (for the stick to come back after ISP_CMD_EXECUTE, or
// else for the timer's next tick) and the requests' (for the stick's answers); what is
// left is time the tool spent blocked in the kernel outside those (the departing disk's
// teardown at a close, the arriving disk's probing at an open) or waiting for a CPU.
class RoadWatch : public headless::LoopWatch {
  public:
    explicit RoadWatch(ToolUnderTest& tool) : tool_(tool) {}

    void Pressing() override {
        pressed_ = Clock::now();
        cpuAtPress_ = ThreadCpuTime();
        cpuAtWaitEnd_ = cpuAtPress_;
        answeringAtPress_ = tool_.devices().answering();
        openingAtPress_ = tool_.devices().opening();
        closingAtPress_ = tool_.devices().closing();
        enumeratingAtPress_ = tool_.disks().enumerating();
        enumerationsAtPress_ = tool_.disks().calls();
        tool_.devices().TakeRestartSent();
    }
    void WaitBegins() override {
        if (!pressed_ || result_) {
            return;
        }
        // What the loop's last turn cost, with the line the tool logged last.
        const Clock::duration turn = ThreadCpuTime() - cpuAtWaitEnd_;
        if (turn > std::chrono::milliseconds(2)) {
            const std::string& log = tool_.dialog().LogText();
            const std::size_t end = log.find_last_not_of("\r\n");
            const std::size_t begin = end == std::string::npos ? 0 : log.rfind('\n', end);
            turns_.push_back({Milliseconds(turn), end == std::string::npos
                                                      ? std::string()
                                                      : log.substr(begin + 1, end - begin)});
        }
        const UpdaterState& state = tool_.dialog().state;
        if (tool_.devices().TakeRestartSent()) {
            away_ = true;
        } else if (away_ && state.deviceReady && !state.applicationCode) {
            away_ = false;  // back, in OTA code
        }
        waitBegun_ = Clock::now();
    }
    void WaitEnds() override {
        if (!pressed_ || result_) {
            return;
        }
        (away_ ? restart_ : timer_) += Clock::now() - waitBegun_;
        cpuAtWaitEnd_ = ThreadCpuTime();
    }

    // The loop's turns that took more than 2 ms of CPU, and the line logged last in each.
    struct Turn {
        double cpuMilliseconds;
        std::string lastLine;
    };
    const std::vector<Turn>& turns() const { return turns_; }
    void ResultShown(Picture picture) override {
        if (!pressed_) {
            return;
        }
        result_ = Clock::now();
        cpu_ = ThreadCpuTime() - cpuAtPress_;
        answering_ = tool_.devices().answering() - answeringAtPress_;
        opening_ = tool_.devices().opening() - openingAtPress_;
        closing_ = tool_.devices().closing() - closingAtPress_;
        enumerating_ = tool_.disks().enumerating() - enumeratingAtPress_;
        enumerations_ = tool_.disks().calls() - enumerationsAtPress_;
        picture_ = picture;
    }

    // Adds this run to `figure`; false when the road did not end in PASS after a press.
    bool AddTo(RoadFigure& figure) const {
        if (!pressed_ || !result_ || picture_ != PICTURE_PASS) {
            return false;
        }
        const Clock::duration whole = *result_ - *pressed_;
        figure.whole.Add(Milliseconds(whole));
        figure.timer.Add(Milliseconds(timer_));
        figure.restart.Add(Milliseconds(restart_));
        figure.answering.Add(Milliseconds(answering_));
        figure.tool.Add(Milliseconds(cpu_));
        figure.blocked.Add(Milliseconds(whole - timer_ - restart_ - answering_ - cpu_));
        figure.toolPercent.Add(100.0 * Milliseconds(cpu_) / Milliseconds(whole));
        figure.enumerations.Add(enumerations_);
        figure.enumerating.Add(Milliseconds(enumerating_));
        figure.opening.Add(Milliseconds(opening_));
        figure.closing.Add(Milliseconds(closing_));
        return true;
    }

  private:
    ToolUnderTest& tool_;
    std::optional<Clock::time_point> pressed_;
    std::optional<Clock::time_point> result_;
    Clock::duration cpuAtPress_{};
    Clock::duration cpuAtWaitEnd_{};
    std::vector<Turn> turns_;
    Clock::duration cpu_{};
    Clock::duration answeringAtPress_{};
    Clock::duration answering_{};
    Clock::duration openingAtPress_{};
    Clock::duration opening_{};
    Clock::duration closingAtPress_{};
    Clock::duration closing_{};
    Clock::duration enumeratingAtPress_{};
    Clock::duration enumerating_{};
    int enumerationsAtPress_ = 0;
    int enumerations_ = 0;
    Clock::duration timer_{};
    Clock::duration restart_{};
    Clock::time_point waitBegun_{};
    bool away_ = false;
    Picture picture_ = PICTURE_IDLE;
};

}  // namespace

bool MeasureRoad(StickConductor& stick, const Setup& setup, RoadFigure& figure,
                 std::string& error) {
    for (int run = 0; run < setup.runs; ++run) {
        // A fresh stick at power-on for each run; the tool starts with it plugged in, as
        // the operator starts it.
        {
            ToolUnderTest plugging(setup.firmware);
            if (!PlugAndFind(stick, setup, plugging, error)) {
                return false;
            }
        }
        ToolUnderTest tool(setup.firmware);
        tool.dialog().OnInitDialog();
        tool.dialog().OnBnClickedBrowse();
        RoadWatch watch(tool);
        headless::LoopOptions options;
        options.tickMs = setup.tickMs;
        options.timeoutSeconds = 120;
        const bool ended = headless::RunLoop(tool.dialog(), tool.controls(), tool.monitor(),
                                             options, tool.out(), &watch);
        if (run == 0) {
            // The first road's opens and closes, one by one: where its opening time goes.
            for (const auto& open : tool.devices().opens()) {
                const char* what = !open.access                        ? "close"
                                   : *open.access == OpenAccess::Claim ? "claiming open"
                                                                       : "query open";
                std::printf("PROFILE road %s %.3f ms%s\n", what, open.milliseconds,
                            open.opened ? "" : " (refused)");
            }
            for (const auto& turn : watch.turns()) {
                std::printf("PROFILE road turn %.3f ms CPU, last logged: %s\n",
                            turn.cpuMilliseconds, turn.lastLine.c_str());
            }
        }
        if (!ended || !watch.AddTo(figure)) {
            error = "road " + std::to_string(run + 1) + " did not end in PASS after one press:\n" +
                    tool.Tail();
            return false;
        }
    }
    return true;
}

}  // namespace parvo::figures

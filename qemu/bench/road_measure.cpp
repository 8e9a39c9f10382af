#include "headless_loop.h"
#include "measures.h"

namespace parvo::figures {

namespace {

// Splits the road from the press to the result: every moment is spent in a request to the
// stick, in the loop's wait (for the stick to come back after ISP_CMD_EXECUTE, or else for
// the timer's next tick), or in the tool's own work.
class RoadWatch : public headless::LoopWatch {
  public:
    explicit RoadWatch(ToolUnderTest& tool) : tool_(tool) {}

    void Pressing() override {
        pressed_ = Clock::now();
        answeringAtPress_ = tool_.devices().answering();
        openingAtPress_ = tool_.devices().opening();
        enumeratingAtPress_ = tool_.disks().enumerating();
        enumerationsAtPress_ = tool_.disks().calls();
        tool_.devices().TakeRestartSent();
    }
    void WaitBegins() override {
        if (!pressed_ || result_) {
            return;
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
    }
    void ResultShown(Picture picture) override {
        if (!pressed_) {
            return;
        }
        result_ = Clock::now();
        answering_ = tool_.devices().answering() - answeringAtPress_;
        opening_ = tool_.devices().opening() - openingAtPress_;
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
        const Clock::duration own = whole - timer_ - restart_ - answering_;
        figure.whole.Add(Milliseconds(whole));
        figure.timer.Add(Milliseconds(timer_));
        figure.restart.Add(Milliseconds(restart_));
        figure.answering.Add(Milliseconds(answering_));
        figure.tool.Add(Milliseconds(own));
        figure.toolPercent.Add(100.0 * Milliseconds(own) / Milliseconds(whole));
        figure.enumerations.Add(enumerations_);
        figure.enumerating.Add(Milliseconds(enumerating_));
        figure.opening.Add(Milliseconds(opening_));
        return true;
    }

  private:
    ToolUnderTest& tool_;
    std::optional<Clock::time_point> pressed_;
    std::optional<Clock::time_point> result_;
    Clock::duration answeringAtPress_{};
    Clock::duration answering_{};
    Clock::duration openingAtPress_{};
    Clock::duration opening_{};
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
        if (!ended || !watch.AddTo(figure)) {
            error = "road " + std::to_string(run + 1) + " did not end in PASS after one press:\n" +
                    tool.Tail();
            return false;
        }
    }
    return true;
}

}  // namespace parvo::figures

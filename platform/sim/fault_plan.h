#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ports/device_io.h"

namespace parvo::sim {

// What an injected fault does to the request it meets.
enum class FaultKind {
    Fail1,  // the platform fails 1, 2, 3 or every attempt (not completed)
    Fail2,
    Fail3,
    FailAlways,
    CheckCondition,  // the stick answers CHECK CONDITION with sense data
    Timeout,         // the request times out (simulated: no real waiting)
    Vanish,          // the stick is pulled: this and every later request fails
    CorruptHeader,   // the stick answers, but the header it returns is corrupted
    // The stick carries out 1, 2 or 3 attempts but their answers are lost on the way back:
    // the host sees them not completed and retries what the stick has already done.
    Lost1,
    Lost2,
    Lost3,
};

// Which attempt meets which fault. A sending is one command sent 1 to 3 times: a retry is
// the same block sent again on the same handle right after it failed, anything else starts
// a new sending. Injected faults pick a sending by command and occurrence; random ones
// draw at each new sending.
class FaultPlan {
  public:
    // `command` is one of kCommandNames; `occurrence` counts its sendings (1 = the first).
    void Inject(const std::string& command, FaultKind kind, int occurrence);
    // Random faults on any sending with the given probability, reproducible by seed.
    void SetRandom(std::uint32_t seed, double probability);

    // The fault this attempt at `command` meets, if any.
    std::optional<FaultKind> Meet(int id, const ScsiRequest& request, const std::string& command);
    // The stick is gone: the sending in progress ends with it.
    void EndSending() { active_.reset(); }
    // How a request ended, whatever it reached, so that its repeat counts as a retry.
    void Ended(int id, const ScsiRequest& request, bool good);

  private:
    struct Fault {
        std::string command;
        FaultKind kind;
        int occurrence;
    };
    // The fault acting on the sending in progress, over its attempts.
    struct ActiveFault {
        FaultKind kind;
        int attemptsLeft;  // negative: every attempt
    };

    bool IsRetry(int id, const ScsiRequest& request) const;
    void StartSending(const std::string& command);

    std::vector<Fault> faults_;
    std::map<std::string, int> sendings_;
    std::optional<ActiveFault> active_;
    std::optional<std::mt19937> random_;
    double probability_ = 0;

    std::vector<std::uint8_t> lastCdb_;
    int lastId_ = kInvalidDeviceId;
    std::uint32_t lastLength_ = 0;
    bool lastGood_ = true;
};

}  // namespace parvo::sim

/*
 * Decides, for each request to the simulated stick, whether an injected or random fault strikes
 * it. Meet is called before each attempt and Ended after it. Ended's record lets the next Meet
 * tell a retry of a failed request from a new sending. Only a new sending looks for a fault, and
 * that fault then stays active over the sending's attempts until its count runs out.
 */
#include "fault_plan.h"

#include <algorithm>
#include <iterator>

namespace parvo::sim {
namespace {

// Gives how many attempts of one sending a fault lasts. -1 stands for every attempt, and any kind
// not listed lasts one attempt.
int AttemptsOf(FaultKind kind) {
    switch (kind) {
        case FaultKind::Fail2:
        case FaultKind::Lost2:
            return 2;
        case FaultKind::Fail3:
        case FaultKind::Lost3:
            return 3;
        case FaultKind::FailAlways:
            return -1;
        default:
            return 1;
    }
}

}  // namespace

void FaultPlan::Inject(const std::string& command, FaultKind kind, int occurrence) {
    faults_.push_back({command, kind, occurrence});
}

void FaultPlan::SetRandom(std::uint32_t seed, double probability) {
    random_.emplace(seed);
    probability_ = probability;
}

std::optional<FaultKind> FaultPlan::Meet(int id, const ScsiRequest& request,
                                         const std::string& command) {
    // Retries skip StartSending, so they keep the sending's fault and its count. Fail2 fails
    // attempts one and two (count 2 to 1 to 0) and lets the third attempt through.
    if (!IsRetry(id, request)) {
        StartSending(command);
    }
    if (!active_ || active_->attemptsLeft == 0) {
        return std::nullopt;
    }
    // A negative count is never decremented, so FailAlways fails every retry.
    if (active_->attemptsLeft > 0) {
        --active_->attemptsLeft;
    }
    return active_->kind;
}

void FaultPlan::Ended(int id, const ScsiRequest& request, bool good) {
    lastId_ = id;
    lastCdb_.assign(request.cdb.begin(), request.cdb.end());
    lastLength_ = request.length;
    lastGood_ = good;
}

bool FaultPlan::IsRetry(int id, const ScsiRequest& request) const {
    // lastGood_ starts true, so the first request is never a retry.
    return !lastGood_ && id == lastId_ && request.length == lastLength_ &&
           std::equal(request.cdb.begin(), request.cdb.end(), lastCdb_.begin(), lastCdb_.end());
}

void FaultPlan::StartSending(const std::string& command) {
    active_.reset();
    // Sendings are counted per command name, so occurrence 2 of one command does not depend on any
    // other command.
    const int n = ++sendings_[command];
    for (const Fault& fault : faults_) {
        // Faults are tried in injection order and the first match wins. A FailAlways with
        // occurrence 2 also matches sendings 3, 4 and later.
        if (fault.command == command &&
            (fault.occurrence == n ||
             (fault.kind == FaultKind::FailAlways && fault.occurrence <= n))) {
            active_ = ActiveFault{fault.kind, AttemptsOf(fault.kind)};
            return;
        }
    }
    // A random fault leaves the stick in place: a random vanish would end every run at
    // its first draw, so the stick is pulled only where a test asks for it by name.
    if (random_ && std::uniform_real_distribution<double>(0, 1)(*random_) < probability_) {
        // FailAlways, Vanish and Lost2 are never drawn.
        static constexpr FaultKind kKinds[] = {FaultKind::Fail1,   FaultKind::Fail2,
                                               FaultKind::Fail3,   FaultKind::CheckCondition,
                                               FaultKind::Timeout, FaultKind::CorruptHeader,
                                               FaultKind::Lost1,   FaultKind::Lost3};
        const FaultKind kind =
            kKinds[std::uniform_int_distribution<std::size_t>(0, std::size(kKinds) - 1)(*random_)];
        active_ = ActiveFault{kind, AttemptsOf(kind)};
    }
}

}  // namespace parvo::sim

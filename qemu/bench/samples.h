/*
 * Collects one measure's runs in milliseconds and reports their median, least and greatest.
 * Milliseconds turns a steady_clock span into fractional milliseconds.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace parvo::figures {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// The runs of one measure, in milliseconds; its median is the figure.
class Samples {
  public:
    void Add(double milliseconds) { values_.push_back(milliseconds); }
    std::size_t size() const { return values_.size(); }
    const std::vector<double>& values() const { return values_; }
    double Median() const {
        // An empty set gives 0 here, as Min and Max do.
        if (values_.empty()) {
            return 0;
        }
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        // With {4, 1, 3, 2}, the sorted values are 1, 2, 3, 4 and middle is 2, so the count is
        // even and the result is (2 + 3) / 2 = 2.5. With three values, it is the middle one.
        return sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
    double Min() const {
        return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end());
    }
    double Max() const {
        return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
    }

  private:
    std::vector<double> values_;
};

}  // namespace parvo::figures

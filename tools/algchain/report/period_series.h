// Per-period values in bounded memory, for the report's pictures: at most
// `capacity` stretches; when full, neighbouring stretches merge and each
// then covers twice as many periods. A long run costs no more than a short
// one, and add() never allocates once constructed (live adds from the
// graph's real-time thread); a copy allocates again as it adds.
#ifndef ALGCHAIN_TOOL_PERIOD_SERIES_H
#define ALGCHAIN_TOOL_PERIOD_SERIES_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace algtool {

class period_series {
public:
    enum class merge { max, sum };
    explicit period_series(merge how = merge::max, size_t capacity = 2048)
        : how_(how), capacity_(capacity)
    {
        values_.reserve(capacity_);
    }

    void add(double v)
    {
        if (open_ == 0) {
            values_.push_back(v);
        } else {
            values_.back() = combine(values_.back(), v);
        }
        if (++open_ == stride_) {
            open_ = 0;
            if (values_.size() == capacity_) {
                halve();
            }
        }
        periods_++;
    }

    // One value per stretch of stride() periods (the last may be shorter).
    const std::vector<double> &values() const { return values_; }
    size_t stride() const { return stride_; }
    size_t periods() const { return periods_; }
    // The periods the stretch i covers.
    size_t length(size_t i) const { return i + 1 < values_.size() || open_ == 0 ? stride_ : open_; }

private:
    double combine(double a, double b) const { return how_ == merge::max ? std::max(a, b) : a + b; }
    void halve()
    {
        size_t k = 0;
        for (size_t i = 0; i + 1 < values_.size(); i += 2) {
            values_[k++] = combine(values_[i], values_[i + 1]);
        }
        values_.resize(k);
        stride_ *= 2;
    }

    merge how_;
    size_t capacity_;
    size_t stride_ = 1;
    size_t open_ = 0;  // periods in the last stretch while it fills
    size_t periods_ = 0;
    std::vector<double> values_;
};

}  // namespace algtool

#endif

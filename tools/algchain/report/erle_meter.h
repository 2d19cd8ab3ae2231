// Echo return loss enhancement over the periods where only the far end
// talks: the reference is active and the microphone is quieter than it (a
// near talker would make it louder). run and live measure it alike; add()
// allocates nothing, so live calls it from the graph's real-time thread.
#ifndef ALGCHAIN_TOOL_ERLE_METER_H
#define ALGCHAIN_TOOL_ERLE_METER_H

#include <cmath>
#include <cstdint>

#include "period_series.h"
#include "report.h"

namespace algtool {

struct erle_meter {
    double in_sum = 0, out_sum = 0;
    uint64_t periods = 0;
    period_series in{period_series::merge::sum}, out{period_series::merge::sum},
        count{period_series::merge::sum};

    // One forward period: the microphone's and the output's mean squares,
    // and the reference period's met last (0 without one).
    void add(double mic, double out_ms, double ref)
    {
        constexpr double active = 3.1622776601683795e-5;  // -45 dBFS
        const bool far_only = ref > active && mic < ref && mic > 0;
        in.add(far_only ? mic : 0);
        out.add(far_only ? out_ms : 0);
        count.add(far_only ? 1 : 0);
        if (far_only) {
            in_sum += mic;
            out_sum += out_ms;
            periods++;
        }
    }

    double db() const { return out_sum > 0 ? 10 * std::log10(in_sum / out_sum) : -level_floor_db; }

    // The whole and, per stretch of the pictures, NaN where the far end
    // never talked alone.
    erle_result result() const
    {
        erle_result r;
        r.measured = periods > 0;
        r.periods = periods;
        if (r.measured) {
            r.db = db();
        }
        const auto &ins = in.values();
        for (size_t i = 0; i < ins.size(); i++) {
            const double n = count.values()[i];
            const double o_sum = out.values()[i];
            r.per_stretch.push_back(n > 0 && o_sum > 0 ? 10 * std::log10(ins[i] / o_sum)
                                                       : std::nan(""));
        }
        r.stride = in.stride();
        return r;
    }
};

}  // namespace algtool

#endif

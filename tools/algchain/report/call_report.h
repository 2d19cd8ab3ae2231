// run --near FILE --echo FILE: the figures of a voice call from its known
// parts (call_score.h), shown by the summary, the JSON and the report.
#ifndef ALGCHAIN_TOOL_CALL_REPORT_H
#define ALGCHAIN_TOOL_CALL_REPORT_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algchain.h"
#include "call_score.h"

namespace algtool {

struct options;

struct call_result {
    bool measured = false;
    std::string near_path, echo_path;
    // The forward input at the output's rate: the room noise is what the
    // near talker and the echo leave of it.
    bool noise_known = false;
    call_score score;
};

// The first channel of the forward output, period by period, as fractions
// of full scale.
class output_keeper {
public:
    void add(const void *data, size_t frames, const alg_cfg &cfg);
    const std::vector<double> &samples() const { return samples_; }

private:
    std::vector<double> samples_;
    std::vector<int32_t> scratch_;
};

// Before the run: the parts can be read and no output of the run names
// them; throws tool_error.
void check_call_parts(const options &o);

// After the run: the parts read and the output scored. `out_rate` is the
// forward output's rate, which the parts must have.
call_result score_run(const options &o, const std::vector<double> &out, uint32_t out_rate);

// "  call against its parts: ..." lines of the text summary.
std::string format_call(const call_result &c);
nlohmann::ordered_json call_json(const call_result &c);

}  // namespace algtool

#endif

// The XML utility stand-in on a document and a script of cursor operations,
// both from the input: the script is its tail, the document the rest. Several cursors copy and move
// over one open document.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_xml_parser.h"
#include "fuzz_support.h"

namespace {

// Filled once at start-up and then used by every run.
audio_utils_ops g_ops;
std::string g_path;

// Besides ordinary names, the list holds a bare prefix, a name without the prefix, a non-ASCII
// name and a null pointer.
const char *const queries[] = {
    "-Tmodule", "-Thandle", "-Tconfig", "-Trconfig", "-Tinput", "-Toutput",    "-Tc1",
    "-Tchain",  "-Troot",   "-Tdeep",   "-T",        "module",  "-Tm\xc3\xa9", nullptr,
};
const char *const properties[] = {
    "lib", "itf", "sample_rate", "channel_num", "format", "period", "interlace", "id", "", nullptr,
};

// N comes from the array, so the range follows the list when entries are added. The upper bound is
// inclusive, and the closing null entry can be picked like the others.
template <size_t N> const char *pick(FuzzedDataProvider &fdp, const char *const (&list)[N])
{
    return list[fdp.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A single path serves the whole process; each run overwrites the document of the run before.
    g_path = algfuzz::temp_root() + "/doc.xml";
    if (open_audio_utils_lib(&g_ops) != 0) {
        algfuzz::broken("open_audio_utils_lib");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The last byte counts the steps; each step takes four bytes before it.
    size_t steps_wanted = size > 0 ? data[size - 1] % 65 : 0;
    size_t script = size > 0 ? steps_wanted * 4 + 1 : 0;
    // An input shorter than its script becomes script entirely and leaves an empty document.
    if (script > size) {
        script = size;
    }
    std::string doc(reinterpret_cast<const char *>(data), size - script);
    std::string ops(reinterpret_cast<const char *>(data) + (size - script), script);
    algfuzz::write_file(g_path, reinterpret_cast<const uint8_t *>(doc.data()), doc.size());

    // Cursor 0 owns the document; 1..3 are copies; 4 is never opened.
    xml_cursor cursors[5];
    // Cleared with memset so that padding is zero too; the check after a failed open compares
    // whole cursors byte by byte.
    std::memset(cursors, 0, sizeof(cursors));
    if (g_ops.open_xml(g_path.c_str(), &cursors[0]) < 0) {
        xml_cursor zero;
        std::memset(&zero, 0, sizeof(zero));
        if (std::memcmp(&cursors[0], &zero, sizeof(zero)) != 0) {
            algfuzz::broken("a failed open_xml changed the cursor");
        }
        return 0;
    }
    FuzzedDataProvider steps(reinterpret_cast<const uint8_t *>(ops.data()), ops.size());
    // When the bytes run out within a step, the provider returns the lowest value of each
    // remaining range, so the last step still completes.
    while (steps.remaining_bytes() > 0) {
        uint8_t op = steps.ConsumeIntegralInRange<uint8_t>(0, 8);
        xml_cursor *c = &cursors[steps.ConsumeIntegralInRange<size_t>(0, 4)];
        // Starts at 1 so that copy_cursor cannot overwrite the owner, which the final close still
        // needs. It may be the same cursor as c.
        xml_cursor *other = &cursors[steps.ConsumeIntegralInRange<size_t>(1, 4)];
        const char *query = pick(steps, queries);
        const char *property = pick(steps, properties);
        switch (op) {
        case 0: (void)g_ops.copy_cursor(other, c); break;
        case 1: (void)g_ops.find_node(c, query); break;
        case 2: (void)g_ops.find_child(c, query); break;
        case 3: (void)g_ops.next_node(c, query); break;
        case 4: {
            int n = g_ops.count_nodes(c, query);
            if (n < -22) {
                algfuzz::broken("count_nodes below its error values");
            }
            break;
        }
        case 5: {
            char *text = nullptr;
            // Neither starting value can pass for a result: success needs a non-null text and a
            // length of 0 or more, while failure must leave both as they are.
            int aux = -1;
            int r = g_ops.get_prop_str(c, property, &text, &aux);
            if (r == 0 && (text == nullptr || aux != static_cast<int>(std::strlen(text)))) {
                algfuzz::broken("get_prop_str success without its text");
            }
            if (r != 0 && (text != nullptr || aux != -1)) {
                algfuzz::broken("a failed get_prop_str wrote its outputs");
            }
            // The caller owns the returned text. After a failure this frees null, which does
            // nothing.
            std::free(text);
            break;
        }
        case 6: {
            // The 7 is a marker that a failed call must leave in place; a successful result is not
            // checked.
            int value = 7;
            int r = g_ops.get_prop_int(c, property, &value);
            if (r != 0 && value != 7) {
                algfuzz::broken("a failed get_prop_int wrote its result");
            }
            break;
        }
        // The owner is skipped before close_xml is called, so the document stays open until the
        // script ends.
        case 7:
            // Closing through a copy or an unopened cursor must be refused.
            if (c != &cursors[0] && g_ops.close_xml(c) == 0) {
                algfuzz::broken("close_xml accepted a cursor that owns nothing");
            }
            break;
        // Copies the owner's present position into c, which gives a moved or unopened cursor a
        // fresh start.
        default:
            // Never onto the owner itself: a copy owns nothing.
            if (c != &cursors[0]) {
                (void)g_ops.copy_cursor(c, &cursors[0]);
            }
            break;
        }
    }
    // Whatever the script did, cursor 0 must still close its document. The copies need no close of
    // their own.
    if (g_ops.close_xml(&cursors[0]) != 0) {
        algfuzz::broken("close_xml of the owner");
    }
    return 0;
}

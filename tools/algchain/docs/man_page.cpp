#include "man_page.h"

#include "options.h"

namespace algtool {

namespace {

// Text for roff: a leading '.' or '\'' would start a request, '\' an escape,
// '-' should be a minus in option names.
std::string roff(const std::string &text)
{
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        line_start = c == '\n';
    }
    return out;
}

// Help and description texts break lines for the terminal; man fills them.
std::string paragraph(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\n') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\n.PP\n";
            i++;
        } else {
            out += ' ';
        }
    }
    // roff() must not escape the requests made here.
    std::string escaped;
    size_t start = 0;
    for (size_t pp = out.find("\n.PP\n");; pp = out.find("\n.PP\n", start)) {
        escaped += roff(out.substr(start, pp - start));
        if (pp == std::string::npos) {
            break;
        }
        escaped += "\n.PP\n";
        start = pp + 5;
    }
    return escaped;
}

std::string bold(const std::string &text)
{
    return "\\fB" + roff(text) + "\\fR";
}

std::string italic(const std::string &text)
{
    return "\\fI" + roff(text) + "\\fR";
}

// A first session with the tool, each command once.
std::string examples()
{
    struct example {
        const char *what;
        const char *line;
    };
    const example rows[] = {
        {"Check a store file without any module library:", "algchain lint audiohal_alg_store.xml"},
        {"List the module libraries of the search path, then what one says of itself:",
         "algchain describe\nalgchain describe gain"},
        {"Build every chain of the store with the modules it names:",
         "algchain check --store audiohal_alg_store.xml"},
        {"Run a recording through chain playback at -6 dB and write a report:",
         "algchain run --store audiohal_alg_store.xml --chain playback \\\n"
         "    --set \"gain_db=-6\" --report report.html in.wav out.wav"},
        {"Step the volume down to -20 dB at 2.5 s and mute it from period 300 on:",
         "algchain run --store audiohal_alg_store.xml --chain playback \\\n"
         "    --set-at 2.5:gain_db=-20 --set-at P300:mute=1 in.wav out.wav"},
        {"Run a call: the microphone forward, the far end as the reverse reference:",
         "algchain run --store audiohal_alg_store.xml --chain voice_call --by-index \\\n"
         "    mic.wav clean.wav --reverse far_end.wav reference.wav"},
        {"Run every call of a corpus folder, four at a time, with a report per call linked "
         "from the batch's:",
         "algchain run --store audiohal_alg_store.xml --chain voice_call --by-index -j 4 \\\n"
         "    --in-dir mics --ref-dir far_ends --out-dir clean \\\n"
         "    --report batch.html --report-dir calls"},
        {"Run the first of three shards of a list (shards 1/3 and 2/3 on other hosts):",
         "algchain run --store audiohal_alg_store.xml --chain playback \\\n"
         "    --batch calls.txt --shard 0/3 --json shard0.jsonl"},
        {"Merge the shards' calls into the summary of the whole list:",
         "algchain summarize shard0.jsonl shard1.jsonl shard2.jsonl --report corpus.html"},
        {"Sweep the gain from -20 to 0 dB in steps of 5 (out.gain_db=-20.wav ...):",
         "algchain run --store audiohal_alg_store.xml --chain playback \\\n"
         "    in.wav out.wav --sweep gain_db=-20:0:5 --report sweep.html"},
        {"Draw a chain's modules and buffers:",
         "algchain graph --store audiohal_alg_store.xml --chain playback -o playback.svg"},
        {"Clean the microphone of a call on the live PipeWire graph into the virtual source "
         "algchain.voice_call:",
         "algchain live --store audiohal_alg_store.xml --chain voice_call --by-index --capture"},
        {"Play through a chain live: applications play into the virtual sink algchain.playback, "
         "the default sink plays its output; set a parameter while listening and keep a report:",
         "algchain live --store audiohal_alg_store.xml --chain playback --report live.html\n"
         "set gain_db=-6\n"
         "quit"},
        {"Complete the tool's words in bash:", "source <(algchain completion bash)"},
    };
    std::string out;
    for (const example &e : rows) {
        out += ".PP\n" + roff(e.what) + "\n.PP\n.RS\n.nf\n" + roff(e.line) + "\n.fi\n.RE\n";
    }
    return out;
}

}  // namespace

std::string man_page()
{
    std::string out = ".\\\" Made by algchain_docs from the tool's tables; do not edit.\n"
                      ".TH ALGCHAIN 1 \"\" \"" +
                      roff(version_text().substr(0, version_text().size() - 1)) +
                      "\" \"User Commands\"\n"
                      ".SH NAME\n"
                      "algchain \\- build, run and inspect audio algorithm chains\n"
                      ".SH SYNOPSIS\n";
    for (const auto &c : command_table()) {
        out += ".B algchain " + roff(c.name) + "\n" + paragraph(c.synopsis) + "\n.br\n";
    }
    out += ".B algchain\n\\-\\-version | \\-\\-help\n"
           ".SH DESCRIPTION\n"
           "algchain builds the algorithm chains of a chain store file "
           "(audiohal_alg_store.xml) with the audio library on a workstation, runs "
           "WAV files through them, shows what they were built into, and shows what "
           "module libraries say of themselves.\n"
           ".SH COMMANDS\n";
    for (const auto &c : command_table()) {
        out += ".SS " + roff(c.name) + "\n" + paragraph(c.description) + "\n";
        bool any = false;
        for (const auto &d : option_table()) {
            if ((d.commands & command_bit(c.cmd)) == 0) {
                continue;
            }
            if (!any) {
                out += ".PP\nOptions:\n";
                any = true;
            }
            out += ".TP\n" + option_label(d, bold, italic) + "\n" + paragraph(d.help) + "\n";
        }
    }
    out += ".SH ENVIRONMENT\n"
           ".TP\n.B ALGCHAIN_MODULE_PATH\n"
           "Folders, separated by ':', where module libraries named by a store's "
           "\\fBlib\\fR, by \\fB\\-\\-lib\\fR \\fINAME\\fR or by \\fBdescribe\\fR "
           "\\fINAME\\fR are looked for as libalg_\\fINAME\\fR.so, then \\fINAME\\fR.so, "
           "after those of \\fB\\-\\-module\\-path\\fR and before the installed module "
           "folder and the tool's own ../lib (a build tree).\n"
           ".TP\n.B HILOG_LEVEL\n"
           "D, I, W or E: show the library's log lines from that level on stderr; by "
           "default they are collected and shown only where they explain a failure.\n"
           ".SH EXIT STATUS\n"
           "0 on success, 1 when a chain, a file or a module fails, 2 for a command line "
           "that cannot be understood.\n"
           ".SH EXAMPLES\n" +
           examples() +
           ".SH FILES\n"
           ".TP\n.I <prefix>/lib/algchain/\n"
           "the installed module folder.\n"
           ".TP\n.I <prefix>/share/algchain/audiohal_alg_store.rng\n"
           "the schema of the store file, for \\fBxmllint \\-\\-relaxng\\fR.\n"
           ".TP\n.I <prefix>/share/doc/algchain/\n"
           "store-format.md, the reference of the store file; algchain-json.md, the JSON "
           "that run, check, lint, describe and live write; architecture.md, how the library "
           "is built.\n"
           ".SH SEE ALSO\n"
           "\\fBxmllint\\fR(1); <prefix>/share/doc/algchain/store-format.md, the reference "
           "of the store file; <prefix>/include/algchain.h, the module contract.\n";
    return out;
}

}  // namespace algtool

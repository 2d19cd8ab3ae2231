// A main for libFuzzer harnesses where there is no libFuzzer (gcc): runs
// LLVMFuzzerTestOneInput once on each file named, or on each regular file
// of a folder named, so that a corpus replays as a regression test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Expands each argument into a list of files, reads each file whole and hands it to the harness,
// all in one process, so state the harness keeps carries over between inputs. The first path that
// cannot be read ends the run with status 1. The harness's return value is dropped, so a finding
// must end the process itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, so a harness that defines no initializer still links; its address is then null, which main
// tests.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool run_file(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t block[4096];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0) {
        data.insert(data.end(), block, block + n);
    }
    // fread gives 0 at end of file and on error alike; only the stream tells them apart, so ask
    // before fclose.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "%s: read failed\n", path.c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int inputs = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st {};
        if (stat(argv[i], &st) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            DIR *dir = opendir(argv[i]);
            if (dir == nullptr) {
                std::perror(argv[i]);
                return 1;
            }
            while (const dirent *e = readdir(dir)) {
                const std::string path = std::string(argv[i]) + "/" + e->d_name;
                struct stat fst {};
                // stat follows symbolic links; "." and "..", subfolders and entries that cannot be
                // examined are skipped, without descending.
                if (stat(path.c_str(), &fst) == 0 && S_ISREG(fst.st_mode)) {
                    files.push_back(path);
                }
            }
            closedir(dir);
        } else {
            files.push_back(argv[i]);
        }
        for (const std::string &file : files) {
            if (!run_file(file)) {
                return 1;
            }
            inputs++;
        }
    }
    // No arguments or an empty folder gives 0 inputs and still succeeds.
    std::printf("%s: %d input(s) run\n", argv[0], inputs);
    return 0;
}

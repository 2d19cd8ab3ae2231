// The built algchain command as its tests run it: one spawn with stdout and
// stderr captured and the environment set per run, and a fixture with a
// temporary folder per test for what the tool reads and writes.
#ifndef ALGCHAIN_TEST_TOOL_RUN_H
#define ALGCHAIN_TEST_TOOL_RUN_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "read_file.h"

extern char **environ;

namespace algtest {

// The lines of text that begin with prefix ("" for every line).
inline std::vector<std::string> lines_of(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(prefix, 0) == 0) {
            lines.push_back(l);
        }
    }
    return lines;
}

struct tool_result {
    int status = -1;  // the exit status, 128 + the signal that ended it, -1 not started
    std::string out, err;
    std::vector<std::string> err_lines() const { return lines_of(err, ""); }
};

// This process's environment without the variables named in unset, and with
// each "VAR=value" of set in place of any VAR it had.
inline std::vector<std::string> tool_environment(const std::vector<std::string> &set,
                                                 const std::vector<std::string> &unset = {})
{
    std::vector<std::string> names = unset;
    for (const auto &s : set) {
        names.push_back(s.substr(0, s.find('=')));
    }
    std::vector<std::string> env = set;
    for (char **e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        bool dropped = false;
        for (const auto &n : names) {
            dropped = dropped || entry.rfind(n + "=", 0) == 0;
        }
        if (!dropped) {
            env.push_back(entry);
        }
    }
    return env;
}

// Runs argv[0] (a path) with argv and env. stdout and stderr go through two
// files in capture_dir, removed again before it returns.
inline tool_result run_captured(std::vector<std::string> argv, std::vector<std::string> env,
                                const std::string &capture_dir)
{
    const std::string out = capture_dir + "/.stdout", err = capture_dir + "/.stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> args, envp;
    for (auto &a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    for (auto &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    tool_result r;
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_file(out);
    r.err = read_file(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// A fresh folder /tmp/<prefix>XXXXXX per test, removed with all it holds.
// The tool's command line with args, behind the launcher (for a cross build,
// "emulator|arg|..."; empty otherwise).
inline std::vector<std::string> launched_command(const std::string &launcher,
                                                 const std::string &tool,
                                                 const std::vector<std::string> &args)
{
    std::vector<std::string> all;
    for (size_t start = 0; !launcher.empty() && start <= launcher.size();) {
        const size_t bar = launcher.find('|', start);
        all.push_back(launcher.substr(start, bar - start));
        start = bar == std::string::npos ? launcher.size() + 1 : bar + 1;
    }
    all.push_back(tool);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class tool_fixture : public testing::Test {
protected:
    explicit tool_fixture(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        std::string tmpl = "/tmp/" + prefix_ + "XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // For tests of a tool that must clean up after itself: removes the
    // files the test made, then expects the folder empty, naming what the
    // tool left, and removes it.
    void expect_nothing_left()
    {
        for (const auto &f : made_) {
            unlink(f.c_str());
        }
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            left.push_back(e.path().filename().string());
        }
        EXPECT_TRUE(left.empty()) << "the tool left " << left.front() << " in " << dir_;
        std::filesystem::remove_all(dir_);
    }

    // A path in the folder, kept in made_.
    std::string path(const std::string &name)
    {
        made_.push_back(dir_ + "/" + name);
        return made_.back();
    }

    std::string write(const std::string &name, const std::string &text)
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    std::string dir_;
    std::vector<std::string> made_;

private:
    std::string prefix_;
};

}  // namespace algtest

#endif

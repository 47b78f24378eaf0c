// Helpers of the end-to-end tests: the JSON lines that veyra-devsim and
// veyractl write, waiting for a condition with a time limit, firmware images
// and job files, veyractl run in side A, and the fixture that starts veyra and
// a simulated fleet in two namespaces.
#pragma once

#include "netns.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelmora::e2e {

// Every complete JSON line of the file (a line still being written is skipped).
inline std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded())
            out.push_back(j);
    }
    return out;
}

// Ends the test as skipped (kSkipCode) when the simulator at `path` (the
// build's DEVSIM_PATH, empty when tools/veyra-devsim is not built) is missing.
inline void RequireDevsimOrSkip(const std::string& path) {
    if (path.empty() || !std::filesystem::exists(path)) {
        std::fprintf(stderr, "skipped: veyra-devsim is not built in this tree\n");
        std::exit(netns::kSkipCode);
    }
}

inline bool WaitFor(const std::function<bool()>& condition, int seconds) {
    return netns::WaitFor(condition, std::chrono::seconds(seconds), std::chrono::milliseconds(100));
}

// How many requests with one of these command codes veyra-devsim logged.
inline size_t CountRequests(const std::filesystem::path& events, const std::vector<int>& commands) {
    size_t n = 0;
    for (const auto& e : ReadJsonLines(events)) {
        if (e.value("event", "") != "request")
            continue;
        const int command = e.value("command", -1);
        for (int c : commands)
            n += command == c ? 1 : 0;
    }
    return n;
}

// The last complete JSON line of the file (a summary), or an empty object.
inline nlohmann::json LastJsonLine(const std::filesystem::path& file) {
    const auto lines = ReadJsonLines(file);
    return lines.empty() ? nlohmann::json::object() : lines.back();
}

// A plain image (CPU type 176) of `size` bytes with `tag` (such as
// "@(#)Version: KM-R8 v2.1.0.3 rc1") at offset 4096, then its 37-byte trailer.
inline std::vector<uint8_t> FirmwareImage(size_t size, const std::string& tag) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t((i * 2654435761u) >> 13);
    std::copy(tag.begin(), tag.end(), image.begin() + 4096);
    image[4096 + tag.size()] = 0;
    std::vector<uint8_t> trailer(37, 0);
    trailer[5] = 0xDE;
    trailer[6] = 0xCA;
    trailer[7] = 0xFA;
    trailer[8] = 0xAD;
    trailer[30] = 176;
    image.insert(image.end(), trailer.begin(), trailer.end());
    return image;
}

inline void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A job file as veyractl fw-job and fw-update read it: one firmware item.
inline void WriteJob(const std::filesystem::path& file, const std::vector<std::string>& targets,
                     const std::filesystem::path& directory, const std::string& image) {
    std::ofstream(file) << nlohmann::json{{"targets", targets},
                                          {"directory", directory.string()},
                                          {"items",
                                           nlohmann::json::array({{{"type", 1}, {"file", image}}})}}
                               .dump();
}

// Runs `argv` in side A to its end and returns its exit status. With
// `output`, its standard output goes to that file: the shell only redirects,
// and the words reach the program as they are, quotes and all.
inline int RunInA(netns::NetnsPair& net, const std::vector<std::string>& argv,
                  const std::filesystem::path& output = {}) {
    if (output.empty())
        return net.Wait(net.Spawn(net.nsA(), argv));
    std::vector<std::string> shell{"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh",
                                   output.string()};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return net.Wait(net.Spawn(net.nsA(), shell));
}

// Starts `argv` (its first word the program's path) with this process's
// environment, `env` ("NAME=value") in place of the same names, and its
// standard output and error into the files `out` and `err`. The child's PID,
// or -1.
inline pid_t SpawnWithOutput(std::vector<std::string> argv, std::vector<std::string> env,
                             const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const size_t own = env.size();
    for (char** e = environ; *e; ++e) {
        const std::string_view inherited(*e);
        const bool replaced =
            std::any_of(env.begin(), env.begin() + long(own), [&](const std::string& v) {
                return inherited.starts_with(std::string_view(v).substr(0, v.find('=') + 1));
            });
        if (!replaced)
            env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A child's exit code from waitpid's status; 128 plus the signal that ended it.
inline int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The programs a test built, by path (the build's VEYRA_PATH, VEYRACTL_PATH
// and DEVSIM_PATH).
struct Programs {
    std::string veyra, veyractl, devsim;
};

// veyra hidden in side A (10.9.0.1), veyra-devsim in side B (10.9.0.2), and
// veyractl as the sibling in side A. The test's folder, fresh for each test,
// is veyra's KELMORA_HOME and holds fw/ for the images; XDG_DATA_HOME and
// XDG_STATE_HOME point into it, so the job reports and the journal stay there too.
class ProgramAndFleetTest : public ::testing::Test {
  protected:
    ProgramAndFleetTest(std::string folderName, Programs programs)
        : folderName_(std::move(folderName)), programs_(std::move(programs)) {}

    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        RequireDevsimOrSkip(programs_.devsim);
        dir_ = std::filesystem::temp_directory_path() /
               (folderName_ + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "fw");
        std::string error;
        net_ = netns::NetnsPair::Create({.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"},
                                        &error);
        ASSERT_TRUE(net_) << error;
        ::setenv("KELMORA_HOME", dir_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    void TearDown() override {
        net_.reset();  // SIGTERM to every child, then the namespaces go
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The fleet in side B, logging to events_, then veyra, ready for siblings.
    void StartFleetAndProgram(const std::filesystem::path& fleet) {
        ASSERT_GT(net_->Spawn(net_->nsB(), {programs_.devsim, "--interface", net_->ifB(), "--fleet",
                                            fleet.string(), "--events-json", events_.string()}),
                  0);
        ASSERT_GT(net_->Spawn(net_->nsA(), {programs_.veyra, "h"}), 0);
        ASSERT_TRUE(WaitFor([&] { return Veyractl({"exists"}) == 0; }, 15));
    }
    int Veyractl(const std::vector<std::string>& args, const std::filesystem::path& output = {}) {
        std::vector<std::string> argv{programs_.veyractl};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunInA(*net_, argv, output);
    }
    // A job file in the test's folder for `image` in fw/.
    std::filesystem::path Job(const std::string& name, const std::vector<std::string>& targets,
                              const std::string& image) {
        const std::filesystem::path path = dir_ / name;
        WriteJob(path, targets, dir_ / "fw", image);
        return path;
    }

    std::filesystem::path dir_;
    std::filesystem::path events_ = std::filesystem::temp_directory_path() / "unused";
    std::unique_ptr<netns::NetnsPair> net_;

  private:
    std::string folderName_;
    Programs programs_;
};

}  // namespace kelmora::e2e

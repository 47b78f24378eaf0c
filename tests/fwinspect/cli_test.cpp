// veyra-fwinspect run as a user runs it: output, messages and exit status.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "image_builder.h"

using namespace kelmora::fwinspect::testing;

namespace {

// Runs the inspector binary through the shell on small image files and compares its exit status
// and both output streams with what a user should see. The fixture writes two good images and two
// bad ones into a temporary directory, new for each test. Inspector then redirects the program's
// output into files in that same directory and reads them back.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, adding an escaped quote and reopening: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The arguments are pasted into the command line as shell text, so callers must quote paths
// themselves. Each call overwrites the output files of the one before.
RunResult Inspector(const TempDir& dir, const std::string& args) {
    std::string out = (dir.path() / "stdout").string(), err = (dir.path() / "stderr").string();
    int rc = std::system((std::string(INSPECTOR) + " " + args + " >" + out + " 2>" + err).c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // std::system returns a wait status, not the exit code. A shell that did not exit normally
    // gives -1, which matches no expected status.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        plain =
            dir.Write("plain.bin", PlainImage(176, {{64, Tag("@(#)Version: ABC v2.0.1.7 rc3")}}));
        gz = dir.Write(
            "gz.bin",
            CompressedImage(
                178, ZeroBody(0x1000,
                              {{8, Tag("@(#)Version: XY build 3.1.0.12 by ops (standalone)")}})));
        Bytes bad = PlainImage(176, {});
        // Clears one byte 32 bytes before the end, inside the trailer's magic. No byte of
        // 0xADFACADE is zero, so this is sure to break it.
        bad[bad.size() - 37 + 5] = 0;
        badMagic = dir.Write("bad-magic.bin", bad);
        shortFile = dir.Write("short.bin", Bytes(1000, 0));
    }
    TempDir dir;
    std::filesystem::path plain, gz, badMagic, shortFile;
};

TEST_F(Cli, PrintsEachImageAsText) {
    RunResult r = Inspector(dir, Quote(plain) + " " + Quote(gz));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.string() +
                         "\n"
                         "  CPU type  176 (plain image)\n"
                         "  name      ABC\n"
                         "  version   2.0.1.7\n"
                         "  suffix    rc3\n"
                         "\n" +
                         gz.string() +
                         "\n"
                         "  CPU type  178 (compressed image)\n"
                         "  name      XY build 3 1 0 12 by ops\n"
                         "  version   3.1.0.12\n"
                         "  suffix    (none)\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, JsonLinesAndAMessageForEachFailure) {
    std::string missing = (dir.path() / "missing.bin").string();
    // The order of the files fixes the indexes used below, 0 for the plain image up to 5 for the
    // compressed one. A good image comes last to show that failures do not stop the run.
    RunResult r =
        Inspector(dir, "--json " + Quote(plain) + " " + Quote(badMagic) + " " + Quote(shortFile) +
                           " " + Quote(missing) + " " + Quote(dir.path()) + " " + Quote(gz));
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    // Must end the test on a mismatch, as the code below indexes up to 5.
    ASSERT_EQ(objects.size(), 6u) << r.out;

    EXPECT_EQ(
        objects[0],
        nlohmann::json::parse(
            R"({"file":")" + plain.string() +
            R"(","result":176,"cpu_type":176,"compressed":false,"name":"ABC",)"
            R"("version":"2.0.1.7","version_number":33554695,"suffix":"rc3","partial":false})"));
    EXPECT_EQ(objects[5]["name"], "XY build 3 1 0 12 by ops");
    EXPECT_EQ(objects[5]["compressed"], true);

    struct Failure {
        size_t index;
        int result;
        std::string message;
    } failures[] = {
        {1, -3, "not a firmware image: the trailer's magic is not 0xADFACADE"},
        {2, -5, "not a firmware image: shorter than 1048576 bytes (1 MiB)"},
        {3, -7, "cannot open: No such file or directory"},
        {4, -7, "cannot open: is a directory"},
    };
    for (const Failure& f : failures) {
        const nlohmann::json& o = objects[f.index];
        EXPECT_EQ(o["result"], f.result) << o;
        EXPECT_EQ(o["error"], f.message) << o;
        // Standard error carries the messages of all four failures, so each is searched for
        // together with its file name.
        EXPECT_NE(r.err.find(o["file"].get<std::string>() + ": " + f.message), std::string::npos)
            << r.err;
    }
}

TEST_F(Cli, UsageErrors) {
    for (std::string args : {"", "--bogus x", "--json"}) {
        RunResult r = Inspector(dir, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("Usage: veyra-fwinspect"), std::string::npos) << args;
    }
    EXPECT_EQ(Inspector(dir, "--help").status, 0);
}

}  // namespace

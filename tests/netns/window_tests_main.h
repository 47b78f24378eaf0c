// The main() of a window test program that runs in a namespace pair:
// veyra-devsim answers on side B, and this process (Qt, the window and every
// thread they start) moves into side A before the tests run.
#pragma once

#include "netns.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace kelmora::netns {

// Starts `devsim` with "-i <side B's interface>" and `devsimArgs` on side B,
// enters side A, runs `beforeTests` under the QApplication, then every test.
// *net is set for the tests' use; `dir` is removed at the end.
inline int RunWindowTestsInNamespace(int argc, char** argv, const NetnsOptions& options,
                                     const std::string& devsim,
                                     const std::vector<std::string>& devsimArgs,
                                     const std::filesystem::path& dir, NetnsPair** net,
                                     const std::function<void()>& beforeTests = {}) {
    std::string error;
    std::unique_ptr<NetnsPair> pair = NetnsPair::Create(options, &error);
    if (!pair) {
        std::fprintf(stderr, "cannot create the namespaces: %s\n", error.c_str());
        return 1;
    }
    *net = pair.get();
    std::vector<std::string> argvB = {devsim, "-i", pair->ifB()};
    argvB.insert(argvB.end(), devsimArgs.begin(), devsimArgs.end());
    if (pair->Spawn(pair->nsB(), argvB) < 0) {
        std::fprintf(stderr, "cannot start veyra-devsim\n");
        return 1;
    }
    if (!NetnsPair::Enter(pair->nsA())) {
        std::fprintf(stderr, "cannot enter %s\n", pair->nsA().c_str());
        return 1;
    }
    int result;
    {
        QApplication app(argc, argv);
        if (beforeTests)
            beforeTests();
        result = RUN_ALL_TESTS();
    }
    pair.reset();
    *net = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace kelmora::netns

#pragma once

#include "base/child_process.hpp"
#include "base/run_with_timeout.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvantile::test_support {

// git as a person runs it at a terminal (none of the desktop's hardening), with a commit
// identity of its own. The trimmed standard output; a git that fails fails the test.
inline std::string git(const std::string& dir, const std::vector<std::string>& args) {
    using namespace std::chrono_literals;
    ChildCommand command("git");
    command.args({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-C", dir})
        .args(args);
    auto output = run_with_timeout(command, 20s);
    if (!output) {
        ADD_FAILURE() << "git did not run in " << dir;
        return "";
    }
    if (!output->status.success())
        ADD_FAILURE() << "git failed in " << dir << ": " << output->stderr_bytes;
    std::string out = output->stdout_bytes;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A checkout at `dir` on "main" with one commit (a README) and, unless `origin` is empty, an
// "origin" remote.
inline std::string make_repo(const std::string& dir, const std::string& origin = "") {
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    std::ofstream(dir + "/README") << "hello\n";
    git(dir, {"add", "README"});
    git(dir, {"commit", "-q", "-m", "first"});
    if (!origin.empty())
        git(dir, {"remote", "add", "origin", origin});
    return dir;
}

// A bare repository as the remote, and a clone of it: "main" with one commit and
// "feature/x" one commit further, both on the remote.
struct OriginAndClone {
    std::string origin;
    std::string clone;
};

inline OriginAndClone make_origin_and_clone(const std::string& root) {
    OriginAndClone made{root + "/origin.git", root + "/clone"};
    std::filesystem::create_directories(made.origin);
    git(made.origin, {"init", "-q", "--bare", "-b", "main"});
    const std::string seed = make_repo(root + "/seed", made.origin);
    git(seed, {"push", "-q", "origin", "main"});
    git(seed, {"checkout", "-q", "-b", "feature/x"});
    git(seed, {"commit", "-q", "--allow-empty", "-m", "on feature/x"});
    git(seed, {"push", "-q", "origin", "feature/x"});
    git(root, {"clone", "-q", made.origin, made.clone});
    std::filesystem::remove_all(seed);
    return made;
}

} // namespace corvantile::test_support

#pragma once

// Running the headless runner as a child process from a test, in a temporary folder of the test's own.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace runnertest
{
struct RunResult
{
    int status = -1;
    std::string output;
};

// Runs `command` through the shell: what it prints on standard output and its exit status (-1 when it could not
// start or did not exit).
inline RunResult RunCommand(const std::string& command)
{
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), (int)buffer.size(), pipe) != nullptr)
        result.output += buffer.data();
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A new folder /tmp/<prefix>XXXXXX; empty when it could not be made.
inline std::string MakeTemporaryRoot(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    const char* root = mkdtemp(pattern.data());
    return root != nullptr ? std::string(root) : std::string();
}

inline void RemoveTemporaryRoot(const std::string& root)
{
    std::error_code error;
    std::filesystem::remove_all(root, error);
}
}

// The scripted game run shared by the process tests: the seeded path, the taps that follow it, running the game
// program and reading its text log.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SeededRunSupport.h"

namespace gamerun
{
inline const unsigned kSeed = 7;
inline const double kStartTap = 1.5;   // seconds: the touch-to-start tap goes down
inline const double kTapLength = 0.05; // and comes up again this much later
// Screen points: the start area lies mid-screen, a little below the centre.
inline const char kTapPoint[] = "160 300";

struct Result
{
    int status = -1;
    std::string output;
};

inline Result RunCommand(const std::string& command)
{
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, read);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

using seededrun::kSpeed;
using seededrun::SeededPath;
using seededrun::Step;

// Taps of run 1: the start tap, then one at each turn up to the first gem, the ball running from the start tap's
// release. `scores` gets the score expected after each turn.
inline std::string FirstRunScript(const std::vector<Step>& path, std::vector<int>& scores, double& lastTap)
{
    std::ostringstream script;
    script << kStartTap << " began 0 " << kTapPoint << "\n"
           << kStartTap + kTapLength << " ended 0 " << kTapPoint << "\n";
    const double start = kStartTap + kTapLength;
    const std::vector<double> turns = seededrun::TurnsUpToFirstGem(path);
    for (double d : turns)
    {
        const double t = start + d / kSpeed;
        script << t << " began 0 " << kTapPoint << "\n" << t + kTapLength << " ended 0 " << kTapPoint << "\n";
        lastTap = t;
        scores.push_back((int)scores.size() + 1);
    }
    return script.str();
}

// "text <object>: <text>" lines of the text meshes, in order. The log reaches both output streams: a line right
// after the same line is its copy (a text mesh logs only changes, so it never logs one text twice in a row).
inline std::vector<std::pair<std::string, std::string> > Texts(const std::string& output)
{
    std::vector<std::pair<std::string, std::string> > texts;
    std::istringstream lines(output);
    std::string line, previous;
    while (std::getline(lines, line))
    {
        if (line.rfind("text ", 0) != 0 || line == previous)
            continue;
        previous = line;
        const size_t colon = line.find(": ", 5);
        if (colon != std::string::npos)
            texts.push_back({line.substr(5, colon - 5), line.substr(colon + 2)});
    }
    return texts;
}

// Lines that report a script exception (whose location reads "currently not available" here, and whose message
// may be empty) or a missing text.
inline std::vector<std::string> Problems(const std::string& output)
{
    std::vector<std::string> problems;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("Exception") != std::string::npos || line.find("#!#") != std::string::npos ||
            line.find("currently not available") != std::string::npos)
            problems.push_back(line);
    return problems;
}

inline std::vector<std::string> TextsOf(const std::vector<std::pair<std::string, std::string> >& texts,
                                        const char* object)
{
    std::vector<std::string> values;
    for (const auto& text : texts)
        if (text.first == object)
            values.push_back(text.second);
    return values;
}

// The game program headless at 320 x 568 points over the build folder's data, seeded, logging its texts and
// following the tap script for the given frames, with its home in `home`; `extra` adds options.
inline std::string GameCommand(const std::string& game, const std::string& buildDir, const std::string& home,
                               const std::string& scriptPath, int frames, const std::string& extra = "")
{
    return "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + home + "/data' HOME='" + home + "' '" + game +
           "' --headless --size 320x568 --bundle '" + buildDir + "' -random-seed " + std::to_string(kSeed) +
           " -log-texts --touch-script '" + scriptPath + "' --frames " + std::to_string(frames) + extra + " 2>&1";
}
}

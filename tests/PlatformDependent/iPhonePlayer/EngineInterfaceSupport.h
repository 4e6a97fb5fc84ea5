#pragma once

// The headless harness of the engine interface: a fixture bundle, a real surfaceless OpenGL ES context handed to
// the engine as the shell's data context, the shell's start-up calls, and child processes with their output.
#include <functional>
#include <string>

namespace enginetest
{
// A temporary bundle whose Data/mainData is a placeholder file (one manager line per entry of `managers`; the
// default lists the six settings managers); removed with its preferences folder when destroyed.
class FixtureBundle
{
public:
    explicit FixtureBundle(bool withMainData = true, const std::string& managerLines = kSettingsManagers);
    ~FixtureBundle();
    const std::string& Path() const { return m_Path; }

    static const char* const kSettingsManagers;

private:
    std::string m_Path;
};

// Makes a surfaceless context current with a small colour frame buffer bound, and gives it to the shell double
// as its contexts. False without EGL.
bool MakeHeadlessContext();
// RGBA of the bound frame buffer's lower-left pixel.
unsigned ReadPixel();

// KorvaParseCommandLine, the script backend, then the three start-up steps over the bundle.
void StartEngine(const std::string& bundle);

struct ChildResult
{
    bool exited = false;
    int status = -1;
    std::string output;
};
// Runs the function in a child process with stdout captured; a function that returns ends the child with 99.
ChildResult RunInChild(const std::function<void()>& body);
}

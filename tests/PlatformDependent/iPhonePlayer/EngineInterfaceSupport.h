#pragma once

// The headless harness of the engine interface: a fixture bundle, a real surfaceless OpenGL ES context handed to
// the engine as the shell's data context, the shell's start-up calls, and child processes with their output.
#include <functional>
#include <string>

class Object;

namespace enginetest
{

// A temporary bundle with an empty Data folder; removed with its preferences folder when destroyed.
class FixtureBundle
{
public:
    FixtureBundle();
    ~FixtureBundle();
    const std::string& Path() const { return m_Path; }

    // Writes Data/mainData with the settings managers at their defaults, each first passed to `adjust`. Needs the
    // engine's classes (KorvaParseCommandLine first).
    bool WriteMainData(const std::function<void(Object&)>& adjust = {});

private:
    std::string m_Path;
};

// Makes a surfaceless context current with a small colour frame buffer bound, and gives it to the shell double
// as its contexts. False without EGL.
bool MakeHeadlessContext();
// Registers the harness's frame buffer through the engine interface and makes it the engine's default frame
// buffer, as the shell does for its surfaces before a frame; again after the device is made.
void UseHarnessFramebufferAsDefault();
// RGBA of the bound frame buffer's lower-left pixel.
unsigned ReadPixel();

// KorvaParseCommandLine and the script backend, as the shell's process entry does.
void StartRuntime();
// StartRuntime, a main data file in the bundle, then the three start-up steps over it.
void StartEngine(FixtureBundle& bundle);

struct ChildResult
{
    bool exited = false;
    int status = -1;
    std::string output;
};
// Runs the function in a child process with stdout captured; a function that returns ends the child with 99.
ChildResult RunInChild(const std::function<void()>& body);
}

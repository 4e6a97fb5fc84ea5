// The game program over a bundle in a process of its own: headless, three frames written as PNGs to a folder, its
// preferences under `home`. Needs KORVA_GAME_PATH.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gameprocess
{
// Exit status of the run, -1 when it could not be started or did not exit.
inline int RunGameSized(const std::string& bundle, const std::string& pngFolder, const std::string& home, int width,
                        int height);

inline int RunGame(const std::string& bundle, const std::string& pngFolder, const std::string& home)
{
    return RunGameSized(bundle, pngFolder, home, 0, 0);
}

// The same with a screen of width × height pixels at scale 1; 0 × 0 keeps the program's default screen.
inline int RunGameSized(const std::string& bundle, const std::string& pngFolder, const std::string& home, int width,
                        int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const pid_t pid = fork();
    if (pid == 0)
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        if (width > 0 && height > 0)
            execl(KORVA_GAME_PATH, KORVA_GAME_PATH, "--bundle", bundle.c_str(), "--frames", "3", "--png-dir",
                  pngFolder.c_str(), "--size", size.c_str(), "--scale", "1", static_cast<char*>(nullptr));
        else
            execl(KORVA_GAME_PATH, KORVA_GAME_PATH, "--bundle", bundle.c_str(), "--frames", "3", "--png-dir",
                  pngFolder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}

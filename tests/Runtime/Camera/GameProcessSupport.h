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
inline int RunGame(const std::string& bundle, const std::string& pngFolder, const std::string& home)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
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

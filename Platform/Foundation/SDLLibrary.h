#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

// SDL2's entry points for the window and the game controllers, opened on first use: a headless run with no
// controller to find never loads SDL and the fifty libraries it brings.
#define KORVA_SDL_ENTRY_POINTS(X)                                                                                  \
    X(SetHint) X(GetError) X(Init) X(InitSubSystem) X(QuitSubSystem) X(GetDesktopDisplayMode) X(CreateWindow)       \
    X(DestroyWindow) X(GetWindowWMInfo) X(GetWindowSize) X(PollEvent) X(WaitEventTimeout) X(AddEventWatch)         \
    X(FlushEvents) X(NumJoysticks) X(IsGameController) X(JoystickGetDeviceInstanceID) X(GameControllerOpen)        \
    X(GameControllerClose) X(GameControllerUpdate) X(GameControllerGetAttached) X(GameControllerHasAxis)          \
    X(GameControllerGetAxis) X(GameControllerGetButton)

struct SDLLibrary
{
#define KORVA_SDL_DECLARE(name) decltype(&SDL_##name) name;
    KORVA_SDL_ENTRY_POINTS(KORVA_SDL_DECLARE)
#undef KORVA_SDL_DECLARE

    // Opens SDL2 on the first call (any thread); null, with the error logged once, when it cannot be opened or
    // lacks one of the entry points.
    static const SDLLibrary* Get();
    // True when SDL2 is already in the process (linked into the program, or opened by Get); opens nothing and is
    // cheap enough to ask every frame.
    static bool Loaded();
};

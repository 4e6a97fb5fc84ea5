/*
 * Fills a table of SDL2 function pointers on the first call of Get and hands out that same table
 * afterwards, while Loaded answers without opening anything.
 */
#include "Platform/Foundation/SDLLibrary.h"

#include "Platform/Foundation/SharedLibrary.h"
#include "Runtime/Utilities/LogAssert.h"

#include <atomic>

namespace
{
const char* const kSDLFile = "libSDL2-2.0.so.0";
std::atomic<bool> sOpened{false};

bool Open(SDLLibrary& sdl)
{
    void* library = OpenSharedLibrary(kSDLFile, "SDL2", "there is no window and no game controller.");
    if (library == nullptr)
        return false;
    // One missing name is enough to fail: the && then skips the remaining lookups and Get returns
    // null.
    bool complete = true;
#define KORVA_SDL_RESOLVE(name) complete = complete && ResolveSharedSymbol(library, "SDL_" #name, sdl.name);
    KORVA_SDL_ENTRY_POINTS(KORVA_SDL_RESOLVE)
#undef KORVA_SDL_RESOLVE
    if (!complete)
        ErrorString("SDL2 lacks an entry point the window or the game controllers use; there is no window and no "
                    "game controller.");
    sOpened.store(complete, std::memory_order_release);
    return complete;
}
}

const SDLLibrary* SDLLibrary::Get()
{
    static SDLLibrary sdl;
    // A static initialiser runs once even when threads race, so a failed open is remembered, not
    // tried again.
    static const bool opened = Open(sdl);
    return opened ? &sdl : nullptr;
}

bool SDLLibrary::Loaded()
{
    // Linked into the program or not is settled at start; opened later, only through Get.
    static const bool linked = SharedLibraryLoaded(kSDLFile);
    return linked || sOpened.load(std::memory_order_acquire);
}

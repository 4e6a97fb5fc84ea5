/*
 * Wraps dlopen so that a failed open is logged with its reason and a presence test loads nothing.
 */
#include "Platform/Foundation/SharedLibrary.h"

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

void* OpenSharedLibrary(const char* file, const char* what, const char* consequence)
{
    // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL hides the
    // symbols from libraries loaded later.
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* reason = dlerror();
        ErrorString(Format("Could not open %s: %s; %s", what, reason != nullptr ? reason : "?", consequence).c_str());
    }
    return library;
}

bool SharedLibraryLoaded(const char* file)
{
    void* library = dlopen(file, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return false;
    dlclose(library); // drops only the reference RTLD_NOLOAD took
    return true;
}

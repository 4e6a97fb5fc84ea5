#pragma once

#include <dlfcn.h>

// System libraries opened on first use rather than linked, so that a run which never needs one never loads it
// (nor the libraries it brings). An opened library stays open for the life of the process: handles and callbacks
// it gave out may outlive any one caller.

// Opens `file`; on failure logs "Could not open <what>: <reason>; <consequence>" and returns null.
void* OpenSharedLibrary(const char* file, const char* what, const char* consequence);

// True when `file` is already in the process (linked or opened by someone else); loads nothing.
bool SharedLibraryLoaded(const char* file);

// Looks one entry point up; false (and a null function) when the library lacks it.
template <typename Function>
bool ResolveSharedSymbol(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

#pragma once

#include "Runtime/Utilities/CallbackArray.h"

// Collects the optional modules' initialise, internal-call registration and clean-up functions.
class ModuleManager
{
public:
    CallbackArray<void*> initializeModule;          // list 0: called with a null argument at engine start-up
    CallbackArray<> registerModuleICalls;           // list 1: called by the scripting bridge
    CallbackArray<> cleanupModule;                  // list 2: called by the engine clean-up
    CallbackArray<ModuleManager&> loadCallbacks;    // list 3: called by Load with the manager

    // Created on first use; lives for the rest of the process.
    static ModuleManager& Get();

    // Once only: registers the statically linked modules, runs the runtime initialisers, then list 3.
    void Load();
    bool IsLoaded() const { return m_Loaded; }

private:
    bool m_Loaded = false;
};

// The UI module first, then the rest through RegisterStaticallyLinkedModulesGranular.
void RegisterStaticallyLinkedModules();

// Defined by the UI module and by the engine's module list, both above the foundation, which calls them only when
// the program links them.
void RegisterModule_UI();
void RegisterStaticallyLinkedModulesGranular();

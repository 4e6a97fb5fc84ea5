#pragma once

// The animation module's entries in the module manager's lists.
void RegisterModule_Animation();
// Registers no internal calls: the legacy Animation component has no script bindings.
void RegisterModuleICalls_Animation();
// Publishes the skin-matrix function and the TalvineAnimation interface object.
void InitializeModule_Animation(void*);
// Clears the skin-matrix function, destroys the interface object and registers null.
void CleanupModule_Animation();

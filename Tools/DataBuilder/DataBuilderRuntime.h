#pragma once

// Starts as much of the engine as making and writing objects needs: the memory manager, the runtime
// initialisers, the class registry and the message tables. Runs once per process.
void InitializeDataBuilderRuntime();

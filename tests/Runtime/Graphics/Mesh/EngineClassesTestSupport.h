#pragma once

// Runs the runtime initialisers, the shader globals, the message identifiers and the engine's class registration
// once per process, in the order the engine starts them (shaders made from text need the initialisers first).
void InitializeEngineClassesOnce();

#pragma once

// Runs the runtime initialisers, the shader globals and the engine's class registration once per process, in the
// order the draw tests need (shaders made from text need the initialisers first).
void InitializeEngineClassesOnce();

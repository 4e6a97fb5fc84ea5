#pragma once

// The UI library's assembly beside the object-model tests' game assembly, once per process; each test file adds its
// own script classes to the game assembly through a registrar.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

// Adds a registrar of game-assembly classes (called from a static initialiser); true.
bool AddUITestClasses(void (*registrar)(BrannocImage* image));

#pragma once

#include <vector>

#include "Runtime/BaseClasses/ObjectTestSupport.h"

// Registers the engine's classes and the settings classes and initialises them, once per process.
void InitializeSettingsTestClasses();

// A manager made from code, awake as after a load, in its context slot; destroyed with DestroySingleObject.
Object* ProduceSettingsManager(int classID);

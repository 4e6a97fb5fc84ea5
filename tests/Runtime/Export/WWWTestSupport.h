#pragma once

// The engine pieces web requests lean on, once per process: the classes, the time and delayed-call managers, the
// runtime's initialisers (web streams) and the asynchronous reader (bundles opened from streams).
void InitializeWWWTests();
// One frame's delayed calls, as the player loop runs them.
void RunWWWDelayedCalls();

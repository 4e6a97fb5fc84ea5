#pragma once

// The game-service backend for scripts: results of the platform's game service become calls of static methods
// of the script class GameCenterPlatform, at once or through a queue the player loop drains one entry a frame.
#include <cstdint>
#include <string>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace GameCenter
{
// The argument value that stands for "no argument".
constexpr int kGcNoArgument = -1000;

// A queued callback: the static method's name (a constant string, not copied) and its argument.
struct GcCallback
{
    const char* name;
    int value;
};

// Any thread: queues a callback for the main thread.
void TriggerCallbackOnMainThread(const char* name, int value = kGcNoArgument);
// Player loop, once a frame: runs at most one queued callback (a record without a name is dropped).
void ExecuteGameCenterCallbacks();
// Number of queued callbacks (for tests).
size_t GetQueuedCallbackCount();

// Calls the GameCenterPlatform method now, on the calling thread (attached to the script runtime off the main
// thread). Script exceptions are logged.
void InvokeGameCenterCallback(const char* name);
void InvokeGameCenterCallback(const char* name, int value);
void InvokeGameCenterCallback(const char* name, ScriptingArray* array);
void InvokeGameCenterCallback(const char* name, void* record, int value);
void InvokeGameCenterCallbackWithObject(const char* name, ScriptingObject* object, int value);

// The domain callbacks attach other threads to; remembered when the local user is first made.
void RememberScriptingDomain();

// True unless the device's system version compares numerically below version.
bool VerifyOSVersion(const char* version);
}

#pragma once

// A script runtime whose engine assembly has a GameCenterPlatform class that records every call of its static
// methods, for the game-service and notification tests.
#include <string>
#include <vector>

struct GcRecordedCall
{
    std::string name;
    // "-" for no argument; ints as numbers; records and arrays as short texts.
    std::string argument;
    bool mainThread;
};

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

void StartGameServiceTestRuntime();
// A new script leaderboard object with the four recording setters.
ScriptingObject* NewTestLeaderboardObject();
std::vector<GcRecordedCall> TakeGcCalls();
std::vector<std::string> GcCallNames(const std::vector<GcRecordedCall>& calls);

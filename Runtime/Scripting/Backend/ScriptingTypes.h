#pragma once

// Stand-in until the scripting backend is built: a script wrapper is a plain record of the two engine fields
// every wrapper carries.
struct ScriptingObject
{
    void* cachedPtr = nullptr;
    int instanceID = 0;
};

struct ScriptingClass;

#pragma once

#include <cstddef>
#include <cstdint>

// Stand-in until the scripting backend is built: a script wrapper is a plain record of the two engine fields
// every wrapper carries.
struct ScriptingObject
{
    void* cachedPtr = nullptr;
    int instanceID = 0;
};

// Stand-in: a script class is a name and the size of its instances' fields.
struct ScriptingClass
{
    const char* name;
    size_t instanceSize;
};

// Stand-in: a script array is a plain record of its element class, element size, length and elements.
struct ScriptingArray
{
    ScriptingClass* elementClass;
    int elementSize;
    size_t length;
    uint8_t* elements;
};

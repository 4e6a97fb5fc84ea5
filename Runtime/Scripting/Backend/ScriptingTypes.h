#pragma once

#include <cstddef>
#include <cstdint>

// Stand-in until the scripting backend is built: a script wrapper is a plain record of the two engine fields
// every wrapper carries.
struct ScriptingObject
{
    void* cachedPtr = nullptr;
    int instanceID = 0;
    // Stand-in: the class a type object stands for (null for other objects).
    struct ScriptingClass* representedClass = nullptr;
};

// Stand-in: a script class is a name, the size of its instances' fields, its namespace and its parent.
struct ScriptingClass
{
    const char* name;
    size_t instanceSize;
    const char* nameSpace = "";
    ScriptingClass* parent = nullptr;
};

// Stand-in: a script array is a plain record of its element class, element size, length and elements.
struct ScriptingArray
{
    ScriptingClass* elementClass;
    int elementSize;
    size_t length;
    uint8_t* elements;
};

#pragma once

// The argument list of a script call, kept by value inside the call object: value arguments are copied into cells
// and passed by the cell's address; strings, objects, structs and arrays by the pointer.
#include <cstdint>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class ScriptingArguments
{
public:
    enum { MAXARGS = 10 };
    // Type tags of the arguments (7 is not used).
    enum ArgType
    {
        ARGTYPE_BOOLEAN = 0,
        ARGTYPE_INT = 1,
        ARGTYPE_FLOAT = 2,
        ARGTYPE_STRING = 3,
        ARGTYPE_OBJECT = 4,
        ARGTYPE_STRUCT = 5, // pointer to unboxed value data
        ARGTYPE_ARRAY = 6,
        ARGTYPE_INT64 = 8
    };

    ScriptingArguments();
    ScriptingArguments(const ScriptingArguments& other);
    ScriptingArguments& operator=(const ScriptingArguments& other);

    // An argument beyond the tenth is refused with an error; nothing is written past the slots.
    void AddBoolean(bool value);
    void AddInt(int value);
    void AddInt64(int64_t value);
    void AddFloat(float value);
    void AddString(const char* utf8);
    void AddObject(ScriptingObject* object);
    void AddStruct(void* pointer);
    void AddArray(ScriptingArray* array);

    int GetCount() const { return m_Count; }
    int GetTypeAt(int index) const { return m_ArgumentTypes[index]; }
    void* GetArgumentAt(int index) const { return m_Arguments[index]; }
    // The pointers as the runtime's invoke takes them; null without arguments.
    void** InArgs() { return m_Count > 0 ? m_Arguments : nullptr; }

    // Drops arguments from the end down to the method's parameter count.
    void AdjustArgumentsToMatchMethod(ScriptingMethod method);
    bool CheckArgumentsAgainstMethod(ScriptingMethod method) const;

private:
    union Cell
    {
        bool b;
        int32_t i;
        float f;
        int64_t l;
    };

    bool HasRoom();
    void Add(void* pointer, int type);
    void AddValue(const Cell& cell, int type);
    void RepointCells();

    Cell m_Values[MAXARGS];
    void* m_Arguments[MAXARGS];
    int m_ArgumentTypes[MAXARGS];
    int m_Count;
};

/*
 * Collects the arguments of one script call in fixed slots, each with a pointer and a type tag.
 * Numbers and booleans are first copied into a cell of the same index, and the pointer then refers
 * to that cell; everything else is stored as the pointer given. Because such pointers lead into
 * the list itself, copying a list has to redirect them. Before the call, the list can be trimmed
 * to or compared with the method's parameter count.
 */
#include "Runtime/Scripting/ScriptingArguments.h"

#include <cstring>

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"

ScriptingArguments::ScriptingArguments() : m_Count(0)
{
    // Assignment copies whole arrays, unused slots included, so all of them start with defined
    // content.
    std::memset(m_Values, 0, sizeof(m_Values));
    std::memset(m_Arguments, 0, sizeof(m_Arguments));
    std::memset(m_ArgumentTypes, 0, sizeof(m_ArgumentTypes));
}

ScriptingArguments::ScriptingArguments(const ScriptingArguments& other)
{
    *this = other;
}

ScriptingArguments& ScriptingArguments::operator=(const ScriptingArguments& other)
{
    if (this == &other)
        return *this;
    std::memcpy(m_Values, other.m_Values, sizeof(m_Values));
    std::memcpy(m_Arguments, other.m_Arguments, sizeof(m_Arguments));
    std::memcpy(m_ArgumentTypes, other.m_ArgumentTypes, sizeof(m_ArgumentTypes));
    // Must be set before RepointCells, which visits just the first m_Count slots.
    m_Count = other.m_Count;
    // Value arguments point at their own cells, not the other list's.
    RepointCells();
    return *this;
}

// Goes by the type tag: an int in slot 2 gets the address of this list's m_Values[2], while
// strings, objects, structs and arrays keep the copied pointer.
void ScriptingArguments::RepointCells()
{
    for (int i = 0; i < m_Count; ++i)
    {
        int type = m_ArgumentTypes[i];
        if (type == ARGTYPE_BOOLEAN || type == ARGTYPE_INT || type == ARGTYPE_FLOAT || type == ARGTYPE_INT64)
            m_Arguments[i] = &m_Values[i];
    }
}

// A refused argument is logged and left out, and the list stays usable with its ten. The error
// text spells out the limit, so it has to change together with MAXARGS.
bool ScriptingArguments::HasRoom()
{
    if (m_Count < MAXARGS)
        return true;
    ErrorString("Too many arguments for a script call: at most 10 can be passed.");
    return false;
}

// Stores the pointer without copying what it leads to, so struct data must stay valid until the
// call has been made.
void ScriptingArguments::Add(void* pointer, int type)
{
    if (!HasRoom())
        return;
    m_Arguments[m_Count] = pointer;
    m_ArgumentTypes[m_Count] = type;
    ++m_Count;
}

void ScriptingArguments::AddValue(const Cell& cell, int type)
{
    if (!HasRoom())
        return;
    m_Values[m_Count] = cell;
    m_Arguments[m_Count] = &m_Values[m_Count];
    m_ArgumentTypes[m_Count] = type;
    ++m_Count;
}

void ScriptingArguments::AddBoolean(bool value)
{
    Cell cell;
    // Clears all eight bytes first, since a bool covers just part of the cell.
    cell.l = 0;
    cell.b = value;
    AddValue(cell, ARGTYPE_BOOLEAN);
}

void ScriptingArguments::AddInt(int value)
{
    Cell cell;
    cell.l = 0;
    cell.i = value;
    AddValue(cell, ARGTYPE_INT);
}

void ScriptingArguments::AddInt64(int64_t value)
{
    Cell cell;
    cell.l = value;
    AddValue(cell, ARGTYPE_INT64);
}

void ScriptingArguments::AddFloat(float value)
{
    Cell cell;
    cell.l = 0;
    cell.f = value;
    AddValue(cell, ARGTYPE_FLOAT);
}

void ScriptingArguments::AddString(const char* utf8)
{
    // Add tests for room too, but testing here avoids creating a script string that would then be
    // refused.
    if (!HasRoom())
        return;
    Add(scripting_string_new(utf8), ARGTYPE_STRING);
}

void ScriptingArguments::AddObject(ScriptingObject* object)
{
    Add(object, ARGTYPE_OBJECT);
}

void ScriptingArguments::AddStruct(void* pointer)
{
    Add(pointer, ARGTYPE_STRUCT);
}

void ScriptingArguments::AddArray(ScriptingArray* array)
{
    Add(array, ARGTYPE_ARRAY);
}

void ScriptingArguments::AdjustArgumentsToMatchMethod(ScriptingMethod method)
{
    int parameters = scripting_method_get_argument_count(method);
    // Three arguments for a one-parameter method leave the first; a negative parameter count
    // leaves none. A list that is too short is not filled up.
    if (m_Count > parameters)
        m_Count = parameters < 0 ? 0 : parameters;
}

bool ScriptingArguments::CheckArgumentsAgainstMethod(ScriptingMethod method) const
{
    // Compares counts alone; the type tags play no part.
    return m_Count == scripting_method_get_argument_count(method);
}

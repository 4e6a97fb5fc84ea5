#pragma once

// One array or list field of a script object. An array field holds the collection itself; a list field holds a
// list object whose backing array is the collection and whose count says how many of its elements take part.
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommands.h"

class LinearCollectionField
{
public:
    // For a list field that holds no list, a new list is made with its default constructor (empty backing
    // array); SetArray stores it into the field.
    LinearCollectionField(const GeneralBrannocObject& owner, ScriptingField* field);

    // The array and its length (the list's count); length -1 when there is no array.
    ArrayInfo GetArray() const;
    void SetArray(const ArrayInfo& info);
    ScriptingClass* GetElementClass() const { return m_ElementClass; }

private:
    ScriptingArray** ArraySlot() const;

    GeneralBrannocObject m_Owner;
    ScriptingField* m_Field;
    ScriptingClass* m_ElementClass;
    bool m_IsList;
    ScriptingObject* m_List;
    ScriptingField* m_BackingArrayField;
    ScriptingField* m_CountField;
};

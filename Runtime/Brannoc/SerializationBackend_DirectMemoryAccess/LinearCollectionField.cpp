/*
 * Gives array fields and list fields one interface made of an array and a length. The constructor
 * works out which kind the field is and, for a list, finds the backing array, the count field and
 * the list object. ArraySlot then yields the address where the array reference lives, which
 * GetArray reads through and SetArray writes through.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/LinearCollectionField.h"

#include <cstring>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/NestedObjectTransfer.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

LinearCollectionField::LinearCollectionField(const GeneralBrannocObject& owner, ScriptingField* field)
    : m_Owner(owner), m_Field(field), m_ElementClass(nullptr), m_IsList(false), m_List(nullptr),
      m_BackingArrayField(nullptr), m_CountField(nullptr)
{
    ScriptingType* type = scripting_field_get_type(field);
    ScriptingClass* fieldClass = scripting_class_from_type(type);
    // Whatever is not a one-dimensional, zero-based array is handled as a list from here on.
    if (scripting_type_get_type(type) == BRANNOC_TYPE_SZARRAY)
    {
        m_ElementClass = scripting_type_get_class_or_element_class(type);
        return;
    }
    m_IsList = true;
    m_BackingArrayField = Scripting::BackingArrayFieldForListOfT(fieldClass);
    m_CountField = scripting_class_get_field_from_name(fieldClass, "_size");
    if (m_BackingArrayField != nullptr)
        m_ElementClass = scripting_type_get_class_or_element_class(scripting_field_get_type(m_BackingArrayField));
    // With no owner instance m_List stays null, yet the element class is already known, so
    // GetElementClass still works.
    if (owner.instance != nullptr)
        m_List = static_cast<ScriptingObject*>(GetOrCreateObjectStoredInField(field, owner, false).instance);
}

ScriptingArray** LinearCollectionField::ArraySlot() const
{
    if (!m_IsList)
    {
        StaticTransferFieldInfo info;
        info.SetField(m_Field);
        return reinterpret_cast<ScriptingArray**>(ScriptFieldAddress(info, m_Owner));
    }
    if (m_List == nullptr || m_BackingArrayField == nullptr)
        return nullptr;
    // The offset counts from the start of the list object, so the slot lies inside the list and
    // not inside the owner.
    return reinterpret_cast<ScriptingArray**>(reinterpret_cast<char*>(m_List) +
                                              scripting_field_get_offset(m_BackingArrayField));
}

ArrayInfo LinearCollectionField::GetArray() const
{
    // Length -1 marks a missing array and keeps it distinct from an empty one, whose length is 0.
    ArrayInfo info = {nullptr, -1};
    if (m_Owner.instance == nullptr)
        return info;
    ScriptingArray** slot = ArraySlot();
    if (slot == nullptr || *slot == nullptr)
        return info;
    info.array = *slot;
    // A list's backing array can have spare room: with 8 slots and a count of 3, the length is 3.
    if (!m_IsList)
        info.length = (int32_t)scripting_array_length(info.array);
    else if (m_CountField != nullptr)
        std::memcpy(&info.length, reinterpret_cast<char*>(m_List) + scripting_field_get_offset(m_CountField),
                    sizeof(int32_t));
    else
        info.length = (int32_t)scripting_array_length(info.array);
    // A list count outside its backing array would address memory past the array.
    const size_t arrayLength = scripting_array_length(info.array);
    // A count of 10 over 8 slots becomes 8, and so does a negative count.
    if (info.length < 0 || (size_t)info.length > arrayLength)
        info.length = (int32_t)arrayLength;
    return info;
}

void LinearCollectionField::SetArray(const ArrayInfo& info)
{
    if (m_Owner.instance == nullptr)
        return;
    ScriptingArray** slot = ArraySlot();
    if (slot == nullptr)
        return;
    *slot = info.array;
    if (!m_IsList)
        return;
    // The length is stored as given, without GetArray's clamp, so it must fit the array. It may be
    // smaller: NativeBuffer::ProcessAfterReading keeps a longer array when the lengths already
    // match.
    if (m_CountField != nullptr)
        std::memcpy(reinterpret_cast<char*>(m_List) + scripting_field_get_offset(m_CountField), &info.length,
                    sizeof(int32_t));
    // A list made here becomes the field's value.
    StaticTransferFieldInfo fieldInfo;
    fieldInfo.SetField(m_Field);
    *reinterpret_cast<ScriptingObject**>(ScriptFieldAddress(fieldInfo, m_Owner)) = m_List;
}

// System.Collections.ArrayList and Hashtable: the constructors and Add the engine builds them with, and
// readers for native code.
#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <cstring>

namespace brannoc
{
namespace detail
{
namespace collections
{
struct ArrayListObject : BrannocObject
{
    // The array's length is the capacity and _size the part in use. The constructor allocates
    // nothing, so GrowForOne accepts null here.
    BrannocArray* _items;
    int32_t _size;
    int32_t _version;
};

// Keys and values in insertion order.
struct HashtableObject : BrannocObject
{
    // _keys[i] belongs to _values[i] for i below _count. The two arrays grow separately, but an
    // entry counts only once both slots are written.
    BrannocArray* _keys;
    BrannocArray* _values;
    int32_t _count;
};

// Address of element 0. The array must exist, so callers grow it or check an index against the
// count first.
BrannocObject** Slots(BrannocArray* array)
{
    return reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, sizeof(BrannocObject*), 0));
}

// Room for one more element, the old ones copied over; false when out of memory.
bool GrowForOne(BrannocArray*& array, int32_t count)
{
    // A null array counts as capacity 0. Capacities run 4, 8, 16 and so on: with count 4 and
    // capacity 4 the test fails and an array of 8 is made.
    const uintptr_t capacity = array != nullptr ? array->length : 0;
    if (uintptr_t(count) < capacity)
        return true;
    BrannocArray* grown = AllocateArray(Core().Object, capacity < 4 ? 4 : capacity * 2);
    if (grown == nullptr)
        return false;
    // With count 0 there may be no old array to take an address from, so the copy is skipped.
    if (count > 0)
        std::memcpy(Slots(grown), Slots(array), size_t(count) * sizeof(BrannocObject*));
    // The caller's reference changes only after the copy, so a failed allocation leaves the old
    // array in place.
    array = grown;
    return true;
}

// Key equality: the same object, two strings with equal code units, or two boxed values of the
// same class with equal bytes. Boxed Int32 5 and boxed Int64 5 differ because their classes do,
// and floats 0.0 and -0.0 differ because their bytes do.
bool SameKey(BrannocObject* a, BrannocObject* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || a->klass != b->klass)
        return false;
    if (a->klass == Core().String)
    {
        BrannocString* left = static_cast<BrannocString*>(a);
        BrannocString* right = static_cast<BrannocString*>(b);
        return left->length == right->length &&
               std::memcmp(left->chars, right->chars, size_t(left->length) * sizeof(char16_t)) == 0;
    }
    // Bytes decide only for values without references. Other objects, including boxed values that
    // hold references, match by identity alone.
    if (IsValueClass(a->klass) && IsPointerFree(a->klass))
        return std::memcmp(reinterpret_cast<char*>(a) + kScriptBoxedValueOffset,
                           reinterpret_cast<char*>(b) + kScriptBoxedValueOffset, a->klass->valueSize) == 0;
    return false;
}

BrannocObject* ArrayListCtor(BrannocObject*, void**)
{
    return nullptr;
}

// Returns the boxed index of the new element.
BrannocObject* ArrayListAdd(BrannocObject* self, void** args)
{
    ArrayListObject* list = static_cast<ArrayListObject*>(self);
    if (!GrowForOne(list->_items, list->_size))
        RaiseNew("System", "OutOfMemoryException", "Out of memory.");
    // The element is stored as a reference and may be null; nothing here checks it.
    Slots(list->_items)[list->_size] = static_cast<BrannocObject*>(args[0]);
    ++list->_version;
    // The old size is boxed and then raised: the third Add returns 2 and leaves _size at 3.
    return BoxInt32(list->_size++);
}

BrannocObject* ArrayListGetCount(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<ArrayListObject*>(self)->_size);
}

BrannocObject* HashtableCtor(BrannocObject*, void**)
{
    return nullptr;
}

// Linear scan in insertion order, so each lookup and each Add costs time in proportion to the
// count. Returns -1 when no key matches; a null key matches nothing because Add refuses null keys.
int32_t HashtableFind(HashtableObject* table, BrannocObject* key)
{
    for (int32_t i = 0; i < table->_count; ++i)
    {
        if (SameKey(Slots(table->_keys)[i], key))
            return i;
    }
    return -1;
}

BrannocObject* HashtableAdd(BrannocObject* self, void** args)
{
    HashtableObject* table = static_cast<HashtableObject*>(self);
    BrannocObject* key = static_cast<BrannocObject*>(args[0]);
    if (key == nullptr)
        RaiseNew("System", "ArgumentNullException", "Key cannot be null.");
    // A duplicate raises instead of replacing the value, and it does so before either array is
    // touched.
    if (HashtableFind(table, key) >= 0)
        RaiseNew("System", "ArgumentException", "Item has already been added.");
    // Both arrays get room before anything is written. If the second growth fails, the table still
    // shows its old entries, and the next Add checks each array's own capacity again.
    if (!GrowForOne(table->_keys, table->_count) || !GrowForOne(table->_values, table->_count))
        RaiseNew("System", "OutOfMemoryException", "Out of memory.");
    Slots(table->_keys)[table->_count] = key;
    Slots(table->_values)[table->_count] = static_cast<BrannocObject*>(args[1]);
    // Raised last, since readers take every index below _count as a complete pair.
    ++table->_count;
    return nullptr;
}

BrannocObject* HashtableGetCount(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<HashtableObject*>(self)->_count);
}

// A missing key gives null rather than an exception, so it looks the same as a key stored with a
// null value.
BrannocObject* HashtableGetItem(BrannocObject* self, void** args)
{
    HashtableObject* table = static_cast<HashtableObject*>(self);
    const int32_t index = HashtableFind(table, static_cast<BrannocObject*>(args[0]));
    return index >= 0 ? Slots(table->_values)[index] : nullptr;
}

// Exposes a member of the native struct as a private script field. The offset must be that
// member's own, because native code and the field description address the same memory.
void AddCollectionField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    FieldDesc desc;
    desc.name = name;
    desc.type = &type->byvalType;
    desc.attributes = BRANNOC_FIELD_PRIVATE;
    desc.offset = offset;
    AddField(klass, desc);
}

// A null returnClass means the method returns nothing, as for the constructors and Hashtable's
// Add.
BrannocMethod* AddCollectionMethod(BrannocClass* klass, const char* name, MethodThunk thunk,
                                   BrannocClass* returnClass, std::vector<BrannocType*> parameters)
{
    MethodDesc desc;
    desc.name = name;
    desc.thunk = thunk;
    desc.returnType = returnClass != nullptr ? &returnClass->byvalType : nullptr;
    desc.parameters = std::move(parameters);
    return AddMethod(klass, desc);
}

// Only the exact class passes, not a derived one; null and other objects give null, which the
// readers below turn into -1 or null.
HashtableObject* AsHashtable(BrannocObject* object)
{
    return object != nullptr && object->klass == Core().Hashtable ? static_cast<HashtableObject*>(object) : nullptr;
}

ArrayListObject* AsArrayList(BrannocObject* object)
{
    return object != nullptr && object->klass == Core().ArrayList ? static_cast<ArrayListObject*>(object) : nullptr;
}
} // namespace collections

// Needs Object, Int32, IList and IDictionary already defined in the core library, so
// BuildCoreLibrary calls it after its interfaces. Arrays of Object back both collections.
void BuildCollections(BrannocImage* image)
{
    using namespace collections;
    CoreLibrary& core = MutableCore();
    BrannocClass* objectArray = ArrayClassOf(core.Object);
    BrannocType* objectType = &core.Object->byvalType;

    ClassDesc listDesc;
    listDesc.nameSpace = "System.Collections";
    listDesc.name = "ArrayList";
    listDesc.interfaces = {core.IList};
    listDesc.flags = kClassSerializable;
    listDesc.size = sizeof(ArrayListObject);
    core.ArrayList = DefineClass(image, listDesc);
    AddCollectionField(core.ArrayList, "_items", objectArray, FieldOffset(&ArrayListObject::_items));
    AddCollectionField(core.ArrayList, "_size", core.Int32, FieldOffset(&ArrayListObject::_size));
    AddCollectionField(core.ArrayList, "_version", core.Int32, FieldOffset(&ArrayListObject::_version));
    AddCollectionMethod(core.ArrayList, ".ctor", &ArrayListCtor, nullptr, {});
    AddCollectionMethod(core.ArrayList, "Add", &ArrayListAdd, core.Int32, {objectType});
    AddCollectionMethod(core.ArrayList, "get_Count", &ArrayListGetCount, core.Int32, {});

    ClassDesc tableDesc;
    tableDesc.nameSpace = "System.Collections";
    tableDesc.name = "Hashtable";
    tableDesc.interfaces = {core.IDictionary};
    tableDesc.flags = kClassSerializable;
    tableDesc.size = sizeof(HashtableObject);
    core.Hashtable = DefineClass(image, tableDesc);
    AddCollectionField(core.Hashtable, "_keys", objectArray, FieldOffset(&HashtableObject::_keys));
    AddCollectionField(core.Hashtable, "_values", objectArray, FieldOffset(&HashtableObject::_values));
    AddCollectionField(core.Hashtable, "_count", core.Int32, FieldOffset(&HashtableObject::_count));
    AddCollectionMethod(core.Hashtable, ".ctor", &HashtableCtor, nullptr, {});
    AddCollectionMethod(core.Hashtable, "Add", &HashtableAdd, nullptr, {objectType, objectType});
    AddCollectionMethod(core.Hashtable, "get_Count", &HashtableGetCount, core.Int32, {});
    AddCollectionMethod(core.Hashtable, "get_Item", &HashtableGetItem, core.Object, {objectType});
}

} // namespace detail

// -1 marks something that is not an ArrayList, which keeps it apart from an empty list's 0.
int32_t ArrayListCount(BrannocObject* list)
{
    const detail::collections::ArrayListObject* object = detail::collections::AsArrayList(list);
    return object != nullptr ? object->_size : -1;
}

// Null for a wrong object or an index outside 0 to _size - 1, and also for a stored null;
// ArrayListCount tells these apart.
BrannocObject* ArrayListItem(BrannocObject* list, int32_t index)
{
    detail::collections::ArrayListObject* object = detail::collections::AsArrayList(list);
    if (object == nullptr || index < 0 || index >= object->_size)
        return nullptr;
    return detail::collections::Slots(object->_items)[index];
}

int32_t HashtableCount(BrannocObject* table)
{
    const detail::collections::HashtableObject* object = detail::collections::AsHashtable(table);
    return object != nullptr ? object->_count : -1;
}

// Together with HashtableValueAt this walks the table: the same index gives a key and its value,
// in the order they were added.
BrannocObject* HashtableKeyAt(BrannocObject* table, int32_t index)
{
    detail::collections::HashtableObject* object = detail::collections::AsHashtable(table);
    if (object == nullptr || index < 0 || index >= object->_count)
        return nullptr;
    return detail::collections::Slots(object->_keys)[index];
}

BrannocObject* HashtableValueAt(BrannocObject* table, int32_t index)
{
    detail::collections::HashtableObject* object = detail::collections::AsHashtable(table);
    if (object == nullptr || index < 0 || index >= object->_count)
        return nullptr;
    return detail::collections::Slots(object->_values)[index];
}

// Looks a key up by UTF-8 text without making a script string. Keys that are not strings are
// skipped, and the comparison is exact, case included. Null means either no match or a null value.
BrannocObject* HashtableFindString(BrannocObject* table, const char* key)
{
    detail::collections::HashtableObject* object = detail::collections::AsHashtable(table);
    if (object == nullptr || key == nullptr)
        return nullptr;
    for (int32_t i = 0; i < object->_count; ++i)
    {
        BrannocObject* candidate = detail::collections::Slots(object->_keys)[i];
        if (candidate != nullptr && candidate->klass == Core().String &&
            ToUTF8(static_cast<BrannocString*>(candidate)) == key)
            return detail::collections::Slots(object->_values)[i];
    }
    return nullptr;
}

// The ticks fill the whole 64-bit word, so a count from 0 up to 2^62 - 1 comes back unchanged from
// DateTimeTicks.
BrannocObject* NewDateTime(int64_t ticks)
{
    const uint64_t dateData = static_cast<uint64_t>(ticks);
    return Box(Core().DateTime, dateData);
}

int64_t DateTimeTicks(BrannocObject* boxed)
{
    if (boxed == nullptr || boxed->klass != Core().DateTime)
        return -1;
    // Keeps the low 62 bits, so the result is never negative and cannot be confused with the -1
    // for a wrong object.
    return static_cast<int64_t>(Unbox<uint64_t>(boxed) & 0x3FFFFFFFFFFFFFFFull);
}

} // namespace brannoc

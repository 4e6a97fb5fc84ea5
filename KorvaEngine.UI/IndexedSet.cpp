/*
 * Keeps distinct script objects in a ScriptList plus a dictionary from each element to its list
 * index, and exposes the pair to the script runtime as a generic class. RegisterUICollections has
 * to run first, since it creates the definition from which ClassOf builds a class per element
 * class. Script calls land in the thunks, which unpack the argument array and forward to the
 * IndexedSet methods. The mutators rest on one rule: the dictionary gives i for the element at
 * list index i, so a change on one side needs the matching change on the other. Removal does not
 * preserve order.
 */
#include "KorvaEngine.UI/IndexedSet.h"

#include <map>

#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
namespace Collections
{
// Null until RegisterUICollections runs. The constructor thunk also compares against it to
// recognise an IndexedSet class.
BrannocClass* IndexedSet::s_Definition = nullptr;

namespace
{
// The cast is unchecked, so the thunks must only be registered on IndexedSet classes and their
// descendants.
IndexedSet* IndexedSetSelf(BrannocObject* self)
{
    return static_cast<IndexedSet*>(self);
}

// Finds the element type from the object's own class, because one thunk serves the constructors of
// all element types. The walk up the parents is needed when self belongs to a class derived from
// IndexedSet<T>: its own class does not match the definition, but an ancestor does, and generic
// argument 0 of that ancestor is T.
BrannocObject* IndexedSetCtorThunk(BrannocObject* self, void**)
{
    IndexedSet* set = IndexedSetSelf(self);
    BrannocClass* elementClass = nullptr;
    for (BrannocClass* klass = brannoc_object_get_class(self); klass != nullptr; klass = brannoc_class_get_parent(klass))
        if (brannoc_class_get_generic_type_definition(klass) == IndexedSet::s_Definition)
        {
            elementClass = brannoc_type_get_class(brannoc_class_get_generic_argument(klass, 0));
            break;
        }
    // This is where both containers come into being; the other methods use them without a null
    // check.
    set->m_List = ScriptList::New(elementClass);
    set->m_Dictionary = brannoc::NewDictionary(elementClass, brannoc::Core().Int32);
    return nullptr;
}

BrannocObject* IndexedSetAddThunk(BrannocObject* self, void** args)
{
    // A reference argument sits in args as the object pointer itself, so a cast is enough.
    IndexedSetSelf(self)->Add(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* IndexedSetRemoveThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(IndexedSetSelf(self)->Remove(static_cast<BrannocObject*>(args[0])));
}

BrannocObject* IndexedSetRemoveAtThunk(BrannocObject* self, void** args)
{
    // A value argument sits in args as a pointer to the value, so it is dereferenced, unlike the
    // object arguments.
    IndexedSetSelf(self)->RemoveAt(*static_cast<int32_t*>(args[0]));
    return nullptr;
}

BrannocObject* IndexedSetContainsThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(IndexedSetSelf(self)->Contains(static_cast<BrannocObject*>(args[0])));
}

BrannocObject* IndexedSetIndexOfThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxInt32(IndexedSetSelf(self)->IndexOf(static_cast<BrannocObject*>(args[0])));
}

BrannocObject* IndexedSetGetItemThunk(BrannocObject* self, void** args)
{
    return IndexedSetSelf(self)->get_Item(*static_cast<int32_t*>(args[0]));
}

BrannocObject* IndexedSetSetItemThunk(BrannocObject* self, void** args)
{
    IndexedSetSelf(self)->set_Item(*static_cast<int32_t*>(args[0]), static_cast<BrannocObject*>(args[1]));
    return nullptr;
}

BrannocObject* IndexedSetInsertThunk(BrannocObject* self, void** args)
{
    // No return follows, because Insert is declared noreturn and leaves by raising.
    IndexedSetSelf(self)->Insert(*static_cast<int32_t*>(args[0]), static_cast<BrannocObject*>(args[1]));
}

BrannocObject* IndexedSetClearThunk(BrannocObject* self, void**)
{
    IndexedSetSelf(self)->Clear();
    return nullptr;
}

BrannocObject* IndexedSetCountThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(IndexedSetSelf(self)->Count());
}

BrannocObject* IndexedSetIsReadOnlyThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(IndexedSetSelf(self)->IsReadOnly());
}

BrannocObject* IndexedSetCopyToThunk(BrannocObject* self, void** args)
{
    IndexedSetSelf(self)->CopyTo(static_cast<BrannocArray*>(args[0]), *static_cast<int32_t*>(args[1]));
    return nullptr;
}

BrannocObject* IndexedSetGetEnumeratorThunk(BrannocObject* self, void**)
{
    IndexedSetSelf(self)->GetEnumerator();
}

BrannocObject* IndexedSetRemoveAllThunk(BrannocObject* self, void** args)
{
    IndexedSetSelf(self)->RemoveAll(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* IndexedSetSortThunk(BrannocObject* self, void** args)
{
    IndexedSetSelf(self)->Sort(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

}

// The table is allocated on first use and never freed, so it does not depend on static
// initialisation order and no destructor takes it away at exit.
std::map<BrannocClass*, BrannocClass*>& IndexedSetClasses()
{
    static std::map<BrannocClass*, BrannocClass*>* table = new std::map<BrannocClass*, BrannocClass*>();
    return *table;
}

// Gets the class for one element type and, only when it is new, describes its fields and methods
// to the runtime. An existing class returns early, so its members are not added twice.
BrannocClass* IndexedSet::ClassOf(BrannocClass* elementClass)
{
    auto& table = IndexedSetClasses();
    bool isNew = false;
    BrannocClass* klass = UIGenericClassOf(table, s_Definition, elementClass, sizeof(IndexedSet), isNew);
    if (!isNew)
        return klass;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* element = UITypeOf(elementClass);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* boolType = UITypeOf(core.Boolean);
    // The runtime field is bound to the offset of the C++ member, so script code and these methods
    // work on the same storage.
    UIField(klass, "m_List", brannoc::GenericListClass(elementClass), brannoc::FieldOffset(&IndexedSet::m_List),
            BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIField(klass, "m_Dictionary", brannoc::GenericDictionaryClass(elementClass, core.Int32),
            brannoc::FieldOffset(&IndexedSet::m_Dictionary), BRANNOC_FIELD_PRIVATE);
    struct MethodRow
    {
        const char* name;
        brannoc::MethodThunk thunk;
        BrannocType* returnType;
        std::vector<BrannocType*> parameters;
    };
    // Each row must agree with the casts in its thunk. For set_Item the parameters are {intType,
    // element}, which is why the thunk reads args[0] as a pointer to int32_t and args[1] as an
    // object. A null return type marks a method that yields nothing.
    const MethodRow rows[] = {
        {".ctor", &IndexedSetCtorThunk, nullptr, {}},
        {"Add", &IndexedSetAddThunk, nullptr, {element}},
        {"Remove", &IndexedSetRemoveThunk, boolType, {element}},
        {"GetEnumerator", &IndexedSetGetEnumeratorThunk, UITypeOf(core.IEnumerator), {}},
        {"Clear", &IndexedSetClearThunk, nullptr, {}},
        {"Contains", &IndexedSetContainsThunk, boolType, {element}},
        {"CopyTo", &IndexedSetCopyToThunk, nullptr, {UITypeOf(brannoc_array_class_get(elementClass, 1)), intType}},
        {"get_Count", &IndexedSetCountThunk, intType, {}},
        {"get_IsReadOnly", &IndexedSetIsReadOnlyThunk, boolType, {}},
        {"IndexOf", &IndexedSetIndexOfThunk, intType, {element}},
        {"Insert", &IndexedSetInsertThunk, nullptr, {intType, element}},
        {"RemoveAt", &IndexedSetRemoveAtThunk, nullptr, {intType}},
        {"get_Item", &IndexedSetGetItemThunk, element, {intType}},
        {"set_Item", &IndexedSetSetItemThunk, nullptr, {intType, element}},
        {"RemoveAll", &IndexedSetRemoveAllThunk, nullptr, {UITypeOf(brannoc::PredicateClass(elementClass))}},
        {"Sort", &IndexedSetSortThunk, nullptr, {UITypeOf(brannoc::ComparisonClass(elementClass))}},
    };
    for (const MethodRow& row : rows)
        brannoc::AddMethod(klass, {.name = row.name,
                                   .thunk = row.thunk,
                                   .returnType = row.returnType,
                                   .parameters = row.parameters});
    table[elementClass] = klass;
    return klass;
}

IndexedSet* IndexedSet::New(BrannocClass* elementClass)
{
    BrannocClass* klass = ClassOf(elementClass);
    if (klass == nullptr)
        return nullptr;
    IndexedSet* set = brannoc::New<IndexedSet>(klass);
    // The list and the dictionary are made by the .ctor thunk, not by the allocation, so the set
    // is unusable until this call has run it.
    brannoc_runtime_object_init(set);
    return set;
}

// Adding an element that is already present does nothing and keeps its old index. Otherwise it
// goes to the end: with [A, B], adding C makes the count 3 and stores index 2 for C.
void IndexedSet::Add(BrannocObject* item)
{
    if (brannoc::DictionaryFind(m_Dictionary, &item) >= 0)
        return;
    m_List->Add(item);
    const int32_t index = m_List->Count() - 1;
    brannoc::DictionarySet(m_Dictionary, &item, &index, true);
}

bool IndexedSet::Remove(BrannocObject* item)
{
    // The result is a position inside the dictionary, not a list index; the list index is the
    // value stored there.
    const int32_t entry = brannoc::DictionaryFind(m_Dictionary, &item);
    if (entry < 0)
        return false;
    RemoveAt(*static_cast<int32_t*>(brannoc::DictionaryValueAddress(m_Dictionary, entry)));
    return true;
}

// Fills the hole with the last element instead of shifting the tail, so only one other index
// changes. Removing index 1 from [A, B, C, D] drops B, copies D to index 1, records 1 for D and
// cuts off the old end, giving [A, D, C].
void IndexedSet::RemoveAt(int32_t index)
{
    // The element has to be read before its slot is overwritten, since it is the key to remove
    // from the dictionary.
    BrannocObject* item = m_List->Get(index);
    brannoc::DictionaryRemove(m_Dictionary, &item);
    const int32_t last = m_List->Count() - 1;
    // The last element needs its own path: the move below would find the removed element as the
    // one to move and enter it in the dictionary again.
    if (index == last)
    {
        m_List->RemoveAt(last);
        return;
    }
    BrannocObject* moved = m_List->Get(last);
    m_List->Set(index, moved);
    // False lets the call overwrite, which is needed because the moved element already has an
    // entry with its old index.
    brannoc::DictionarySet(m_Dictionary, &moved, &index, false);
    m_List->RemoveAt(last);
}

bool IndexedSet::Contains(BrannocObject* item)
{
    return brannoc::DictionaryFind(m_Dictionary, &item) >= 0;
}

int32_t IndexedSet::IndexOf(BrannocObject* item)
{
    const int32_t entry = brannoc::DictionaryFind(m_Dictionary, &item);
    return entry >= 0 ? *static_cast<int32_t*>(brannoc::DictionaryValueAddress(m_Dictionary, entry)) : -1;
}

BrannocObject* IndexedSet::get_Item(int32_t index)
{
    return m_List->Get(index);
}

void IndexedSet::set_Item(int32_t index, BrannocObject* item)
{
    BrannocObject* old = m_List->Get(index);
    // Dropping the old key first also lets the same element be written back to its own index,
    // since its key is then free again.
    brannoc::DictionaryRemove(m_Dictionary, &old);
    m_List->Set(index, item);
    // The dictionary refuses an item already held elsewhere.
    brannoc::DictionarySet(m_Dictionary, &item, &index, true);
}

void IndexedSet::Insert(int32_t, BrannocObject*)
{
    brannoc::RaiseNew("System", "NotSupportedException",
                      "Random Insertion is semantically invalid, since this structure does not guarantee ordering.");
}

void IndexedSet::Clear()
{
    m_List->Clear();
    brannoc::DictionaryClear(m_Dictionary);
}

void IndexedSet::CopyTo(BrannocArray* array, int32_t arrayIndex)
{
    if (array == nullptr)
        brannoc::RaiseNew("System", "ArgumentNullException", "Value cannot be null.\nParameter name: array");
    const int32_t count = Count();
    // The sum is made in 64 bits because arrayIndex 2147483647 plus a count of 1 would overflow
    // int32_t. An empty set may be copied at an index equal to the array length.
    if (arrayIndex < 0 || int64_t(arrayIndex) + count > int64_t(brannoc_array_length(array)))
        brannoc::RaiseNew("System", "ArgumentException",
                          "Destination array was not long enough. Check destIndex and length, and the array's "
                          "lower bounds.");
    for (int32_t i = 0; i < count; ++i)
        *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize,
                                                                     static_cast<size_t>(arrayIndex + i))) =
            m_List->Get(i);
}

BrannocObject* IndexedSet::GetEnumerator()
{
    brannoc::RaiseNew("System", "NotImplementedException", "The method or operation is not implemented.");
}

void IndexedSet::RemoveAll(BrannocDelegate* match)
{
    // A removal leaves the index where it is. With [A, B, C] and a predicate matching A and C,
    // removing A gives [C, B], C is then tested at index 0 and removed, and B stays.
    RemoveAllWhere([match](BrannocObject* item) { return brannoc::InvokePredicate(match, item); });
}

void IndexedSet::Sort(BrannocDelegate* sortLayoutFunction)
{
    m_List->Sort(sortLayoutFunction);
    for (int32_t i = 0; i < m_List->Count(); ++i)
    {
        BrannocObject* item = m_List->Get(i);
        // Sorting moves elements in the list only, so the stored indices are stale until this loop
        // ends. The keys are all present already, hence the overwriting mode.
        brannoc::DictionarySet(m_Dictionary, &item, &i, false);
    }
}
}

void RegisterUICollections(BrannocImage* image)
{
    // Cached classes were built from the previous definition, so they are dropped before a new one
    // is set.
    Collections::IndexedSetClasses().clear();
    Collections::IndexedSet::s_Definition =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI.Collections",
                                     .name = "IndexedSet`1",
                                     .interfaces = {brannoc::Core().IList},
                                     .flags = brannoc::kClassGeneric,
                                     .size = sizeof(Collections::IndexedSet)});
}
}
}

// System.Collections.Generic.Dictionary`2 and Stack`1, the delegates System.Comparison`1 and System.Predicate`1,
// and List`1's sort with a comparison. Their storage is collected arrays in registered fields, so the collector
// sees every key, value and element.
#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace brannoc
{
namespace detail
{
namespace generic_collections
{
// Builds generic dictionary, stack and delegate classes for given argument classes on demand, and
// implements the operations on their objects. BuildGenericCollections sets up the open definitions
// first; the class functions then look up or create closed classes under the metadata mutex and
// cache them. A dictionary is a chained hash table over parallel arrays: lookups go through Find,
// insertions grow it through Rehash, and removals keep the entries dense with Unlink and Relink.
// Script calls arrive at small thunks that forward to the same functions native code uses.
BrannocClass* gDictionaryDefinition = nullptr;
BrannocClass* gGenericStackDefinition = nullptr;
BrannocClass* gComparisonDefinition = nullptr;
BrannocClass* gPredicateDefinition = nullptr;
BrannocClass* gFuncDefinition = nullptr;

// Closed two-argument classes (the runtime's own table is keyed by one argument).
std::map<std::pair<BrannocClass*, BrannocClass*>, BrannocClass*>& DictionaryClasses()
{
    static std::map<std::pair<BrannocClass*, BrannocClass*>, BrannocClass*>* table =
        new std::map<std::pair<BrannocClass*, BrannocClass*>, BrannocClass*>();
    return *table;
}

std::map<std::pair<BrannocClass*, BrannocClass*>, BrannocClass*>& FuncClasses()
{
    static std::map<std::pair<BrannocClass*, BrannocClass*>, BrannocClass*>* table =
        new std::map<std::pair<BrannocClass*, BrannocClass*>, BrannocClass*>();
    return *table;
}

// Null passes through as null, which is how methods without a return value are described to
// GenericMethod.
BrannocType* GenericTypeOf(BrannocClass* klass)
{
    return klass != nullptr ? &klass->byvalType : nullptr;
}

void GenericField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    FieldDesc desc;
    desc.name = name;
    desc.type = GenericTypeOf(type);
    desc.attributes = BRANNOC_FIELD_PRIVATE;
    desc.offset = offset;
    AddField(klass, desc);
}

BrannocMethod* GenericMethod(BrannocClass* klass, const char* name, MethodThunk thunk, BrannocClass* returnClass,
                             std::vector<BrannocType*> parameters)
{
    MethodDesc desc;
    desc.name = name;
    desc.thunk = thunk;
    desc.returnType = GenericTypeOf(returnClass);
    desc.parameters = std::move(parameters);
    return AddMethod(klass, desc);
}

int32_t* IntSlots(BrannocArray* array)
{
    return reinterpret_cast<int32_t*>(ScriptArrayElementAddress(array, sizeof(int32_t), 0));
}

// The argument class of a closed class of the definition (the class itself or a base).
BrannocClass* GenericArgumentOf(BrannocObject* object, BrannocClass* definition, size_t index)
{
    for (BrannocClass* klass = object != nullptr ? object->klass : nullptr; klass != nullptr; klass = klass->parent)
        if (klass->genericDefinition == definition && klass->genericArguments.size() > index)
            return klass->genericArguments[index]->klass;
    return nullptr;
}

// The override of the core Object method (Equals or GetHashCode) in the object's class; null when the class keeps
// the core one (reference identity).
BrannocMethod* OwnEquality(BrannocObject* object, const char* name, int parameterCount)
{
    BrannocMethod* base = brannoc_class_get_method_from_name(Core().Object, name, parameterCount);
    BrannocMethod* own = FindVirtualImplementation(object->klass, base);
    return own != nullptr && own != base ? own : nullptr;
}

// Keys: text for strings, the bytes for value types, a class's own Equals and GetHashCode, the reference
// otherwise.
bool DictionaryKeysEqual(BrannocClass* keyClass, const void* a, const void* b)
{
    // All ElementSizeOf bytes take part, so two values are the same key only when their whole
    // representation matches.
    if (IsValueClass(keyClass))
        return std::memcmp(a, b, ElementSizeOf(keyClass)) == 0;
    BrannocObject* left = *static_cast<BrannocObject* const*>(a);
    BrannocObject* right = *static_cast<BrannocObject* const*>(b);
    if (left == right)
        return true;
    if (left == nullptr || right == nullptr)
        return false;
    // A class with an Equals of its own (a boxed value with its own equality, say) decides.
    if (BrannocMethod* equals = OwnEquality(left, "Equals", 1))
    {
        void* args[] = {right};
        BrannocObject* result = CallMethod(equals, left, args);
        // A script Boolean is unboxed as one byte; a missing result counts as not equal.
        return result != nullptr && Unbox<uint8_t>(result) != 0;
    }
    if (left->klass != Core().String || right->klass != Core().String)
        return false;
    const BrannocString* l = static_cast<const BrannocString*>(left);
    const BrannocString* r = static_cast<const BrannocString*>(right);
    return l->length == r->length && std::memcmp(l->chars, r->chars, size_t(l->length) * sizeof(char16_t)) == 0;
}

// Must agree with DictionaryKeysEqual: keys that compare equal there have to hash alike here, or
// Find would search the wrong chain. That is why both pick their case by the same tests. The bytes
// are folded with the 32-bit FNV-1a steps, xor first and then multiply, with unsigned wraparound.
int32_t DictionaryHash(BrannocClass* keyClass, const void* key)
{
    uint32_t hash = 2166136261u;
    auto mix = [&hash](const unsigned char* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 16777619u;
    };
    if (IsValueClass(keyClass))
        mix(static_cast<const unsigned char*>(key), ElementSizeOf(keyClass));
    else
    {
        BrannocObject* object = *static_cast<BrannocObject* const*>(key);
        // A class's GetHashCode counts only when it also overrides Equals. Without its own Equals,
        // keys are matched by text or by reference, and the hash must follow that same rule.
        BrannocMethod* hashCode = object != nullptr && OwnEquality(object, "Equals", 1) != nullptr
                                      ? OwnEquality(object, "GetHashCode", 0)
                                      : nullptr;
        if (hashCode != nullptr)
        {
            BrannocObject* result = CallMethod(hashCode, object, nullptr);
            const int32_t value = result != nullptr ? Unbox<int32_t>(result) : 0;
            // The script's hash is mixed again instead of being used as it is, so it goes through
            // the same masking to a non-negative number as the other cases.
            mix(reinterpret_cast<const unsigned char*>(&value), sizeof(value));
        }
        else if (object != nullptr && object->klass == Core().String)
        {
            const BrannocString* text = static_cast<const BrannocString*>(object);
            mix(reinterpret_cast<const unsigned char*>(text->chars), size_t(text->length) * sizeof(char16_t));
        }
        else
        {
            // Objects never move.
            const uintptr_t address = reinterpret_cast<uintptr_t>(object);
            mix(reinterpret_cast<const unsigned char*>(&address), sizeof(address));
        }
    }
    // Dropping the top bit keeps the hash non-negative, so hash % bucketCount is a valid index; a
    // negative int32_t would give a negative remainder.
    return int32_t(hash & 0x7fffffff);
}

// The classes and element sizes of one dictionary, worked out once per operation so that the
// address helpers need not search the class chain for each entry.
struct DictionaryParts
{
    BrannocClass* keyClass;
    BrannocClass* valueClass;
    uint32_t keySize;
    uint32_t valueSize;
};

DictionaryParts PartsOf(DictionaryObject* dictionary)
{
    DictionaryParts parts{};
    parts.keyClass = GenericArgumentOf(dictionary, gDictionaryDefinition, 0);
    parts.valueClass = GenericArgumentOf(dictionary, gDictionaryDefinition, 1);
    // Also catches a null dictionary, for which GenericArgumentOf returns null. The lines below
    // rely on RaiseNew not returning.
    if (parts.keyClass == nullptr || parts.valueClass == nullptr)
        RaiseNew("System", "InvalidCastException", "Not a generic dictionary.");
    parts.keySize = ElementSizeOf(parts.keyClass);
    parts.valueSize = ElementSizeOf(parts.valueClass);
    return parts;
}

void* KeyAt(DictionaryObject* dictionary, const DictionaryParts& parts, int32_t entry)
{
    return ScriptArrayElementAddress(dictionary->_keys, parts.keySize, size_t(entry));
}

void* ValueAt(DictionaryObject* dictionary, const DictionaryParts& parts, int32_t entry)
{
    return ScriptArrayElementAddress(dictionary->_values, parts.valueSize, size_t(entry));
}

// Returns the entry's index or -1. The index is only good until the dictionary changes, because
// removals move entries. A null reference key is not an error here: it hashes as address 0 and
// matches no stored key, since DictionarySet refuses null keys.
int32_t Find(DictionaryObject* dictionary, const DictionaryParts& parts, const void* key)
{
    if (dictionary->_buckets == nullptr)
        return -1;
    const int32_t hash = DictionaryHash(parts.keyClass, key);
    const int32_t bucketCount = int32_t(dictionary->_buckets->length);
    // A bucket holds entry + 1, so a zeroed array means all buckets are empty: 0 - 1 = -1 ends the
    // loop at once. Links in _next hold the plain entry, with -1 as the end of the chain.
    for (int32_t entry = IntSlots(dictionary->_buckets)[hash % bucketCount] - 1; entry >= 0;
         entry = IntSlots(dictionary->_next)[entry])
    {
        // The stored hash is compared first, which spares most other keys of the chain the
        // costlier comparison, possibly a script call.
        if (IntSlots(dictionary->_hashes)[entry] == hash &&
            DictionaryKeysEqual(parts.keyClass, KeyAt(dictionary, parts, entry), key))
            return entry;
    }
    return -1;
}

// Entries live densely in 0.._count-1 (a removal moves the last entry into the hole), so rebuilding the buckets
// is a walk over them.
void Rehash(DictionaryObject* dictionary, const DictionaryParts& parts, int32_t capacity)
{
    BrannocArray* buckets = AllocateArray(Core().Int32, uintptr_t(capacity));
    BrannocArray* next = AllocateArray(Core().Int32, uintptr_t(capacity));
    BrannocArray* hashes = AllocateArray(Core().Int32, uintptr_t(capacity));
    BrannocArray* keys = AllocateArray(parts.keyClass, uintptr_t(capacity));
    BrannocArray* values = AllocateArray(parts.valueClass, uintptr_t(capacity));
    // All five arrays are checked before any field is written, so running out of memory leaves the
    // dictionary as it was.
    if (buckets == nullptr || next == nullptr || hashes == nullptr || keys == nullptr || values == nullptr)
        RaiseNew("System", "OutOfMemoryException", "Out of memory.");
    const int32_t count = dictionary->_count;
    // A dictionary that has never held anything has null arrays, and there is nothing to copy from
    // them.
    if (count > 0)
    {
        std::memcpy(ScriptArrayElementAddress(keys, parts.keySize, 0), KeyAt(dictionary, parts, 0),
                    size_t(count) * parts.keySize);
        std::memcpy(ScriptArrayElementAddress(values, parts.valueSize, 0), ValueAt(dictionary, parts, 0),
                    size_t(count) * parts.valueSize);
        std::memcpy(IntSlots(hashes), IntSlots(dictionary->_hashes), size_t(count) * sizeof(int32_t));
    }
    for (int32_t entry = 0; entry < count; ++entry)
    {
        // Each entry becomes the new head of its chain. With capacity 7, entry 0 with hash 10 goes
        // to bucket 3: its link is 0 - 1 = -1 and the bucket becomes 1. Entry 1 with hash 17 also
        // lands in bucket 3: its link becomes 0 and the bucket becomes 2, giving the chain 1, 0.
        const int32_t bucket = IntSlots(hashes)[entry] % capacity;
        IntSlots(next)[entry] = IntSlots(buckets)[bucket] - 1;
        IntSlots(buckets)[bucket] = entry + 1;
    }
    dictionary->_buckets = buckets;
    dictionary->_next = next;
    dictionary->_hashes = hashes;
    dictionary->_keys = keys;
    dictionary->_values = values;
}

// Takes the entry out of its chain but leaves its key, value, hash and own link in place. It finds
// the bucket from the stored hash, so it has to run before that hash is overwritten.
void Unlink(DictionaryObject* dictionary, int32_t entry)
{
    const int32_t bucketCount = int32_t(dictionary->_buckets->length);
    int32_t* link = &IntSlots(dictionary->_buckets)[IntSlots(dictionary->_hashes)[entry] % bucketCount];
    // Bucket heads hold entry + 1; chain links hold the entry itself.
    if (*link - 1 == entry)
    {
        *link = IntSlots(dictionary->_next)[entry] + 1;
        return;
    }
    for (int32_t current = *link - 1; current >= 0; current = IntSlots(dictionary->_next)[current])
    {
        if (IntSlots(dictionary->_next)[current] == entry)
        {
            IntSlots(dictionary->_next)[current] = IntSlots(dictionary->_next)[entry];
            return;
        }
    }
}

// Makes the chain that runs through from run through to instead, after the entry's data has been
// copied. It looks up the bucket by the hash still stored at from. The entry to must already be
// unlinked: if from still pointed to it, the copied link would make to point to itself.
void Relink(DictionaryObject* dictionary, int32_t from, int32_t to)
{
    const int32_t bucketCount = int32_t(dictionary->_buckets->length);
    int32_t* head = &IntSlots(dictionary->_buckets)[IntSlots(dictionary->_hashes)[from] % bucketCount];
    if (*head - 1 == from)
        *head = to + 1;
    else
        for (int32_t current = *head - 1; current >= 0; current = IntSlots(dictionary->_next)[current])
            if (IntSlots(dictionary->_next)[current] == from)
            {
                IntSlots(dictionary->_next)[current] = to;
                break;
            }
    // The moved entry keeps its place in the chain, so it also takes over the link to whatever
    // followed.
    IntSlots(dictionary->_next)[to] = IntSlots(dictionary->_next)[from];
}

// Nothing to set up: null arrays and a zero count already are an empty dictionary, and the first
// DictionarySet allocates the storage.
BrannocObject* DictionaryCtorThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* DictionaryCountThunk(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<DictionaryObject*>(self)->_count);
}

BrannocObject* DictionaryClearThunk(BrannocObject* self, void**)
{
    DictionaryClear(self);
    return nullptr;
}

// Reference elements of a Stack`1 or List`1.
BrannocObject** ReferenceSlots(BrannocArray* array)
{
    return reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, 0));
}

// As with the dictionary, null storage and a zero size are a valid empty stack; the first push
// allocates.
BrannocObject* GenericStackCtorThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* GenericStackCountThunk(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<StackObject*>(self)->_size);
}

BrannocObject* GenericStackPushThunk(BrannocObject* self, void** args)
{
    // A reference argument arrives as the reference itself in args, not as the address of a
    // variable that holds it.
    GenericStackPush(self, static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* GenericStackPopThunk(BrannocObject* self, void**)
{
    return GenericStackPop(self);
}

BrannocObject* GenericStackPeekThunk(BrannocObject* self, void**)
{
    return GenericStackPeek(self);
}

// The common gate of the native stack functions: null raises NullReferenceException, and anything
// but a closed generic stack raises InvalidCastException, so callers can use the result unchecked.
StackObject* AsGenericStack(BrannocObject* stack)
{
    if (stack == nullptr)
        RaiseNew("System", "NullReferenceException", "");
    if (GenericArgumentOf(stack, gGenericStackDefinition, 0) == nullptr)
        RaiseNew("System", "InvalidCastException", "Not a generic stack.");
    return static_cast<StackObject*>(stack);
}

// The part of a List`1 object that ListSort reads and writes through a cast. The order and types
// of these fields must therefore match the list's real layout.
struct SortListObject : BrannocObject
{
    BrannocArray* _items;
    int32_t _size;
    int32_t _version;
};

BrannocObject* ListSortThunk(BrannocObject* self, void** args)
{
    ListSort(self, static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

// Finds or creates the closed class of a delegate definition with one type argument. All script
// parameters have that argument's type, repeated parameterCount times, so a comparison gets two
// and a predicate one. The cache is keyed by definition and argument, which lets different
// definitions share it.
BrannocClass* ClosedDelegate(BrannocClass* definition, BrannocClass* argumentClass, BrannocClass* returnClass,
                             size_t parameterCount, const char* caller)
{
    if (argumentClass == nullptr || definition == nullptr || !ReadyOnThisThread(caller))
        return nullptr;
    RuntimeState& state = State();
    // Held from lookup to insertion, so two threads asking for the same class cannot create it
    // twice. The mutex is recursive, so a thread that already holds it may come through here.
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    const auto key = std::make_pair(definition, argumentClass);
    auto it = state.genericInstances.find(key);
    if (it != state.genericInstances.end())
        return it->second;
    std::vector<BrannocType*> parameters(parameterCount, GenericTypeOf(argumentClass));
    BrannocClass* klass = DefineDelegateClass(nullptr, "System", nullptr, GenericTypeOf(returnClass), parameters,
                                              definition, {GenericTypeOf(argumentClass)});
    // A failure is not cached, so a later call tries again.
    if (klass != nullptr)
        state.genericInstances[key] = klass;
    return klass;
}
} // namespace generic_collections

// Has to run before closed classes are requested, since they are made from the definitions set
// here.
void BuildGenericCollections(BrannocImage* image)
{
    using namespace generic_collections;
    const CoreLibrary& core = Core();
    // Closed classes of an earlier build would refer to its definitions, and GenericArgumentOf
    // compares definitions by pointer, so the lookups must not find them.
    DictionaryClasses().clear();
    FuncClasses().clear();
    auto define = [image](const char* nameSpace, const char* name, BrannocClass* parent, uint32_t flags,
                          size_t size) {
        ClassDesc desc;
        desc.nameSpace = nameSpace;
        desc.name = name;
        desc.parent = parent;
        desc.flags = flags;
        desc.size = size;
        return DefineClass(image, desc);
    };
    gDictionaryDefinition = define("System.Collections.Generic", "Dictionary`2", nullptr,
                                   kClassGeneric | kClassSerializable, sizeof(DictionaryObject));
    gGenericStackDefinition = define("System.Collections.Generic", "Stack`1", nullptr,
                                     kClassGeneric | kClassSerializable, sizeof(StackObject));
    gComparisonDefinition = define("System", "Comparison`1", core.MulticastDelegate,
                                   kClassGeneric | kClassAbstract | kClassSerializable, sizeof(BrannocDelegate));
    gPredicateDefinition = define("System", "Predicate`1", core.MulticastDelegate,
                                  kClassGeneric | kClassAbstract | kClassSerializable, sizeof(BrannocDelegate));
    gFuncDefinition = define("System", "Func`2", core.MulticastDelegate,
                             kClassGeneric | kClassAbstract | kClassSerializable, sizeof(BrannocDelegate));
}

void AddListSort(BrannocClass* listClass, BrannocClass* elementClass)
{
    // ListSort swaps reference slots and refuses lists of value types, so those get no Sort method
    // at all.
    if (IsValueClass(elementClass))
        return;
    BrannocClass* comparison = ComparisonClass(elementClass);
    if (comparison != nullptr)
        generic_collections::GenericMethod(listClass, "Sort", &generic_collections::ListSortThunk, nullptr,
                                           {generic_collections::GenericTypeOf(comparison)});
}
} // namespace detail

// Returns the one class for this pair of arguments, creating it on first use, or null on failure.
// The pair is ordered: swapping key and value class gives a different dictionary.
BrannocClass* GenericDictionaryClass(BrannocClass* keyClass, BrannocClass* valueClass)
{
    using namespace detail;
    using namespace detail::generic_collections;
    if (keyClass == nullptr || valueClass == nullptr || !ReadyOnThisThread("GenericDictionaryClass"))
        return nullptr;
    RuntimeState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    auto& table = DictionaryClasses();
    auto found = table.find({keyClass, valueClass});
    if (found != table.end())
        return found->second;
    // Value-type keys are compared and hashed by their bytes, so a reference inside one would
    // count by address and not by what it refers to.
    if (IsValueClass(keyClass) && !IsPointerFree(keyClass))
    {
        Log("GenericDictionaryClass: a value-type key with references is not supported.");
        return nullptr;
    }
    ClassDesc desc;
    desc.genericDefinition = gDictionaryDefinition;
    desc.genericArguments = {GenericTypeOf(keyClass), GenericTypeOf(valueClass)};
    desc.flags = kClassSerializable;
    desc.size = sizeof(DictionaryObject);
    BrannocClass* klass = DefineClass(nullptr, desc);
    if (klass == nullptr)
        return nullptr;
    BrannocClass* intArray = ArrayClassOf(Core().Int32);
    // The registered offsets must name the real members of DictionaryObject: they are how the
    // class description finds the arrays that hold keys and values.
    GenericField(klass, "_buckets", intArray, FieldOffset(&DictionaryObject::_buckets));
    GenericField(klass, "_next", intArray, FieldOffset(&DictionaryObject::_next));
    GenericField(klass, "_hashes", intArray, FieldOffset(&DictionaryObject::_hashes));
    GenericField(klass, "_keys", ArrayClassOf(keyClass), FieldOffset(&DictionaryObject::_keys));
    GenericField(klass, "_values", ArrayClassOf(valueClass), FieldOffset(&DictionaryObject::_values));
    GenericField(klass, "_count", Core().Int32, FieldOffset(&DictionaryObject::_count));
    GenericField(klass, "_version", Core().Int32, FieldOffset(&DictionaryObject::_version));
    GenericMethod(klass, ".ctor", &DictionaryCtorThunk, nullptr, {});
    GenericMethod(klass, "get_Count", &DictionaryCountThunk, Core().Int32, {});
    GenericMethod(klass, "Clear", &DictionaryClearThunk, nullptr, {});
    // Entered only after the fields and methods are added, with the mutex still held, so other
    // callers of this function get the finished class.
    table[{keyClass, valueClass}] = klass;
    return klass;
}

// No constructor is called; the allocated object is used as an empty dictionary directly. Null
// means the class could not be made.
BrannocObject* NewDictionary(BrannocClass* keyClass, BrannocClass* valueClass)
{
    BrannocClass* klass = GenericDictionaryClass(keyClass, valueClass);
    return klass != nullptr ? detail::AllocateObject(klass) : nullptr;
}

// Unlike the other dictionary functions this does not raise: null or an object of another class
// gives -1, which cannot be confused with an empty dictionary's 0.
int32_t DictionaryCount(BrannocObject* dictionary)
{
    if (detail::generic_collections::GenericArgumentOf(dictionary, detail::generic_collections::gDictionaryDefinition,
                                                       0) == nullptr)
        return -1;
    return static_cast<DictionaryObject*>(dictionary)->_count;
}

// The key argument is the address of the key's bytes, or of a variable holding the reference when
// keys are references. The result is an entry for DictionaryValueAddress, or -1.
int32_t DictionaryFind(BrannocObject* dictionary, const void* key)
{
    using namespace detail::generic_collections;
    if (dictionary == nullptr)
        RaiseNew("System", "NullReferenceException", "");
    DictionaryObject* object = static_cast<DictionaryObject*>(dictionary);
    return Find(object, PartsOf(object), key);
}

// Gives a pointer straight into the values array. Do not keep it across changes: growth and
// clearing replace the array, and a removal may move another value into this place. Writing
// through it does not change _version.
void* DictionaryValueAddress(BrannocObject* dictionary, int32_t entry)
{
    using namespace detail::generic_collections;
    DictionaryObject* object = static_cast<DictionaryObject*>(dictionary);
    const DictionaryParts parts = PartsOf(object);
    if (entry < 0 || entry >= object->_count)
        RaiseNew("System", "ArgumentOutOfRangeException", "Index was out of range.");
    return ValueAt(object, parts, entry);
}

// Inserts or overwrites, and with add set raises on a key that is already there. The value
// argument points to valueSize bytes, which for reference values means a variable holding the
// reference.
void DictionarySet(BrannocObject* dictionary, const void* key, const void* value, bool add)
{
    using namespace detail;
    using namespace detail::generic_collections;
    if (dictionary == nullptr)
        RaiseNew("System", "NullReferenceException", "");
    DictionaryObject* object = static_cast<DictionaryObject*>(dictionary);
    const DictionaryParts parts = PartsOf(object);
    if (!IsValueClass(parts.keyClass) && *static_cast<BrannocObject* const*>(key) == nullptr)
        RaiseNew("System", "ArgumentNullException", "Value cannot be null.\nParameter name: key");
    const int32_t existing = Find(object, parts, key);
    if (existing >= 0)
    {
        if (add)
            RaiseNew("System", "ArgumentException", "An element with the same key already exists in the dictionary.");
        // Only the value is replaced; the key stored first stays, even if the new one is a
        // different object that compares equal.
        std::memcpy(ValueAt(object, parts, existing), value, parts.valueSize);
        ++object->_version;
        return;
    }
    const int32_t capacity = object->_keys != nullptr ? int32_t(object->_keys->length) : 0;
    // Grows only when the arrays are full, so capacity goes 0, 7, 15, 31 and so on. This comes
    // after the search, so overwriting a value never causes a reallocation.
    if (object->_count == capacity)
        Rehash(object, parts, capacity < 4 ? 7 : capacity * 2 + 1);
    const int32_t entry = object->_count;
    // Worked out before the entry is written, because it may run a script GetHashCode. If that
    // raises, _count and the chains still describe the old contents.
    const int32_t hash = DictionaryHash(parts.keyClass, key);
    std::memcpy(KeyAt(object, parts, entry), key, parts.keySize);
    std::memcpy(ValueAt(object, parts, entry), value, parts.valueSize);
    IntSlots(object->_hashes)[entry] = hash;
    const int32_t bucket = hash % int32_t(object->_buckets->length);
    // The new entry goes to the head of its chain. Its bucket has to be chosen after any Rehash,
    // since the bucket count changes with the capacity.
    IntSlots(object->_next)[entry] = IntSlots(object->_buckets)[bucket] - 1;
    IntSlots(object->_buckets)[bucket] = entry + 1;
    ++object->_count;
    ++object->_version;
}

// Returns false if the key is not there, leaving _version alone. Otherwise the last entry moves
// into the hole: removing entry 1 of 4 copies entry 3 to place 1 and leaves entries 0 to 2 in use.
bool DictionaryRemove(BrannocObject* dictionary, const void* key)
{
    using namespace detail::generic_collections;
    if (dictionary == nullptr)
        RaiseNew("System", "NullReferenceException", "");
    DictionaryObject* object = static_cast<DictionaryObject*>(dictionary);
    const DictionaryParts parts = PartsOf(object);
    const int32_t entry = Find(object, parts, key);
    if (entry < 0)
        return false;
    // The steps depend on this order: unlinking needs the removed entry's hash, which the copy
    // below replaces, and Relink needs the last entry's hash and link, which are left untouched.
    Unlink(object, entry);
    const int32_t last = object->_count - 1;
    if (entry != last)
    {
        std::memcpy(KeyAt(object, parts, entry), KeyAt(object, parts, last), parts.keySize);
        std::memcpy(ValueAt(object, parts, entry), ValueAt(object, parts, last), parts.valueSize);
        IntSlots(object->_hashes)[entry] = IntSlots(object->_hashes)[last];
        Relink(object, last, entry);
    }
    // The vacated place is zeroed so that the collector does not keep its key and value alive. Its
    // hash and link may stay, as they are not read before the place is filled again.
    std::memset(KeyAt(object, parts, last), 0, parts.keySize);
    std::memset(ValueAt(object, parts, last), 0, parts.valueSize);
    --object->_count;
    ++object->_version;
    return true;
}

// Drops the arrays instead of wiping them, so the contents become collectable and the next
// insertion starts again at capacity 7.
void DictionaryClear(BrannocObject* dictionary)
{
    if (dictionary == nullptr)
        RaiseNew("System", "NullReferenceException", "");
    DictionaryObject* object = static_cast<DictionaryObject*>(dictionary);
    object->_buckets = nullptr;
    object->_next = nullptr;
    object->_hashes = nullptr;
    object->_keys = nullptr;
    object->_values = nullptr;
    object->_count = 0;
    ++object->_version;
}

BrannocClass* GenericStackClass(BrannocClass* elementClass)
{
    using namespace detail;
    using namespace detail::generic_collections;
    if (elementClass == nullptr || !ReadyOnThisThread("GenericStackClass"))
        return nullptr;
    // The push, pop and peek code handles slots of one reference each, so value types have no
    // place to go.
    if (IsValueClass(elementClass))
    {
        Log("GenericStackClass: only reference elements are supported.");
        return nullptr;
    }
    RuntimeState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    const auto key = std::make_pair(gGenericStackDefinition, elementClass);
    auto it = state.genericInstances.find(key);
    if (it != state.genericInstances.end())
        return it->second;
    ClassDesc desc;
    desc.genericDefinition = gGenericStackDefinition;
    desc.genericArguments = {GenericTypeOf(elementClass)};
    desc.flags = kClassSerializable;
    desc.size = sizeof(StackObject);
    BrannocClass* klass = DefineClass(nullptr, desc);
    if (klass == nullptr)
        return nullptr;
    GenericField(klass, "_array", ArrayClassOf(elementClass), FieldOffset(&StackObject::_array));
    GenericField(klass, "_size", Core().Int32, FieldOffset(&StackObject::_size));
    GenericField(klass, "_version", Core().Int32, FieldOffset(&StackObject::_version));
    BrannocType* elementType = GenericTypeOf(elementClass);
    GenericMethod(klass, ".ctor", &GenericStackCtorThunk, nullptr, {});
    GenericMethod(klass, "get_Count", &GenericStackCountThunk, Core().Int32, {});
    GenericMethod(klass, "Push", &GenericStackPushThunk, nullptr, {elementType});
    GenericMethod(klass, "Pop", &GenericStackPopThunk, elementClass, {});
    GenericMethod(klass, "Peek", &GenericStackPeekThunk, elementClass, {});
    // Shares the cache with the one-argument delegates. The class is entered once complete, before
    // the mutex is released.
    state.genericInstances[key] = klass;
    return klass;
}

BrannocObject* NewGenericStack(BrannocClass* elementClass)
{
    BrannocClass* klass = GenericStackClass(elementClass);
    return klass != nullptr ? detail::AllocateObject(klass) : nullptr;
}

// Adds on top, at index _size. The array doubles when full, so its capacity goes 0, 4, 8, 16.
void GenericStackPush(BrannocObject* stack, BrannocObject* item)
{
    using namespace detail;
    using namespace detail::generic_collections;
    StackObject* object = AsGenericStack(stack);
    const uintptr_t capacity = object->_array != nullptr ? object->_array->length : 0;
    if (uintptr_t(object->_size) == capacity)
    {
        BrannocArray* grown =
            AllocateArray(GenericArgumentOf(stack, gGenericStackDefinition, 0), capacity < 4 ? 4 : capacity * 2);
        if (grown == nullptr)
            RaiseNew("System", "OutOfMemoryException", "Out of memory.");
        if (object->_size > 0)
            std::memcpy(ReferenceSlots(grown), ReferenceSlots(object->_array),
                        size_t(object->_size) * kScriptReferenceSize);
        // The old array stays in place until the elements are copied, so an allocation failure
        // leaves the stack unchanged.
        object->_array = grown;
    }
    ReferenceSlots(object->_array)[object->_size++] = item;
    ++object->_version;
}

BrannocObject* GenericStackPop(BrannocObject* stack)
{
    using namespace detail::generic_collections;
    StackObject* object = AsGenericStack(stack);
    if (object->_size == 0)
        RaiseNew("System", "InvalidOperationException", "Stack empty.");
    // The size drops first, so the slot is the former top: with three elements, index 2.
    BrannocObject*& slot = ReferenceSlots(object->_array)[--object->_size];
    BrannocObject* item = slot;
    // Without this the array would still refer to the popped object and keep it from being
    // collected.
    slot = nullptr;
    ++object->_version;
    return item;
}

// Changes neither the size nor _version, and raises on an empty stack just as popping does.
BrannocObject* GenericStackPeek(BrannocObject* stack)
{
    using namespace detail::generic_collections;
    StackObject* object = AsGenericStack(stack);
    if (object->_size == 0)
        RaiseNew("System", "InvalidOperationException", "Stack empty.");
    return ReferenceSlots(object->_array)[object->_size - 1];
}

// Raises for null or a wrong class, unlike DictionaryCount with its -1.
int32_t GenericStackCount(BrannocObject* stack)
{
    return detail::generic_collections::AsGenericStack(stack)->_size;
}

BrannocClass* ComparisonClass(BrannocClass* elementClass)
{
    using namespace detail::generic_collections;
    return ClosedDelegate(gComparisonDefinition, elementClass, Core().Int32, 2, "ComparisonClass");
}

BrannocClass* PredicateClass(BrannocClass* elementClass)
{
    using namespace detail::generic_collections;
    return ClosedDelegate(gPredicateDefinition, elementClass, Core().Boolean, 1, "PredicateClass");
}

// Needs a table of its own, because argument and result both identify the class while the shared
// cache has room for a single argument. The result class is the delegate's return type and also
// its second type argument.
BrannocClass* FuncClass(BrannocClass* argumentClass, BrannocClass* resultClass)
{
    using namespace detail;
    using namespace detail::generic_collections;
    if (argumentClass == nullptr || resultClass == nullptr || !ReadyOnThisThread("FuncClass"))
        return nullptr;
    RuntimeState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    auto* table = &FuncClasses();
    if (gFuncDefinition == nullptr)
        return nullptr;
    auto found = table->find({argumentClass, resultClass});
    if (found != table->end())
        return found->second;
    BrannocClass* klass =
        DefineDelegateClass(nullptr, "System", nullptr, GenericTypeOf(resultClass), {GenericTypeOf(argumentClass)},
                            gFuncDefinition, {GenericTypeOf(argumentClass), GenericTypeOf(resultClass)});
    if (klass != nullptr)
        (*table)[{argumentClass, resultClass}] = klass;
    return klass;
}

// Negative means x comes before y. A missing result counts as 0, so the two are taken as equal.
int32_t InvokeComparison(BrannocDelegate* comparison, BrannocObject* x, BrannocObject* y)
{
    void* args[] = {x, y};
    BrannocObject* result = InvokeDelegate(comparison, args);
    return result != nullptr ? Unbox<int32_t>(result) : 0;
}

// Only a non-zero Boolean byte is a match; a missing result counts as false.
bool InvokePredicate(BrannocDelegate* predicate, BrannocObject* item)
{
    void* args[] = {item};
    BrannocObject* result = InvokeDelegate(predicate, args);
    return result != nullptr && Unbox<uint8_t>(result) != 0;
}

void ListSort(BrannocObject* list, BrannocDelegate* comparison)
{
    using namespace detail::generic_collections;
    if (list == nullptr)
        RaiseNew("System", "NullReferenceException", "");
    if (comparison == nullptr)
        RaiseNew("System", "ArgumentNullException", "Value cannot be null.\nParameter name: comparison");
    BrannocClass* elementClass = detail::generic_collections::GenericArgumentOf(list, Core().ListDefinition, 0);
    if (elementClass == nullptr || detail::IsValueClass(elementClass))
        RaiseNew("System", "InvalidCastException", "Not a generic list of references.");
    SortListObject* object = static_cast<SortListObject*>(list);
    // Nothing to order, so the comparison is not called and _version stays the same.
    if (object->_size < 2)
        return;
    // A heap sort by swaps: in place (no element held only where the collector does not look), within bounds
    // whatever the comparison answers, and a comparison that raises leaves every element in the list. Not stable.
    BrannocObject** slots = ReferenceSlots(object->_items);
    const int32_t count = object->_size;
    // Restores the max-heap below root, looking only at indexes under end. It picks the larger
    // child, swaps if the root is smaller, and follows it down. The index at least doubles each
    // time, so the loop ends even if the comparison contradicts itself.
    auto siftDown = [&](int32_t root, int32_t end) {
        for (;;)
        {
            int32_t child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && InvokeComparison(comparison, slots[child], slots[child + 1]) < 0)
                ++child;
            if (InvokeComparison(comparison, slots[root], slots[child]) >= 0)
                return;
            std::swap(slots[root], slots[child]);
            root = child;
        }
    };
    // Starts at the last element that has a child: with 5 elements that is index 1, whose children
    // are 3 and 4. Going backwards makes the subtrees heaps before their parents are sifted.
    for (int32_t start = count / 2 - 1; start >= 0; --start)
        siftDown(start, count);
    // Puts the largest remaining element at the end and repairs the shorter heap. From the heap 3,
    // 1, 2 the first swap gives 2, 1, 3, and the next gives 1, 2, 3.
    for (int32_t end = count - 1; end > 0; --end)
    {
        std::swap(slots[0], slots[end]);
        siftDown(0, end);
    }
    ++object->_version;
}
} // namespace brannoc

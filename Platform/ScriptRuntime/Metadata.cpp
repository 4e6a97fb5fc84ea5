// Classes, types, fields and methods: registration and queries.
#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/ImageClasses.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <cstdlib>
#include <cstring>

namespace brannoc
{
namespace detail
{

namespace
{
// References must lie at multiples of the pointer size: with 8-byte pointers AddField takes offset
// 24 for one and refuses 20.
constexpr uint32_t kReferenceAlignment = sizeof(void*);

// Type code for a class whose description names none. The order matters: a closed generic struct
// has both the generic and the value type flag and must come out as GENERICINST. The code then no
// longer tells values from references, so IsReferenceKind looks at the class.
int DeriveTypeCode(uint32_t flags)
{
    if (flags & kClassArray)
        return BRANNOC_TYPE_SZARRAY;
    if (flags & kClassGenericInstance)
        return BRANNOC_TYPE_GENERICINST;
    if (flags & kClassValueType)
        return BRANNOC_TYPE_VALUETYPE;
    return BRANNOC_TYPE_CLASS;
}

bool IsIntegralCode(int code)
{
    // Relies on the codes from I1 to U8 being consecutive; the two native-size integers lie
    // outside that range and are tested apart.
    return (code >= BRANNOC_TYPE_I1 && code <= BRANNOC_TYPE_U8) || code == BRANNOC_TYPE_I || code == BRANNOC_TYPE_U;
}

// Depth-first search through the interfaces an interface itself extends. One that is reachable
// along two paths may be searched twice, which costs time but does not change the answer.
bool InterfaceImplements(const BrannocClass* interfaceClass, const BrannocClass* base)
{
    if (interfaceClass == base)
        return true;
    for (const BrannocClass* parentInterface : interfaceClass->interfaces)
    {
        if (InterfaceImplements(parentInterface, base))
            return true;
    }
    return false;
}

// Follows overrides through several levels. If C.Run overrides B.Run and B.Run overrides A.Run,
// then asking whether C.Run overrides A.Run fails on the direct comparison and succeeds one level
// down.
bool MethodOverrides(const BrannocMethod* method, const BrannocMethod* target, int depth)
{
    // Bounds the recursion, so even a circular chain of overrides ends; a longer chain counts as
    // no match.
    if (depth > 64)
        return false;
    for (const BrannocMethod* overridden : method->overrides)
    {
        if (overridden == target || MethodOverrides(overridden, target, depth + 1))
            return true;
    }
    return false;
}

bool HasAttributeOf(const std::vector<BrannocClass*>& attributes, const BrannocClass* attributeClass)
{
    for (const BrannocClass* attribute : attributes)
    {
        // Attributes match by inheritance: asking for a base attribute class also finds classes
        // derived from it. Interfaces are not considered.
        if (ClassIsSubclassOf(attribute, attributeClass, false))
            return true;
    }
    return false;
}

std::string ShortTypeName(const BrannocType* type)
{
    std::string name;
    const BrannocClass* klass = type->klass;
    if (klass->flags & kClassArray)
        name = ShortTypeName(&klass->elementClass->byvalType) + "[]";
    else
        name = klass->name;
    if (type->byRef)
        name += "&";
    return name;
}

// Size a field of this type takes in an instance.
uint32_t FieldStorageSize(const BrannocType* type)
{
    if (IsReferenceKind(type))
        return sizeof(void*);
    // An inline value takes its bare size; the object header is counted only in instanceSize,
    // which describes the boxed form.
    return type->klass->valueSize;
}

// The result is C-library memory owned by the caller, terminator included, or null if malloc
// fails.
char* CopyToMalloc(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Shared enumeration step. The caller's iterator holds the next index disguised as a pointer, so
// it must start as null. With three items the calls return items 0, 1 and 2 and leave 1, 2 and 3
// behind; the fourth returns null and leaves the iterator alone, as do later ones. Being an index,
// it survives a reallocation of the list between calls.
template<class T>
T* Next(const std::vector<T*>& items, void** iterator)
{
    if (iterator == nullptr)
        return nullptr;
    const uintptr_t index = reinterpret_cast<uintptr_t>(*iterator);
    if (index >= items.size())
        return nullptr;
    *iterator = reinterpret_cast<void*>(index + 1);
    return items[index];
}
} // namespace

// Accepts null, which counts as not a value class; callers here rely on that for types without a
// class.
bool IsValueClass(const BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassValueType) != 0;
}

bool IsReferenceKind(const BrannocType* type)
{
    // A by-reference type is the address of a variable, not an object, even if that variable holds
    // a reference.
    if (type == nullptr || type->byRef)
        return false;
    switch (type->kind)
    {
        case BRANNOC_TYPE_STRING:
        case BRANNOC_TYPE_CLASS:
        case BRANNOC_TYPE_OBJECT:
        case BRANNOC_TYPE_SZARRAY:
            return true;
        case BRANNOC_TYPE_GENERICINST:
            // This code covers generic classes and generic structs alike, so only the class flags
            // can decide.
            return !IsValueClass(type->klass);
        default:
            return false;
    }
}

// True also when both classes are the same. Arrays have no variance here: the parent of an array
// class is the common array class, so an array of a derived class is not a subclass of an array of
// its base.
bool ClassIsSubclassOf(const BrannocClass* klass, const BrannocClass* base, bool checkInterfaces)
{
    if (klass == nullptr || base == nullptr)
        return false;
    for (const BrannocClass* current = klass; current != nullptr; current = current->parent)
    {
        if (current == base)
            return true;
    }
    // Interfaces are never on the parent chain, so the second search is needed only when the base
    // is one.
    if (!checkInterfaces || (base->flags & kClassInterface) == 0)
        return false;
    // A class lists only the interfaces it was defined with, so those of its base classes are
    // found by climbing.
    for (const BrannocClass* current = klass; current != nullptr; current = current->parent)
    {
        for (const BrannocClass* implemented : current->interfaces)
        {
            if (InterfaceImplements(implemented, base))
                return true;
        }
    }
    return false;
}

// Builds names such as "Game.Item[][]" or "Game.Pool<Game.Item,Game.Slot>". Array brackets are
// added one per level of recursion, and type arguments go through TypeName, which calls back here,
// so nested generics are written out in full.
std::string FullName(const BrannocClass* klass)
{
    if (klass == nullptr)
        return std::string();
    if (klass->flags & kClassArray)
        return FullName(klass->elementClass) + "[]";
    // A closed generic takes its name from the definition; the arguments are what sets it apart
    // from its siblings.
    const BrannocClass* named = klass->genericDefinition != nullptr ? klass->genericDefinition : klass;
    std::string name = named->nameSpace.empty() ? named->name : named->nameSpace + "." + named->name;
    if (klass->genericDefinition != nullptr)
    {
        name += "<";
        for (size_t i = 0; i < klass->genericArguments.size(); ++i)
        {
            if (i != 0)
                name += ",";
            name += TypeName(klass->genericArguments[i]);
        }
        name += ">";
    }
    return name;
}

std::string TypeName(const BrannocType* type)
{
    if (type == nullptr)
        return std::string();
    std::string name = FullName(type->klass);
    if (type->byRef)
        name += "&";
    return name;
}

// Size of one array slot: the bare value for value classes, a pointer for everything else, null
// included.
uint32_t ElementSizeOf(const BrannocClass* elementClass)
{
    return IsValueClass(elementClass) ? elementClass->valueSize : uint32_t(sizeof(void*));
}

// Creates the array class on first request and caches it on the element class. Check and creation
// happen under one lock, so each element class has a single array class and pointers to it can be
// compared.
BrannocClass* ArrayClassOf(BrannocClass* elementClass)
{
    if (elementClass == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    if (elementClass->arrayClass != nullptr)
        return elementClass->arrayClass;
    // A void element has no size, and an open generic definition has no concrete layout to store.
    if (elementClass == Core().Void || (elementClass->flags & kClassGeneric) != 0)
    {
        Log("There are no arrays of %s.", FullName(elementClass).c_str());
        return nullptr;
    }
    BrannocClass* arrayClass = new BrannocClass();
    // Array classes take the image of their element but are not entered in its class list or name
    // table. Enumerating the image or looking up a name does not find them.
    arrayClass->image = elementClass->image;
    arrayClass->nameSpace = elementClass->nameSpace;
    arrayClass->name = elementClass->name + "[]";
    arrayClass->parent = Core().Array;
    arrayClass->flags = kClassArray | kClassSealed;
    // Covers only the part before the first element; the elements come on top of this.
    arrayClass->instanceSize = kScriptArrayDataOffset;
    arrayClass->elementClass = elementClass;
    arrayClass->byvalType = BrannocType{arrayClass, BRANNOC_TYPE_SZARRAY, false, nullptr};
    arrayClass->byrefType = BrannocType{arrayClass, BRANNOC_TYPE_SZARRAY, true, nullptr};
    // Marked ready at once with an empty offset list, because references in an array are found
    // through its element class. It also makes AddField refuse instance fields.
    arrayClass->layoutReady.store(true, std::memory_order_release);
    elementClass->arrayClass = arrayClass;
    State().registeredClasses.insert(arrayClass);
    return arrayClass;
}

// Offsets of all references in an instance, inherited and nested ones included, worked out on
// first use and then cached. The first call fixes the layout: from then on AddField refuses
// instance fields for this class, so all of them must be registered before.
const std::vector<uint32_t>& ReferenceOffsets(BrannocClass* klass)
{
    // Pairs with the release store below: a thread that sees the flag set also sees the finished
    // list and needs no lock.
    if (klass->layoutReady.load(std::memory_order_acquire))
        return klass->referenceOffsets;
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    // Another thread may have finished the list while this one waited. The mutex already orders
    // the memory, so a relaxed load is enough.
    if (klass->layoutReady.load(std::memory_order_relaxed))
        return klass->referenceOffsets;
    std::vector<uint32_t> offsets;
    for (const BrannocClass* current = klass; current != nullptr; current = current->parent)
    {
        for (const BrannocClassField* field : current->fields)
        {
            if (field->attributes & BRANNOC_FIELD_STATIC)
                continue;
            // Objects give one offset; structs are flattened by a nested call, which also fixes
            // the struct's own layout. If the header adjustment is 16, a struct at offset 24 whose
            // inner reference is recorded at 24 yields 24 + 24 - 16 = 32.
            if (IsReferenceKind(field->type))
            {
                offsets.push_back(field->offset);
            }
            else if (IsValueClass(field->type->klass))
            {
                // An inline value: its own offsets count a header that is not there.
                for (uint32_t inner : ReferenceOffsets(field->type->klass))
                    offsets.push_back(field->offset + inner - uint32_t(kScriptInlineValueOffsetAdjust));
            }
        }
    }
    // The list must be in place before the flag is set, since readers on the fast path take the
    // flag as proof that it is complete.
    klass->referenceOffsets.swap(offsets);
    klass->layoutReady.store(true, std::memory_order_release);
    return klass->referenceOffsets;
}

// True only for value classes. A reference visitor rules a class out, because it may show
// references that no registered field reveals. If the first two tests pass, the call also fixes
// the layout.
bool IsPointerFree(BrannocClass* klass)
{
    return IsValueClass(klass) && klass->referenceVisitor == nullptr && ReferenceOffsets(klass).empty();
}

// Searches from the object's own class upwards, so the most derived match wins. If Base.Run is
// overridden in Derived, a Derived object finds the override first, while a Base object finds
// Base.Run itself. Returns null if the class neither has nor overrides the method.
BrannocMethod* FindVirtualImplementation(BrannocClass* klass, BrannocMethod* method)
{
    for (BrannocClass* current = klass; current != nullptr; current = current->parent)
    {
        for (BrannocMethod* candidate : current->methods)
        {
            if (candidate == method || MethodOverrides(candidate, method, 0))
                return candidate;
        }
    }
    return nullptr;
}

// Looks up the address only and does not read through it, so it can be asked about a pointer that
// may not be a class. Array classes count as registered too.
bool IsRegisteredClass(const BrannocClass* klass)
{
    RuntimeState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    return state.registeredClasses.count(klass) != 0;
}

BrannocClass* FindCoreClass(const char* nameSpace, const char* name)
{
    return brannoc_class_from_name(brannoc_get_corlib(), nameSpace, name);
}

} // namespace detail

// Holds the metadata lock across several calls. The mutex is recursive, so the locking functions
// here can be used inside the scope; it must end on the thread that began it.
MetadataLockScope::MetadataLockScope()
{
    detail::State().metadataMutex.lock();
}

MetadataLockScope::~MetadataLockScope()
{
    detail::State().metadataMutex.unlock();
}

using namespace detail;

// Validates the whole description before anything is allocated or registered, so a refused class
// leaves no trace beyond its log line and the null result.
BrannocClass* DefineClass(BrannocImage* image, const ClassDesc& desc)
{
    const char* what = desc.name != nullptr ? desc.name : "(unnamed)";
    // For a closed generic the definition decides the image, namespace and name; the image passed
    // in is ignored and the description's own name serves only the log.
    if (desc.genericDefinition != nullptr)
    {
        if ((desc.genericDefinition->flags & kClassGeneric) == 0 || desc.genericArguments.empty())
        {
            Log("DefineClass %s: a closed generic class needs a generic definition and type arguments.", what);
            return nullptr;
        }
        image = desc.genericDefinition->image;
        for (BrannocType* argument : desc.genericArguments)
        {
            if (argument == nullptr)
            {
                Log("DefineClass %s: a type argument is null.", what);
                return nullptr;
            }
        }
    }
    else if (desc.name == nullptr || *desc.name == 0)
    {
        Log("DefineClass: a class needs a name.");
        return nullptr;
    }
    if (image == nullptr)
    {
        Log("DefineClass %s: no image.", what);
        return nullptr;
    }

    RuntimeState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    CoreLibrary& core = MutableCore();

    // The array, generic instance and primitive flags are set by the runtime itself and are
    // dropped if the caller passes them.
    uint32_t flags = desc.flags & (kClassValueType | kClassEnum | kClassAbstract | kClassInterface | kClassGeneric |
                                   kClassSerializable | kClassSealed);
    // The order of these steps matters: an enum becomes a value type first and is therefore also
    // sealed two steps later.
    if (flags & kClassEnum)
        flags |= kClassValueType;
    if (flags & kClassInterface)
        flags |= kClassAbstract;
    if (flags & kClassValueType)
        flags |= kClassSealed;
    if (desc.genericDefinition != nullptr)
        flags |= kClassGenericInstance;
    // Tested after the implied flags are added, so an interface marked as an enum is caught as
    // well.
    if ((flags & kClassInterface) && (flags & kClassValueType))
    {
        Log("DefineClass %s: an interface cannot be a value type.", what);
        return nullptr;
    }

    const std::string nameSpace = desc.genericDefinition != nullptr ? desc.genericDefinition->nameSpace
                                  : desc.nameSpace != nullptr       ? desc.nameSpace
                                                                    : "";
    const std::string name = desc.genericDefinition != nullptr ? desc.genericDefinition->name : desc.name;
    const auto key = std::make_pair(nameSpace, name);
    // Closed generics share the name of their definition, so they skip this test and are not
    // entered in the name table either.
    if (desc.genericDefinition == nullptr && image->classesByName.count(key) != 0)
    {
        Log("DefineClass: %s.%s is already defined in %s.", nameSpace.c_str(), name.c_str(), image->name.c_str());
        return nullptr;
    }

    // Parent.
    BrannocClass* parent = desc.parent;
    if (flags & kClassInterface)
    {
        if (parent != nullptr)
        {
            Log("DefineClass %s: an interface has no base class.", what);
            return nullptr;
        }
    }
    else if (flags & kClassValueType)
    {
        // The base of a value type is fixed. Naming it is allowed but changes nothing; any other
        // parent is an error.
        BrannocClass* expected = (flags & kClassEnum) ? core.Enum : core.ValueType;
        if (parent != nullptr && parent != expected)
        {
            Log("DefineClass %s: a value type derives from System.ValueType (enums from System.Enum).", what);
            return nullptr;
        }
        parent = expected;
    }
    else if (parent == nullptr)
    {
        parent = core.Object; // null only for System.Object itself
    }
    // Open generic definitions cannot be a base, but closed instances can, as they do not carry
    // the generic flag.
    if (parent != nullptr && (parent->flags & (kClassInterface | kClassSealed | kClassGeneric | kClassArray)) != 0)
    {
        Log("DefineClass %s: cannot derive from %s.", what, FullName(parent).c_str());
        return nullptr;
    }
    // Later searches follow these pointers without a null test, so bad entries must be stopped
    // here.
    for (BrannocClass* implemented : desc.interfaces)
    {
        if (implemented == nullptr || (implemented->flags & kClassInterface) == 0)
        {
            Log("DefineClass %s: an entry of the interface list is not an interface.", what);
            return nullptr;
        }
    }

    // Sizes.
    uint32_t instanceSize = 0;
    uint32_t valueSize = 0;
    uint32_t valueAlignment = 0;
    BrannocType* enumBase = nullptr;
    if (flags & kClassEnum)
    {
        // The underlying class must already be defined, since its size and alignment are copied
        // and the enum keeps a pointer to its type.
        if (desc.enumBase == nullptr || !IsIntegralCode(desc.enumBase->byvalType.kind))
        {
            Log("DefineClass %s: an enum needs an integral underlying type.", what);
            return nullptr;
        }
        enumBase = &desc.enumBase->byvalType;
        valueSize = desc.enumBase->valueSize;
        valueAlignment = desc.enumBase->valueAlignment;
        // Size 0 means not stated; a stated size has to agree with the underlying type.
        if (desc.size != 0 && desc.size != valueSize)
        {
            Log("DefineClass %s: size %zu differs from the underlying type's %u.", what, desc.size, valueSize);
            return nullptr;
        }
    }
    else if (flags & kClassValueType)
    {
        valueSize = uint32_t(desc.size);
        valueAlignment = uint32_t(desc.alignment);
        if (valueAlignment == 0)
        {
            // Without a stated alignment, takes the largest power of two up to 8 that divides the
            // size. For 12 bytes, 2 and 4 divide it and 8 does not, so the result is 4; 16 bytes
            // give 8, 3 bytes give 1. An empty struct stays at 1.
            valueAlignment = 1;
            while (valueAlignment < 8 && valueSize % (valueAlignment * 2) == 0 && valueSize != 0)
                valueAlignment *= 2;
        }
        // Array elements start at an address with limited alignment, so a stricter demand could
        // not be met there. The second test refuses values that are not powers of two: 12 & 11 is
        // 8, not 0.
        if (valueAlignment > kScriptArrayDataAlignment || (valueAlignment & (valueAlignment - 1)) != 0)
        {
            Log("DefineClass %s: unsupported alignment %u.", what, valueAlignment);
            return nullptr;
        }
    }
    if (flags & kClassValueType)
    {
        // Size of the boxed form. Inline storage, as in fields and array elements, uses valueSize
        // instead.
        instanceSize = uint32_t(kScriptBoxedValueOffset + valueSize);
    }
    else
    {
        // An instance must at least hold its base, or inherited field offsets would point past its
        // end. Size 0 means the class adds no storage: with a base of 32 bytes, 0 gives 32, 40 is
        // accepted and 24 is refused.
        const uint32_t minimum = parent != nullptr ? parent->instanceSize : uint32_t(kScriptObjectHeaderSize);
        instanceSize = desc.size == 0 ? minimum : uint32_t(desc.size);
        if (instanceSize < minimum || instanceSize < kScriptObjectHeaderSize)
        {
            Log("DefineClass %s: size %u is below the base's %u.", what, instanceSize, minimum);
            return nullptr;
        }
    }

    BrannocClass* klass = new BrannocClass();
    klass->image = image;
    klass->nameSpace = nameSpace;
    klass->name = name;
    klass->parent = parent;
    klass->interfaces = desc.interfaces;
    klass->flags = flags;
    klass->instanceSize = instanceSize;
    klass->valueSize = valueSize;
    klass->valueAlignment = valueAlignment;
    klass->enumBase = enumBase;
    klass->genericDefinition = desc.genericDefinition;
    klass->genericArguments = desc.genericArguments;
    klass->finalizer = desc.finalizer;
    klass->referenceVisitor = desc.referenceVisitor;
    const int kind = desc.typeCode != 0 ? desc.typeCode : DeriveTypeCode(flags);
    // A value type with a type code of its own, such as an integer, is a primitive; an ordinary
    // struct or enum without a stated code is not.
    if (desc.typeCode != 0 && (flags & kClassValueType) && kind != BRANNOC_TYPE_VALUETYPE)
        klass->flags |= kClassPrimitive;
    // Both types live inside the class, so their addresses identify them for as long as the class
    // exists.
    klass->byvalType = BrannocType{klass, kind, false, nullptr};
    klass->byrefType = BrannocType{klass, kind, true, nullptr};
    // Closed generics appear in this list too, so enumerating the image finds them although a
    // lookup by name does not.
    image->classes.push_back(klass);
    state.registeredClasses.insert(klass);
    if (desc.genericDefinition == nullptr)
        image->classesByName[key] = klass;
    return klass;
}

// Registers one field. Names need to be unique only within the class itself, so a field may share
// its name with an inherited one. The field's type must already have its final size, since the
// bounds test reads it.
BrannocClassField* AddField(BrannocClass* klass, const FieldDesc& desc)
{
    if (klass == nullptr || desc.name == nullptr || *desc.name == 0 || desc.type == nullptr)
    {
        Log("AddField: a field needs a class, a name and a type.");
        return nullptr;
    }
    const std::string className = FullName(klass);
    if (desc.type->byRef)
    {
        Log("AddField %s.%s: a field cannot be by reference.", className.c_str(), desc.name);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    for (const BrannocClassField* existing : klass->fields)
    {
        if (existing->name == desc.name)
        {
            Log("AddField %s.%s: the class already has this field.", className.c_str(), desc.name);
            return nullptr;
        }
    }
    BrannocClassField* field = new BrannocClassField();
    field->name = desc.name;
    field->type = desc.type;
    field->attributes = desc.attributes;
    field->parent = klass;
    if (desc.attributes & BRANNOC_FIELD_STATIC)
    {
        // A literal is a constant and may have no storage; every other static must say where its
        // value lives.
        if (desc.staticAddress == nullptr && (desc.attributes & BRANNOC_FIELD_LITERAL) == 0)
        {
            Log("AddField %s.%s: a static field needs its address.", className.c_str(), desc.name);
            delete field;
            return nullptr;
        }
        field->staticAddress = desc.staticAddress;
    }
    else
    {
        if (klass->flags & (kClassInterface | kClassArray))
        {
            Log("AddField %s.%s: this class has no instance fields.", className.c_str(), desc.name);
            delete field;
            return nullptr;
        }
        // The offset list has been computed and is not rebuilt. A reference added now would be
        // missing from it, and whoever finds references through that list would miss the object.
        // Statics are not part of the list and may still be added.
        if (klass->layoutReady.load(std::memory_order_acquire))
        {
            Log("AddField %s.%s: the class is already in use.", className.c_str(), desc.name);
            delete field;
            return nullptr;
        }
        // For a value class the description counts from the start of the bare struct, while stored
        // offsets count from the start of the boxed object. With a 16-byte header, struct offset 4
        // is stored as 20. For other classes the offset already includes the header.
        const size_t offset = IsValueClass(klass) ? desc.offset + kScriptObjectHeaderSize : desc.offset;
        const uint32_t size = FieldStorageSize(desc.type);
        const bool reference = IsReferenceKind(desc.type);
        // The field must lie behind the header and end within the instance. In a 32-byte instance
        // a 4-byte integer at 28 just fits, while an 8-byte value at 28 would end at 36 and is
        // refused.
        if (offset < kScriptObjectHeaderSize || offset + size > klass->instanceSize ||
            (reference && offset % kReferenceAlignment != 0))
        {
            Log("AddField %s.%s: offset %zu (size %u) does not fit the class (size %u).", className.c_str(),
                desc.name, offset, size, klass->instanceSize);
            delete field;
            return nullptr;
        }
        field->offset = uint32_t(offset);
    }
    klass->fields.push_back(field);
    return field;
}

// Registers one method. Overrides are stated explicitly by the caller, not inferred from equal
// names, and the virtual lookup relies on these links alone.
BrannocMethod* AddMethod(BrannocClass* klass, const MethodDesc& desc)
{
    if (klass == nullptr || desc.name == nullptr || *desc.name == 0)
    {
        Log("AddMethod: a method needs a class and a name.");
        return nullptr;
    }
    const std::string className = FullName(klass);
    uint32_t flags = desc.flags;
    // Methods of an interface are made abstract and virtual whatever the caller passed, so a
    // static one is refused by the test below.
    if (klass->flags & kClassInterface)
        flags |= kMethodAbstract | kMethodVirtual;
    if (flags & kMethodAbstract)
        flags |= kMethodVirtual;
    if ((flags & kMethodStatic) && (flags & kMethodVirtual))
    {
        Log("AddMethod %s::%s: a static method cannot be virtual.", className.c_str(), desc.name);
        return nullptr;
    }
    // Abstract methods are reached through their overrides and generic definitions are only
    // templates, so these two may come without code.
    if (desc.thunk == nullptr && (flags & (kMethodAbstract | kMethodGeneric)) == 0)
    {
        Log("AddMethod %s::%s: a method that is neither abstract nor a generic definition needs its code.",
            className.c_str(), desc.name);
        return nullptr;
    }
    for (const BrannocType* parameter : desc.parameters)
    {
        if (parameter == nullptr)
        {
            Log("AddMethod %s::%s: a parameter type is null.", className.c_str(), desc.name);
            return nullptr;
        }
    }
    // Overrides are checked once here, so MethodOverrides can follow them without tests. Only the
    // number of parameters is compared, not their types.
    for (const BrannocMethod* overridden : desc.overrides)
    {
        if (overridden == nullptr || (overridden->flags & kMethodStatic) != 0 ||
            overridden->parameters.size() != desc.parameters.size())
        {
            Log("AddMethod %s::%s: an overridden method is null, static or of another parameter count.",
                className.c_str(), desc.name);
            return nullptr;
        }
        // Interfaces count, including those implemented by a base class, so an inherited interface
        // method can be overridden here.
        if (!ClassIsSubclassOf(klass, overridden->klass, true))
        {
            Log("AddMethod %s::%s: overrides a method of %s, which is not a base or interface of the class.",
                className.c_str(), desc.name, FullName(overridden->klass).c_str());
            return nullptr;
        }
    }
    // Without this flag brannoc_object_get_virtual_method would hand the method back as it is and
    // not look for a more derived override.
    if (!desc.overrides.empty())
        flags |= kMethodVirtual;

    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    BrannocMethod* method = new BrannocMethod();
    method->name = desc.name;
    method->klass = klass;
    method->thunk = desc.thunk;
    // Null is allowed and stands for void; brannoc_method_get_return_type translates it.
    method->returnType = desc.returnType;
    method->parameters = desc.parameters;
    method->flags = flags;
    method->overrides = desc.overrides;
    klass->methods.push_back(method);
    return method;
}

// Records only the class of the attribute, no instance or arguments. Adding the same one twice is
// harmless, because queries only ask whether one matches. The overloads for methods and fields
// work the same way.
bool AddAttribute(BrannocClass* klass, BrannocClass* attributeClass)
{
    if (klass == nullptr || attributeClass == nullptr)
    {
        Log("AddAttribute: null class or attribute class.");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    klass->attributeClasses.push_back(attributeClass);
    return true;
}

bool AddAttribute(BrannocMethod* method, BrannocClass* attributeClass)
{
    if (method == nullptr || attributeClass == nullptr)
    {
        Log("AddAttribute: null method or attribute class.");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    method->attributeClasses.push_back(attributeClass);
    return true;
}

bool AddAttribute(BrannocClassField* field, BrannocClass* attributeClass)
{
    if (field == nullptr || attributeClass == nullptr)
    {
        Log("AddAttribute: null field or attribute class.");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    field->attributeClasses.push_back(attributeClass);
    return true;
}

} // namespace brannoc

using namespace brannoc;
using namespace brannoc::detail;

extern "C" {

// Exact, case-sensitive lookup; a null namespace means the empty one. Arrays and closed generics
// are not in the table and so are not found.
BrannocClass* brannoc_class_from_name(BrannocImage* image, const char* nameSpace, const char* name)
{
    if (image == nullptr || name == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    auto it = image->classesByName.find(std::make_pair(std::string(nameSpace != nullptr ? nameSpace : ""),
                                                       std::string(name)));
    return it != image->classesByName.end() ? it->second : nullptr;
}

// The string belongs to the class and must not be freed, unlike the result of
// brannoc_type_get_name.
const char* brannoc_class_get_name(BrannocClass* klass)
{
    return klass != nullptr ? klass->name.c_str() : nullptr;
}

const char* brannoc_class_get_namespace(BrannocClass* klass)
{
    return klass != nullptr ? klass->nameSpace.c_str() : nullptr;
}

const char* brannoc_class_get_assemblyname(BrannocClass* klass)
{
    if (klass == nullptr || klass->image == nullptr || klass->image->assembly == nullptr)
        return nullptr;
    return klass->image->assembly->assemblyName.c_str();
}

BrannocClass* brannoc_class_get_parent(BrannocClass* klass)
{
    return klass != nullptr ? klass->parent : nullptr;
}

BrannocImage* brannoc_class_get_image(BrannocClass* klass)
{
    return klass != nullptr ? klass->image : nullptr;
}

BrannocType* brannoc_class_get_type(BrannocClass* klass)
{
    return klass != nullptr ? &klass->byvalType : nullptr;
}

BrannocType* brannoc_class_get_byref_type(BrannocClass* klass)
{
    return klass != nullptr ? &klass->byrefType : nullptr;
}

uint32_t brannoc_class_get_flags(BrannocClass* klass)
{
    if (klass == nullptr)
        return 0;
    // Visibility is not recorded for classes, so each one is reported as public. The other bits
    // are translated one by one, as the internal flags have their own values.
    uint32_t flags = BRANNOC_CLASS_PUBLIC;
    if (klass->flags & kClassInterface)
        flags |= BRANNOC_CLASS_INTERFACE;
    if (klass->flags & kClassAbstract)
        flags |= BRANNOC_CLASS_ABSTRACT;
    if (klass->flags & kClassSealed)
        flags |= BRANNOC_CLASS_SEALED;
    if (klass->flags & kClassSerializable)
        flags |= BRANNOC_CLASS_SERIALIZABLE;
    return flags;
}

int brannoc_class_is_valuetype(BrannocClass* klass)
{
    return IsValueClass(klass) ? 1 : 0;
}

int brannoc_class_is_enum(BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassEnum) != 0;
}

BrannocType* brannoc_class_enum_basetype(BrannocClass* klass)
{
    return klass != nullptr ? klass->enumBase : nullptr;
}

int brannoc_class_is_abstract(BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassAbstract) != 0;
}

int brannoc_class_is_interface(BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassInterface) != 0;
}

int brannoc_class_is_generic(BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassGeneric) != 0;
}

// Inflated means a closed generic, one with type arguments; the open definition answers to
// brannoc_class_is_generic instead.
int brannoc_class_is_inflated(BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassGenericInstance) != 0;
}

BrannocClass* brannoc_class_get_generic_type_definition(BrannocClass* klass)
{
    return klass != nullptr ? klass->genericDefinition : nullptr;
}

int brannoc_class_get_generic_argument_count(BrannocClass* klass)
{
    return klass != nullptr ? int(klass->genericArguments.size()) : 0;
}

BrannocType* brannoc_class_get_generic_argument(BrannocClass* klass, int index)
{
    if (klass == nullptr || index < 0 || size_t(index) >= klass->genericArguments.size())
        return nullptr;
    return klass->genericArguments[index];
}

int brannoc_class_is_subclass_of(BrannocClass* klass, BrannocClass* base, int checkInterfaces)
{
    return ClassIsSubclassOf(klass, base, checkInterfaces != 0) ? 1 : 0;
}

// Yields only the interfaces this class was defined with. Inherited ones are not included,
// although brannoc_class_is_subclass_of does find them.
BrannocClass* brannoc_class_get_interfaces(BrannocClass* klass, void** iterator)
{
    return klass != nullptr ? Next(klass->interfaces, iterator) : nullptr;
}

int brannoc_class_has_attribute(BrannocClass* klass, BrannocClass* attributeClass)
{
    if (klass == nullptr || attributeClass == nullptr)
        return 0;
    // Only attributes placed on the class itself count; those of its base classes are not
    // searched.
    return HasAttributeOf(klass->attributeClasses, attributeClass) ? 1 : 0;
}

// Includes the object header, for value classes too; their bare size comes from
// brannoc_class_value_size.
int32_t brannoc_class_instance_size(BrannocClass* klass)
{
    return klass != nullptr ? int32_t(klass->instanceSize) : 0;
}

int32_t brannoc_class_value_size(BrannocClass* klass, uint32_t* alignment)
{
    // For anything but a value class both results are 0, so the caller's alignment variable is set
    // on this path too.
    if (klass == nullptr || !IsValueClass(klass))
    {
        if (alignment != nullptr)
            *alignment = 0;
        return 0;
    }
    if (alignment != nullptr)
        *alignment = klass->valueAlignment;
    return int32_t(klass->valueSize);
}

// Takes the class of the elements, whereas brannoc_array_element_size takes the array class. Given
// an array class, this one answers with the size of a pointer, the slot size in an array of
// arrays.
int32_t brannoc_class_array_element_size(BrannocClass* klass)
{
    return klass != nullptr ? int32_t(ElementSizeOf(klass)) : 0;
}

int32_t brannoc_array_element_size(BrannocClass* arrayClass)
{
    if (arrayClass == nullptr || (arrayClass->flags & kClassArray) == 0)
        return 0;
    return int32_t(ElementSizeOf(arrayClass->elementClass));
}

BrannocClass* brannoc_class_get_element_class(BrannocClass* arrayClass)
{
    return arrayClass != nullptr ? arrayClass->elementClass : nullptr;
}

// Arrays have one dimension here, so the rank is 1 for an array and 0 for everything else; nested
// arrays also report 1.
int brannoc_class_get_rank(BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassArray) != 0 ? 1 : 0;
}

BrannocClass* brannoc_array_class_get(BrannocClass* elementClass, uint32_t rank)
{
    if (elementClass == nullptr)
        return nullptr;
    if (rank != 1)
    {
        Log("brannoc_array_class_get: only one-dimensional arrays exist (rank %u asked).", rank);
        return nullptr;
    }
    return ArrayClassOf(elementClass);
}

BrannocClass* brannoc_image_get_classes(BrannocImage* image, void** iterator)
{
    return image != nullptr ? Next(image->classes, iterator) : nullptr;
}

// Static and instance fields come in the order they were added, without inherited ones; callers
// climb through brannoc_class_get_parent for those.
BrannocClassField* brannoc_class_get_fields(BrannocClass* klass, void** iterator)
{
    return klass != nullptr ? Next(klass->fields, iterator) : nullptr;
}

BrannocClassField* brannoc_class_get_field_from_name(BrannocClass* klass, const char* name)
{
    if (klass == nullptr || name == nullptr)
        return nullptr;
    // Looks at this class only, whereas the method lookup below also searches the base classes.
    for (BrannocClassField* field : klass->fields)
    {
        if (field->name == name)
            return field;
    }
    return nullptr;
}

BrannocMethod* brannoc_class_get_methods(BrannocClass* klass, void** iterator)
{
    return klass != nullptr ? Next(klass->methods, iterator) : nullptr;
}

BrannocMethod* brannoc_class_get_method_from_name(BrannocClass* klass, const char* name, int paramCount)
{
    if (name == nullptr)
        return nullptr;
    // The most derived class is searched first, so a redefined method hides the inherited one. A
    // negative count accepts any number of parameters; among overloads the one added first is then
    // returned.
    for (BrannocClass* current = klass; current != nullptr; current = current->parent)
    {
        for (BrannocMethod* method : current->methods)
        {
            if (method->name == name && (paramCount < 0 || size_t(paramCount) == method->parameters.size()))
                return method;
        }
    }
    return nullptr;
}

int brannoc_type_get_type(BrannocType* type)
{
    return type != nullptr ? type->kind : 0;
}

int brannoc_type_is_byref(BrannocType* type)
{
    return type != nullptr && type->byRef;
}

BrannocClass* brannoc_type_get_class(BrannocType* type)
{
    return type != nullptr ? type->klass : nullptr;
}

BrannocClass* brannoc_type_get_class_or_element_class(BrannocType* type)
{
    if (type == nullptr)
        return nullptr;
    // Removes one array level only: for an array of arrays the result is the inner array class.
    return (type->klass->flags & kClassArray) ? type->klass->elementClass : type->klass;
}

char* brannoc_type_get_name(BrannocType* type)
{
    // A fresh copy on each call, which the caller has to release with free.
    return type != nullptr ? CopyToMalloc(TypeName(type)) : nullptr;
}

// Creates the object for a type on first request and returns the same one afterwards, so scripts
// can compare types by reference. A class's plain and by-reference types are separate and get
// separate objects.
BrannocObject* brannoc_type_get_object(BrannocType* type)
{
    if (type == nullptr || !ReadyOnThisThread("brannoc_type_get_object"))
        return nullptr;
    // Covers the test and the creation, so two threads asking at once cannot make two objects for
    // one type.
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    if (type->typeObject == nullptr)
    {
        // Uncollectable: metadata is no root, and the object must live as long as the type.
        BrannocTypeObject* object = static_cast<BrannocTypeObject*>(AllocateUncollectable(sizeof(BrannocTypeObject)));
        if (object == nullptr)
        {
            Log("Out of memory creating the type object of %s.", TypeName(type).c_str());
            return nullptr;
        }
        // Both fields are filled in before the object is stored on the type, and a failed
        // allocation stores nothing, so a later call tries again.
        object->klass = Core().Type;
        object->type = type;
        type->typeObject = object;
    }
    return type->typeObject;
}

BrannocClass* brannoc_class_from_systemtypeinstance(BrannocObject* typeObject)
{
    // The class is checked before the cast, because any script object could be passed in. The
    // by-reference mark is lost on the way back: both types of a class lead to the same class.
    if (typeObject == nullptr || !ClassIsSubclassOf(typeObject->klass, Core().Type, false))
        return nullptr;
    const BrannocType* type = static_cast<BrannocTypeObject*>(typeObject)->type;
    return type != nullptr ? type->klass : nullptr; // null for a type object made by hand
}

const char* brannoc_field_get_name(BrannocClassField* field)
{
    return field != nullptr ? field->name.c_str() : nullptr;
}

uint32_t brannoc_field_get_flags(BrannocClassField* field)
{
    return field != nullptr ? field->attributes : 0;
}

BrannocClass* brannoc_field_get_parent(BrannocClassField* field)
{
    return field != nullptr ? field->parent : nullptr;
}

uint32_t brannoc_field_get_offset(BrannocClassField* field)
{
    // Counts from the start of the object, header included. For a value class that means the boxed
    // form, so the header must be taken off to address a field in a bare struct.
    return field != nullptr ? field->offset : 0;
}

BrannocType* brannoc_field_get_type(BrannocClassField* field)
{
    return field != nullptr ? field->type : nullptr;
}

void* brannoc_field_get_static_address(BrannocClassField* field)
{
    // Can be null for a static literal, so callers must test the result before reading through it.
    return field != nullptr ? field->staticAddress : nullptr;
}

int brannoc_field_has_attribute(BrannocClassField* field, BrannocClass* attributeClass)
{
    if (field == nullptr || attributeClass == nullptr)
        return 0;
    return HasAttributeOf(field->attributeClasses, attributeClass) ? 1 : 0;
}

const char* brannoc_method_get_name(BrannocMethod* method)
{
    return method != nullptr ? method->name.c_str() : nullptr;
}

BrannocClass* brannoc_method_get_class(BrannocMethod* method)
{
    return method != nullptr ? method->klass : nullptr;
}

uint32_t brannoc_method_get_flags(BrannocMethod* method)
{
    if (method == nullptr)
        return 0;
    // As with classes, no visibility is kept and each method is reported as public.
    uint32_t flags = BRANNOC_METHOD_PUBLIC;
    if (method->flags & kMethodStatic)
        flags |= BRANNOC_METHOD_STATIC;
    if (method->flags & kMethodVirtual)
        flags |= BRANNOC_METHOD_VIRTUAL;
    if (method->flags & kMethodAbstract)
        flags |= BRANNOC_METHOD_ABSTRACT;
    return flags;
}

int brannoc_method_is_instance(BrannocMethod* method)
{
    return method != nullptr && (method->flags & kMethodStatic) == 0;
}

int brannoc_method_get_param_count(BrannocMethod* method)
{
    return method != nullptr ? int(method->parameters.size()) : 0;
}

BrannocType* brannoc_method_get_param(BrannocMethod* method, int index)
{
    if (method == nullptr || index < 0 || size_t(index) >= method->parameters.size())
        return nullptr;
    return method->parameters[index];
}

BrannocType* brannoc_method_get_return_type(BrannocMethod* method)
{
    if (method == nullptr)
        return nullptr;
    // A missing return type is reported as void, so callers need no special case once the core
    // library has defined that class.
    if (method->returnType == nullptr && Core().Void != nullptr)
        return &Core().Void->byvalType;
    return method->returnType;
}

int brannoc_method_is_generic(BrannocMethod* method)
{
    return method != nullptr && (method->flags & kMethodGeneric) != 0;
}

int brannoc_method_is_inflated(BrannocMethod* method)
{
    return method != nullptr && (method->flags & kMethodInflated) != 0;
}

int brannoc_method_has_attribute(BrannocMethod* method, BrannocClass* attributeClass)
{
    if (method == nullptr || attributeClass == nullptr)
        return 0;
    return HasAttributeOf(method->attributeClasses, attributeClass) ? 1 : 0;
}

// Finds the method that a virtual call on this object would run, or null if the object's class
// does not fit the method.
BrannocMethod* brannoc_object_get_virtual_method(BrannocObject* object, BrannocMethod* method)
{
    if (object == nullptr || method == nullptr)
        return nullptr;
    // A method that is not virtual is its own answer, provided the object is of its class.
    // Interfaces need no check here, since AddMethod makes all their methods virtual.
    if ((method->flags & kMethodVirtual) == 0)
        return ClassIsSubclassOf(object->klass, method->klass, false) ? method : nullptr;
    return FindVirtualImplementation(object->klass, method);
}

} // extern "C"

#include "KorvaEngine/Attributes.h"

#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "KorvaEngine/Behaviour.h"

namespace KorvaEngine
{
BrannocClass* RequireComponent::s_Class = nullptr;
BrannocClass* DisallowMultipleComponent::s_Class = nullptr;
BrannocClass* ExecuteInEditMode::s_Class = nullptr;
BrannocClass* AttributeHelperEngine::s_Class = nullptr;

namespace
{
typedef std::array<BrannocClass*, 3> RequiredTypes;

// Class metadata is never freed, so plain class pointers stay valid for the process.
std::mutex& RequirementsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<BrannocClass*, std::vector<RequiredTypes>>& Requirements()
{
    static std::map<BrannocClass*, std::vector<RequiredTypes>> requirements;
    return requirements;
}

std::vector<RequiredTypes> RequirementsOf(BrannocClass* klass)
{
    std::lock_guard<std::mutex> lock(RequirementsMutex());
    auto found = Requirements().find(klass);
    return found != Requirements().end() ? found->second : std::vector<RequiredTypes>();
}

BrannocClass* ClassOf(BrannocObject* type)
{
    return type != nullptr ? brannoc_class_from_systemtypeinstance(type) : nullptr;
}

BrannocObject* TypeObject(BrannocClass* klass)
{
    return klass != nullptr ? brannoc_type_get_object(brannoc_class_get_type(klass)) : nullptr;
}

// The class and its bases up to, not including, DizeVevozidez.
std::vector<BrannocClass*> ClassesBelowDizeVevozidez(BrannocClass* klass)
{
    std::vector<BrannocClass*> classes;
    for (BrannocClass* current = klass; current != nullptr && current != DizeVevozidez::s_Class;
         current = brannoc_class_get_parent(current))
        classes.push_back(current);
    return classes;
}

BrannocArray* TypeArray(const std::vector<BrannocClass*>& classes)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Type, classes.size());
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < classes.size(); ++i)
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(array, sizeof(BrannocObject*), i)) =
            TypeObject(classes[i]);
    return array;
}
}

void RequireComponent::AddTo(BrannocClass* klass, BrannocClass* type0, BrannocClass* type1, BrannocClass* type2)
{
    if (klass == nullptr || !brannoc::AddAttribute(klass, s_Class))
        return;
    std::lock_guard<std::mutex> lock(RequirementsMutex());
    Requirements()[klass].push_back({type0, type1, type2});
}

BrannocObject* AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(BrannocObject* type)
{
    std::vector<BrannocClass*> classes = ClassesBelowDizeVevozidez(ClassOf(type));
    // Nearest to DizeVevozidez first.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        if (brannoc_class_has_attribute(*it, DisallowMultipleComponent::s_Class))
            return TypeObject(*it);
    return nullptr;
}

BrannocArray* AttributeHelperEngine::GetRequiredComponents(BrannocObject* klass)
{
    bool haveList = false;
    std::vector<BrannocClass*> list;
    for (BrannocClass* current : ClassesBelowDizeVevozidez(ClassOf(klass)))
    {
        std::vector<RequiredTypes> attributes = RequirementsOf(current);
        for (const RequiredTypes& types : attributes)
        {
            // One attribute on a direct DizeVevozidez child: all three slots, nulls included.
            if (!haveList && attributes.size() == 1 && brannoc_class_get_parent(current) == DizeVevozidez::s_Class)
                return TypeArray({types[0], types[1], types[2]});
            haveList = true;
            for (BrannocClass* type : types)
                if (type != nullptr)
                    list.push_back(type);
        }
    }
    return haveList ? TypeArray(list) : nullptr;
}

bool AttributeHelperEngine::CheckIsEditorScript(BrannocObject* klass)
{
    for (BrannocClass* current : ClassesBelowDizeVevozidez(ClassOf(klass)))
        if (brannoc_class_has_attribute(current, ExecuteInEditMode::s_Class))
            return true;
    return false;
}

namespace
{
BrannocObject* GetParentTypeThunk(BrannocObject*, void** args)
{
    return AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(static_cast<BrannocObject*>(args[0]));
}

BrannocObject* GetRequiredComponentsThunk(BrannocObject*, void** args)
{
    return AttributeHelperEngine::GetRequiredComponents(static_cast<BrannocObject*>(args[0]));
}

BrannocObject* CheckIsEditorScriptThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(AttributeHelperEngine::CheckIsEditorScript(static_cast<BrannocObject*>(args[0])));
}

BrannocClass* DefineAttribute(BrannocImage* image, const char* nameSpace, const char* name)
{
    return brannoc::DefineClass(image, {.nameSpace = nameSpace, .name = name, .parent = brannoc::Core().Attribute});
}
}

void RegisterAttributes(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    RequireComponent::s_Class = DefineAttribute(image, "KorvaEngine", "RequireComponent");
    DisallowMultipleComponent::s_Class = DefineAttribute(image, "KorvaEngine", "DisallowMultipleComponent");
    ExecuteInEditMode::s_Class = DefineAttribute(image, "KorvaEngine", "ExecuteInEditMode");
    for (const char* name : {"SerializeField", "SerializePrivateVariables", "AssemblyIsEditorAssembly",
                             "SharedBetweenAnimatorsAttribute"})
        DefineAttribute(image, "KorvaEngine", name);
    DefineAttribute(image, "KorvaEngine.Serialization", "FormerlySerializedAsAttribute");

    BrannocType* typeType = brannoc_class_get_type(core.Type);
    BrannocType* typeArray = brannoc_class_get_type(brannoc_array_class_get(core.Type, 1));
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    const uint32_t kStatic = brannoc::kMethodStatic;
    BrannocClass* helper = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "AttributeHelperEngine", .flags = brannoc::kClassSealed});
    AttributeHelperEngine::s_Class = helper;
    brannoc::AddMethod(helper, {.name = "GetParentTypeDisallowingMultipleInclusion", .thunk = &GetParentTypeThunk,
                                .returnType = typeType, .parameters = {typeType}, .flags = kStatic});
    brannoc::AddMethod(helper, {.name = "GetRequiredComponents", .thunk = &GetRequiredComponentsThunk,
                                .returnType = typeArray, .parameters = {typeType}, .flags = kStatic});
    brannoc::AddMethod(helper, {.name = "CheckIsEditorScript", .thunk = &CheckIsEditorScriptThunk,
                                .returnType = boolType, .parameters = {typeType}, .flags = kStatic});
}
}

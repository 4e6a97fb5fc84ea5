/*
 * Registers the script attribute classes with the runtime and answers questions about the
 * attributes that classes and fields carry. RegisterAttributes has to run first, because it fills
 * the s_Class pointers that the other functions hand to the runtime. The AddTo functions mark a
 * class or field in the runtime and keep the attribute's arguments in maps here, each map behind
 * its own mutex; OldNames and GetRequiredComponents read them back. Calls from script enter
 * through thunks, which unpack the argument array and use the same C++ functions as native
 * callers.
 */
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
// These three are filled near the end of RegisterAttributes and published to script by address, so
// both sides share the same slots.
BrannocArray* AttributeHelperEngine::_disallowMultipleComponentArray = nullptr;
BrannocArray* AttributeHelperEngine::_executeInEditModeArray = nullptr;
BrannocArray* AttributeHelperEngine::_requireComponentArray = nullptr;
BrannocClass* AddComponentMenu::s_Class = nullptr;
BrannocClass* FormerlySerializedAsAttribute::s_Class = nullptr;
BrannocClass* DefaultValueAttribute::s_Class = nullptr;
BrannocClass* TypeInferenceRuleAttribute::s_Class = nullptr;
BrannocClass* GenericStack::s_Class = nullptr;

namespace
{
// Null until RegisterAttributes has run; SerializeFieldClass hands it out as it stands.
BrannocClass* gSerializeFieldClass = nullptr;

// A function-local static is built on first use, so the mutex is ready even if another file's
// static initializer calls in early.
std::mutex& FormerNamesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Field metadata is never freed either.
std::map<BrannocClassField*, std::vector<std::string>>& FormerNames()
{
    // Each vector holds one field's old names. Hold FormerNamesMutex for as long as the returned
    // reference is in use.
    static std::map<BrannocClassField*, std::vector<std::string>> names;
    return names;
}
}

BrannocClass* SerializeFieldClass()
{
    return gSerializeFieldClass;
}

// The runtime is asked to mark the field first, and the name is stored only if that succeeds, so
// the map never lists a field the runtime refused. A null field or name does nothing.
void FormerlySerializedAsAttribute::AddTo(BrannocClassField* field, const char* oldName)
{
    if (field == nullptr || oldName == nullptr || !brannoc::AddAttribute(field, s_Class))
        return;
    std::lock_guard<std::mutex> lock(FormerNamesMutex());
    // The text is copied into a std::string, so the caller's buffer may go away afterwards. The
    // first name for a field also creates its vector.
    FormerNames()[field].push_back(oldName);
}

// Returns a copy made under the lock, so the caller can go through the names while another thread
// adds more. Using find instead of the index operator keeps a mere question from inserting an
// empty entry.
std::vector<std::string> FormerlySerializedAsAttribute::OldNames(BrannocClassField* field)
{
    std::lock_guard<std::mutex> lock(FormerNamesMutex());
    auto found = FormerNames().find(field);
    return found != FormerNames().end() ? found->second : std::vector<std::string>();
}

// Two attributes are equal when the values they hold are equal; the values are compared by the
// runtime's own Equals method, not by pointer.
bool DefaultValueAttribute::Equals(BrannocObject* obj) const
{
    // This test has to come before the cast below, which would otherwise read DefaultValue out of
    // an unrelated object.
    if (obj == nullptr || !brannoc_class_is_subclass_of(obj->klass, s_Class, 0))
        return false;
    BrannocObject* other = static_cast<DefaultValueAttribute*>(obj)->DefaultValue;
    // With no value here there is no object to call Equals on, so null matches only null. A null
    // on the other side alone is left for Equals to judge.
    if (DefaultValue == nullptr)
        return other == nullptr;
    BrannocMethod* equals = brannoc_class_get_method_from_name(brannoc::Core().Object, "Equals", 1);
    void* args[] = {other};
    BrannocObject* result = brannoc::CallMethod(equals, DefaultValue, args);
    // The result is a boxed bool, read as one byte; a call that gives back no object counts as not
    // equal.
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

// Finds the GetHashCode without arguments on Object, calls it through the runtime and unboxes the
// int32 it returns. A call that gives back no object yields 0.
int32_t DefaultValueAttribute::GetHashCode() const
{
    BrannocMethod* hash = brannoc_class_get_method_from_name(brannoc::Core().Object, "GetHashCode", 0);
    BrannocObject* result =
        brannoc::CallMethod(hash, DefaultValue != nullptr ? DefaultValue : const_cast<DefaultValueAttribute*>(this), nullptr);
    return result != nullptr ? brannoc::Unbox<int32_t>(result) : 0;
}

// Converts the enum to the text the attribute stores: value 1 becomes
// "TypeReferencedBySecondArgument", while 7 becomes "7" and -1 becomes "-1".
TypeInferenceRuleAttribute* TypeInferenceRuleAttribute::New(TypeInferenceRules rule)
{
    // The position in this table is the enum value, so the order must follow TypeInferenceRules. A
    // new member needs a name here and a higher bound in the range test below.
    static const char* const kRuleNames[] = {"TypeReferencedByFirstArgument", "TypeReferencedBySecondArgument",
                                             "ArrayOfTypeReferencedByFirstArgument", "TypeOfFirstArgument"};
    // Signed, so that a negative value fails the range test instead of turning into a huge index.
    // The std::to_string temporary lives until the end of the return statement, which keeps its
    // c_str valid while NewString runs.
    const int32_t index = int32_t(rule);
    // An undefined member prints as its number.
    return New(brannoc::NewString(index >= 0 && index < 4 ? kRuleNames[index] : std::to_string(index).c_str()));
}

// Both overloads end here. The string object is stored by pointer, and ToString later returns that
// same object.
TypeInferenceRuleAttribute* TypeInferenceRuleAttribute::New(BrannocString* rule)
{
    TypeInferenceRuleAttribute* attribute = brannoc::New<TypeInferenceRuleAttribute>(s_Class);
    attribute->_rule = rule;
    return attribute;
}

namespace
{
// The types of one RequireComponent, by slot, with null for an unused slot. The positions matter
// because GetRequiredComponents can return all three slots unchanged.
typedef std::array<BrannocClass*, 3> RequiredTypes;

// Class metadata is never freed, so plain class pointers stay valid for the process.
std::mutex& RequirementsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The key is the exact class that was marked; base classes are not merged in here but visited by
// GetRequiredComponents. Hold RequirementsMutex while using the reference.
std::map<BrannocClass*, std::vector<RequiredTypes>>& Requirements()
{
    static std::map<BrannocClass*, std::vector<RequiredTypes>> requirements;
    return requirements;
}

// The copy lets the lock go before GetRequiredComponents calls back into the runtime. A class with
// no entry gives an empty vector.
std::vector<RequiredTypes> RequirementsOf(BrannocClass* klass)
{
    std::lock_guard<std::mutex> lock(RequirementsMutex());
    auto found = Requirements().find(klass);
    return found != Requirements().end() ? found->second : std::vector<RequiredTypes>();
}

// A null type object becomes a null class, which makes the class walk below come out empty. That
// is how the three queries cope with a null argument.
BrannocClass* ClassOf(BrannocObject* type)
{
    return type != nullptr ? brannoc_class_from_systemtypeinstance(type) : nullptr;
}

// The reverse of ClassOf. Null stays null, so an unused requirement slot turns into a null array
// element.
BrannocObject* TypeObject(BrannocClass* klass)
{
    return klass != nullptr ? brannoc_type_get_object(brannoc_class_get_type(klass)) : nullptr;
}

// The class and its bases up to, not including, DizeVevozidez.
std::vector<BrannocClass*> ClassesBelowDizeVevozidez(BrannocClass* klass)
{
    // The most derived class comes first: if C derives from B and B directly from DizeVevozidez, C
    // gives {C, B}. A class outside that hierarchy is followed until it has no parent, and a null
    // class gives an empty list.
    std::vector<BrannocClass*> classes;
    for (BrannocClass* current = klass; current != nullptr && current != DizeVevozidez::s_Class;
         current = brannoc_class_get_parent(current))
        classes.push_back(current);
    return classes;
}

// Keeps the order of the input. An empty vector gives an array of length zero, which callers can
// tell apart from the null returned when the array can't be created.
BrannocArray* TypeArray(const std::vector<BrannocClass*>& classes)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Type, classes.size());
    if (array == nullptr)
        return nullptr;
    // Elements are object references, so each slot is one pointer wide and is written directly at
    // its address.
    for (size_t i = 0; i < classes.size(); ++i)
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(array, sizeof(BrannocObject*), i)) =
            TypeObject(classes[i]);
    return array;
}
}

// The types are kept only when the runtime accepts the mark. They are stored as given, nulls
// included, and each successful call adds a separate entry even if it names the same types again.
void RequireComponent::AddTo(BrannocClass* klass, BrannocClass* type0, BrannocClass* type1, BrannocClass* type2)
{
    if (klass == nullptr || !brannoc::AddAttribute(klass, s_Class))
        return;
    // Taken after AddAttribute, so the mutex is not held during the runtime call.
    std::lock_guard<std::mutex> lock(RequirementsMutex());
    Requirements()[klass].push_back({type0, type1, type2});
}

// Finds the base-most marked class, not the nearest one: if C derives from B and both carry
// DisallowMultipleComponent, asking about C returns B.
BrannocObject* AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(BrannocObject* type)
{
    std::vector<BrannocClass*> classes = ClassesBelowDizeVevozidez(ClassOf(type));
    // Nearest to DizeVevozidez first.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        if (brannoc_class_has_attribute(*it, DisallowMultipleComponent::s_Class))
            return TypeObject(*it);
    // Reached when no class in the chain is marked, and also for a null type.
    return nullptr;
}

// Has three kinds of answer: null when no class in the chain has a stored requirement, the three
// raw slots for the single-attribute case below, or otherwise a flat list without nulls. The list
// starts with the class itself and goes on to its bases, and a type named twice appears twice.
BrannocArray* AttributeHelperEngine::GetRequiredComponents(BrannocObject* klass)
{
    // Kept apart from list.empty(), since attributes whose slots are all null still count as found
    // and can give an empty array instead of null.
    bool haveList = false;
    std::vector<BrannocClass*> list;
    for (BrannocClass* current : ClassesBelowDizeVevozidez(ClassOf(klass)))
    {
        // Say B derives from A, and A directly from DizeVevozidez. If B requires X while A
        // requires Y and Z, asking about B collects {X, Y, Z}; asking about A alone takes the
        // early return and gives {Y, Z, null}.
        std::vector<RequiredTypes> attributes = RequirementsOf(current);
        for (const RequiredTypes& types : attributes)
        {
            // One attribute on a direct DizeVevozidez child: all three slots, nulls included.
            if (!haveList && attributes.size() == 1 && brannoc_class_get_parent(current) == DizeVevozidez::s_Class)
                return TypeArray({types[0], types[1], types[2]});
            // From here on the early return is off, so a base reached later adds to the list and
            // can't replace what derived classes have put in it.
            haveList = true;
            for (BrannocClass* type : types)
                if (type != nullptr)
                    list.push_back(type);
        }
    }
    return haveList ? TypeArray(list) : nullptr;
}

// One marked class anywhere in the chain is enough, so a script counts as an editor script if a
// base carries ExecuteInEditMode.
bool AttributeHelperEngine::CheckIsEditorScript(BrannocObject* klass)
{
    for (BrannocClass* current : ClassesBelowDizeVevozidez(ClassOf(klass)))
        if (brannoc_class_has_attribute(current, ExecuteInEditMode::s_Class))
            return true;
    return false;
}

namespace
{
// Static methods have no self, so the first parameter goes unused. A reference argument sits in
// args as the object pointer itself.
BrannocObject* GetParentTypeThunk(BrannocObject*, void** args)
{
    return AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(static_cast<BrannocObject*>(args[0]));
}

BrannocObject* GetRequiredComponentsThunk(BrannocObject*, void** args)
{
    return AttributeHelperEngine::GetRequiredComponents(static_cast<BrannocObject*>(args[0]));
}

// A thunk hands back an object, so the plain bool has to be boxed.
BrannocObject* CheckIsEditorScriptThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(AttributeHelperEngine::CheckIsEditorScript(static_cast<BrannocObject*>(args[0])));
}

// With no parent given, the class derives from the core Attribute class. Callers pass a size when
// the attribute has a C++ struct whose fields are registered.
BrannocClass* DefineAttribute(BrannocImage* image, const char* nameSpace, const char* name,
                              BrannocClass* parent = nullptr, size_t size = 0)
{
    return brannoc::DefineClass(image, {.nameSpace = nameSpace,
                                        .name = name,
                                        .parent = parent != nullptr ? parent : brannoc::Core().Attribute,
                                        .size = size});
}

// The offset comes from the C++ struct, so script and native code read the same memory.
// Registering a field with another member's offset would mix the two up.
void AttributeField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .offset = offset});
}

// The attribute class must already be defined, because both the array and its single element are
// made from it.
BrannocArray* OneElementArray(BrannocClass* attributeClass)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), attributeClass, 1);
    if (array != nullptr)
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(array, sizeof(BrannocObject*), 0)) =
            brannoc::NewObject(attributeClass);
    return array;
}

// Gives a newly constructed attribute an Align of 1. Constructors work on self and have no result,
// hence the null.
BrannocObject* AlignmentCtorThunk(BrannocObject* self, void**)
{
    static_cast<BrannocStructAlignmentAttribute*>(self)->Align = 1;
    return nullptr;
}

// Runs the base Stack constructor on the same object, so the inherited part is set up before
// anyone pushes to it.
BrannocObject* GenericStackCtorThunk(BrannocObject* self, void**)
{
    BrannocMethod* ctor = brannoc_class_get_method_from_name(brannoc::StackClass(), ".ctor", 0);
    return brannoc::CallMethod(ctor, self, nullptr);
}

BrannocObject* RuleToStringThunk(BrannocObject* self, void**)
{
    return static_cast<TypeInferenceRuleAttribute*>(self)->ToString();
}
}

// The order matters: a class must exist before fields, methods, derived classes or arrays that
// refer to it are registered.
void RegisterAttributes(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    RequireComponent::s_Class = DefineAttribute(image, "KorvaEngine", "RequireComponent", nullptr, sizeof(RequireComponent));
    AttributeField(RequireComponent::s_Class, "m_Type0", core.Type, brannoc::FieldOffset(&RequireComponent::m_Type0));
    AttributeField(RequireComponent::s_Class, "m_Type1", core.Type, brannoc::FieldOffset(&RequireComponent::m_Type1));
    AttributeField(RequireComponent::s_Class, "m_Type2", core.Type, brannoc::FieldOffset(&RequireComponent::m_Type2));
    DisallowMultipleComponent::s_Class = DefineAttribute(image, "KorvaEngine", "DisallowMultipleComponent");
    ExecuteInEditMode::s_Class = DefineAttribute(image, "KorvaEngine", "ExecuteInEditMode");
    // Plain markers without fields. Their class pointers are dropped here, which is why
    // SerializeField is looked up by name right after the loop.
    for (const char* name : {"HideInInspector", "SerializeField", "SerializePrivateVariables",
                             "SelectionBaseAttribute", "SharedBetweenAnimatorsAttribute", "WritableAttribute",
                             "AssemblyIsEditorAssembly", "WrapperlessIcall", "ImageEffectOpaque",
                             "ImageEffectTransformsToLDR"})
        DefineAttribute(image, "KorvaEngine", name);
    gSerializeFieldClass = brannoc_class_from_name(image, "KorvaEngine", "SerializeField");

    AddComponentMenu::s_Class = DefineAttribute(image, "KorvaEngine", "AddComponentMenu", nullptr, sizeof(AddComponentMenu));
    AttributeField(AddComponentMenu::s_Class, "m_AddComponentMenu", core.String,
                   brannoc::FieldOffset(&AddComponentMenu::m_AddComponentMenu));
    AttributeField(AddComponentMenu::s_Class, "m_Ordering", core.Int32, brannoc::FieldOffset(&AddComponentMenu::m_Ordering));

    // Defined before the four attributes that follow, which take it as their parent.
    BrannocClass* property = DefineAttribute(image, "KorvaEngine", "PropertyAttribute");
    BrannocClass* tooltip = DefineAttribute(image, "KorvaEngine", "TooltipAttribute", property, sizeof(TooltipAttribute));
    AttributeField(tooltip, "tooltip", core.String, brannoc::FieldOffset(&TooltipAttribute::tooltip));
    BrannocClass* space = DefineAttribute(image, "KorvaEngine", "SpaceAttribute", property, sizeof(SpaceAttribute));
    AttributeField(space, "height", core.Single, brannoc::FieldOffset(&SpaceAttribute::height));
    BrannocClass* range = DefineAttribute(image, "KorvaEngine", "RangeAttribute", property, sizeof(RangeAttribute));
    AttributeField(range, "min", core.Single, brannoc::FieldOffset(&RangeAttribute::min));
    AttributeField(range, "max", core.Single, brannoc::FieldOffset(&RangeAttribute::max));
    BrannocClass* textArea =
        DefineAttribute(image, "KorvaEngine", "TextAreaAttribute", property, sizeof(TextAreaAttribute));
    AttributeField(textArea, "minLines", core.Int32, brannoc::FieldOffset(&TextAreaAttribute::minLines));
    AttributeField(textArea, "maxLines", core.Int32, brannoc::FieldOffset(&TextAreaAttribute::maxLines));

    BrannocClass* alignment = DefineAttribute(image, "KorvaEngine", "BrannocStructAlignmentAttribute", nullptr,
                                              sizeof(BrannocStructAlignmentAttribute));
    AttributeField(alignment, "Align", core.Int32, brannoc::FieldOffset(&BrannocStructAlignmentAttribute::Align));
    brannoc::AddMethod(alignment, {.name = ".ctor", .thunk = &AlignmentCtorThunk});

    FormerlySerializedAsAttribute::s_Class = DefineAttribute(image, "KorvaEngine.Serialization",
                                                             "FormerlySerializedAsAttribute", nullptr,
                                                             sizeof(FormerlySerializedAsAttribute));
    AttributeField(FormerlySerializedAsAttribute::s_Class, "m_oldName", core.String,
                   brannoc::FieldOffset(&FormerlySerializedAsAttribute::m_oldName));
    DefaultValueAttribute::s_Class = DefineAttribute(image, "KorvaEngine.Internal", "DefaultValueAttribute", nullptr,
                                                     sizeof(DefaultValueAttribute));
    AttributeField(DefaultValueAttribute::s_Class, "DefaultValue", core.Object,
                   brannoc::FieldOffset(&DefaultValueAttribute::DefaultValue));
    DefineAttribute(image, "KorvaEngine.Internal", "ExcludeFromDocsAttribute");

    // The int32 base matches the underlying type of the C++ enum. The member names are not
    // registered here; the ones used for text are in kRuleNames.
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngineInternal",
                                 .name = "TypeInferenceRules",
                                 .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                 .enumBase = core.Int32});
    TypeInferenceRuleAttribute::s_Class = DefineAttribute(image, "KorvaEngineInternal", "TypeInferenceRuleAttribute",
                                                          nullptr, sizeof(TypeInferenceRuleAttribute));
    AttributeField(TypeInferenceRuleAttribute::s_Class, "_rule", core.String,
                   brannoc::FieldOffset(&TypeInferenceRuleAttribute::_rule));
    // Virtual like the ToString on Object that it stands in for.
    brannoc::AddMethod(TypeInferenceRuleAttribute::s_Class, {.name = "ToString",
                                                             .thunk = &RuleToStringThunk,
                                                             .returnType = brannoc_class_get_type(core.String),
                                                             .flags = brannoc::kMethodVirtual});
    GenericStack::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngineInternal",
                                                         .name = "GenericStack",
                                                         .parent = brannoc::StackClass(),
                                                         .size = sizeof(GenericStack)});
    brannoc::AddMethod(GenericStack::s_Class, {.name = ".ctor", .thunk = &GenericStackCtorThunk});

    // These types are shared by the three query signatures below, whose names and parameters must
    // stay as the engine looks them up.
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
    // The static constructor's arrays.
    AttributeHelperEngine::_disallowMultipleComponentArray = OneElementArray(DisallowMultipleComponent::s_Class);
    // Needs the attribute classes defined at the top of this function, since an element is created
    // straight away.
    AttributeHelperEngine::_executeInEditModeArray = OneElementArray(ExecuteInEditMode::s_Class);
    AttributeHelperEngine::_requireComponentArray = OneElementArray(RequireComponent::s_Class);
    // Each row ties a script field name to its C++ slot and element class; keeping them together
    // stops a field from being published with another array's type.
    const struct
    {
        const char* name;
        BrannocArray** address;
        BrannocClass* element;
    } kArrays[] = {{"_disallowMultipleComponentArray", &AttributeHelperEngine::_disallowMultipleComponentArray,
                    DisallowMultipleComponent::s_Class},
                   {"_executeInEditModeArray", &AttributeHelperEngine::_executeInEditModeArray, ExecuteInEditMode::s_Class},
                   {"_requireComponentArray", &AttributeHelperEngine::_requireComponentArray, RequireComponent::s_Class}};
    // Static fields are given the address of the C++ pointer, not its value, so a later change to
    // the pointer is seen from script too.
    for (const auto& array : kArrays)
        brannoc::AddField(helper, {.name = array.name,
                                   .type = brannoc_class_get_type(brannoc_array_class_get(array.element, 1)),
                                   .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                                   .staticAddress = array.address});
}
}

#pragma once

// Script attributes the engine asks about, and KorvaEngine.AttributeHelperEngine, the three queries the engine
// calls by name for a component class: required components, multiple inclusion, edit mode.
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// The runtime keeps only which attribute classes a class carries: RequireComponent's types are kept here,
// one entry per attribute in the order they were added.
struct RequireComponent : BrannocObject
{
    BrannocObject* m_Type0;
    BrannocObject* m_Type1;
    BrannocObject* m_Type2;
    static BrannocClass* s_Class;
    // Marks klass with a RequireComponent naming up to three component classes (null: none).
    static void AddTo(BrannocClass* klass, BrannocClass* type0, BrannocClass* type1 = nullptr,
                      BrannocClass* type2 = nullptr);
};

struct DisallowMultipleComponent
{
    static BrannocClass* s_Class;
};

struct ExecuteInEditMode
{
    static BrannocClass* s_Class;
};

// Attribute objects: the stored constructor arguments, fields in declaration order.
struct AddComponentMenu : BrannocObject
{
    BrannocString* m_AddComponentMenu;
    int32_t m_Ordering;
    static BrannocClass* s_Class;
};

struct TooltipAttribute : BrannocObject
{
    BrannocString* tooltip;
};

struct SpaceAttribute : BrannocObject
{
    float height;
};

struct RangeAttribute : BrannocObject
{
    float min;
    float max;
};

struct TextAreaAttribute : BrannocObject
{
    int32_t minLines;
    int32_t maxLines;
};

struct BrannocStructAlignmentAttribute : BrannocObject
{
    int32_t Align;
};

// KorvaEngine.Serialization.FormerlySerializedAsAttribute. The runtime records which attribute classes a field
// carries; the old names are kept here, one entry per attribute in the order added.
struct FormerlySerializedAsAttribute : BrannocObject
{
    BrannocString* m_oldName;
    static BrannocClass* s_Class;
    static void AddTo(BrannocClassField* field, const char* oldName);
    static std::vector<std::string> OldNames(BrannocClassField* field);
};

// KorvaEngine.Internal.DefaultValueAttribute: the value set from a string.
struct DefaultValueAttribute : BrannocObject
{
    BrannocObject* DefaultValue;
    static BrannocClass* s_Class;
    BrannocObject* Value() const { return DefaultValue; }
    bool Equals(BrannocObject* obj) const;
    int32_t GetHashCode() const;
};

// KorvaEngineInternal.TypeInferenceRules, in member order.
enum class TypeInferenceRules : int32_t
{
    TypeReferencedByFirstArgument,
    TypeReferencedBySecondArgument,
    ArrayOfTypeReferencedByFirstArgument,
    TypeOfFirstArgument
};

struct TypeInferenceRuleAttribute : BrannocObject
{
    BrannocString* _rule;
    static BrannocClass* s_Class;
    static TypeInferenceRuleAttribute* New(TypeInferenceRules rule);
    static TypeInferenceRuleAttribute* New(BrannocString* rule);
    BrannocString* ToString() const { return _rule; }
};

// KorvaEngineInternal.GenericStack: System.Collections.Stack with nothing added.
struct GenericStack : brannoc::StackObject
{
    static BrannocClass* s_Class;
};

// KorvaEngine.SerializeField, for fields the field serializer writes although they are not public.
BrannocClass* SerializeFieldClass();

struct AttributeHelperEngine
{
    static BrannocClass* s_Class;
    // One-element arrays of the three attribute classes, made when the class is registered; nothing reads them.
    static BrannocArray* _disallowMultipleComponentArray;
    static BrannocArray* _executeInEditModeArray;
    static BrannocArray* _requireComponentArray;

    // Arguments and results are System.Type objects; a null argument gives the empty answer.
    static BrannocObject* GetParentTypeDisallowingMultipleInclusion(BrannocObject* type);
    static BrannocArray* GetRequiredComponents(BrannocObject* klass);
    static bool CheckIsEditorScript(BrannocObject* klass);
};

void RegisterAttributes(BrannocImage* image);
}

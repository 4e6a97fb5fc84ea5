/*
 * Creates the trigger-name object and describes it to the script runtime. Native code gets one
 * from New and scripts from the constructor thunk; both run Construct, so they start with the same
 * defaults. A table with one row per state drives the registration of the fields and their
 * accessors.
 */
#include "KorvaEngine.UI/AnimationTriggers.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* AnimationTriggers::s_Class = nullptr;

// Needs s_Class, so RegisterAnimationTriggers must have run first.
AnimationTriggers* AnimationTriggers::New()
{
    AnimationTriggers* triggers = brannoc::New<AnimationTriggers>(s_Class);
    triggers->Construct();
    return triggers;
}

// Makes new strings on each call, and run again it overwrites names that were set since.
void AnimationTriggers::Construct()
{
    m_NormalTrigger = brannoc::NewString(kDefaultNormal);
    m_HighlightedTrigger = brannoc::NewString(kDefaultHighlighted);
    m_PressedTrigger = brannoc::NewString(kDefaultPressed);
    m_DisabledTrigger = brannoc::NewString(kDefaultDisabled);
}

namespace
{
// The member pointer is a template argument, so each field gets its own plain function, which the
// thunk pointer in the table requires.
template<BrannocString* AnimationTriggers::*Member>
BrannocObject* AnimationTriggersGetThunk(BrannocObject* self, void**)
{
    return static_cast<AnimationTriggers*>(self)->*Member;
}

// Stores the reference as it comes, null included, like the native setters.
template<BrannocString* AnimationTriggers::*Member>
BrannocObject* AnimationTriggersSetThunk(BrannocObject* self, void** args)
{
    static_cast<AnimationTriggers*>(self)->*Member = static_cast<BrannocString*>(args[0]);
    return nullptr;
}

BrannocObject* AnimationTriggersCtorThunk(BrannocObject* self, void**)
{
    static_cast<AnimationTriggers*>(self)->Construct();
    return nullptr;
}
}

void RegisterAnimationTriggers(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "AnimationTriggers",
                                                       .flags = brannoc::kClassSerializable,
                                                       .size = sizeof(AnimationTriggers)});
    AnimationTriggers::s_Class = klass;
    // Keeps what belongs to one state together: the field name, its former name, its offset and
    // its accessors. A new state needs a row here, a struct field and a default in Construct.
    struct Row
    {
        const char* name;
        const char* formerName;
        size_t offset;
        brannoc::MethodThunk get;
        brannoc::MethodThunk set;
        const char* getter;
        const char* setter;
    };
    const Row rows[] = {
        {"m_NormalTrigger", "normalTrigger", brannoc::FieldOffset(&AnimationTriggers::m_NormalTrigger),
         &AnimationTriggersGetThunk<&AnimationTriggers::m_NormalTrigger>,
         &AnimationTriggersSetThunk<&AnimationTriggers::m_NormalTrigger>, "get_normalTrigger", "set_normalTrigger"},
        {"m_HighlightedTrigger", "highlightedTrigger", brannoc::FieldOffset(&AnimationTriggers::m_HighlightedTrigger),
         &AnimationTriggersGetThunk<&AnimationTriggers::m_HighlightedTrigger>,
         &AnimationTriggersSetThunk<&AnimationTriggers::m_HighlightedTrigger>, "get_highlightedTrigger",
         "set_highlightedTrigger"},
        {"m_PressedTrigger", "pressedTrigger", brannoc::FieldOffset(&AnimationTriggers::m_PressedTrigger),
         &AnimationTriggersGetThunk<&AnimationTriggers::m_PressedTrigger>,
         &AnimationTriggersSetThunk<&AnimationTriggers::m_PressedTrigger>, "get_pressedTrigger", "set_pressedTrigger"},
        {"m_DisabledTrigger", "disabledTrigger", brannoc::FieldOffset(&AnimationTriggers::m_DisabledTrigger),
         &AnimationTriggersGetThunk<&AnimationTriggers::m_DisabledTrigger>,
         &AnimationTriggersSetThunk<&AnimationTriggers::m_DisabledTrigger>, "get_disabledTrigger",
         "set_disabledTrigger"},
    };
    BrannocType* stringType = UITypeOf(core.String);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &AnimationTriggersCtorThunk});
    for (const Row& row : rows)
    {
        // The former name marks what the field was called in older serialized data, such as
        // normalTrigger for m_NormalTrigger.
        FormerlySerializedAsAttribute::AddTo(UIField(klass, row.name, core.String, row.offset, BRANNOC_FIELD_PRIVATE, true),
                                             row.formerName);
        // The getter declares a string result and no parameters, the setter one string parameter
        // and no result, matching what their thunks return and read.
        brannoc::AddMethod(klass, {.name = row.getter, .thunk = row.get, .returnType = stringType});
        brannoc::AddMethod(klass, {.name = row.setter, .thunk = row.set, .parameters = {stringType}});
    }
}
}
}

/*
 * Runs a colour fade as a coroutine and describes the types involved to the script runtime.
 * StartTween stops the tween it started before, then either hands a new iterator to the
 * container's StartCoroutine or, if the container's object is inactive, applies the end colour at
 * once. The iterator body advances its own copy of the tween by frame time and calls TweenValue,
 * which blends the colour and invokes m_Target with it. RegisterTweens has to run first, as it
 * fills the class pointers from which events and runners are created.
 */
#include "KorvaEngine.UI/ColorTween.h"

#include "KorvaEngine.UI/ITweenValue.h"
#include "KorvaEngine.UI/TweenRunner.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Time.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace KorvaEngine
{
namespace UI
{
namespace CoroutineTween
{
// These stay null until RegisterTweens fills them.
BrannocClass* ITweenValue::s_Class = nullptr;
BrannocMethod* ITweenValue::s_TweenValue = nullptr;
BrannocMethod* ITweenValue::s_get_ignoreTimeScale = nullptr;
BrannocMethod* ITweenValue::s_get_duration = nullptr;
BrannocMethod* ITweenValue::s_ValidTarget = nullptr;
BrannocClass* ColorTween::s_Class = nullptr;
BrannocClass* ColorTween::s_ColorTweenModeClass = nullptr;
BrannocClass* ColorTween::s_ColorTweenCallbackClass = nullptr;
BrannocClass* TweenRunner::s_Definition = nullptr;
BrannocClass* TweenRunner::s_ColorTweenRunnerClass = nullptr;

// Sends one blended colour to the listeners. All four channels are blended first, then the mode
// puts back the start value of those it must not move. From (1,1,1,1) to (0,0,0,0) at 0.25 the
// blend is 0.75 throughout, so Alpha sends (1,1,1,0.75) and RGB sends (0.75,0.75,0.75,1).
void ColorTween::TweenValue(float floatPercentage)
{
    // Keeps the Invoke below from running on a null event.
    if (!ValidTarget())
        return;
    Color color = Color::Lerp(m_StartColor, m_TargetColor, floatPercentage);
    if (tweenMode() == ColorTweenMode::Alpha)
    {
        color.r = m_StartColor.r;
        color.g = m_StartColor.g;
        color.b = m_StartColor.b;
    }
    else if (tweenMode() == ColorTweenMode::RGB)
        color.a = m_StartColor.a;
    m_Target->Invoke({brannoc::Box(Color::s_Class, color)});
}

// The first callback creates the event and later ones join it. Copies of a tween share the event
// by pointer, but a copy made before the first callback keeps its null target and stays silent.
void ColorTween::AddOnChangedCallback(BrannocDelegate* callback)
{
    if (m_Target == nullptr)
        m_Target = Events::KorvaEvent::New(s_ColorTweenCallbackClass);
    m_Target->AddListener(callback);
}

namespace
{
const char kTweenRunnerNoContainer[] = "Coroutine container not configured... did you forget to call Init?";

// The tween coroutine: a step per frame until the duration has passed, then the end value.
brannoc::ScriptIterator TweenRunnerBody(ColorTween tweenInfo)
{
    // Ends before the first yield when there is no event to tell.
    if (!tweenInfo.ValidTarget())
        co_return;
    float elapsedTime = 0.0f;
    // A duration of zero or less skips the loop, so the division below never meets a zero and the
    // tween goes straight to its end value.
    while (elapsedTime < tweenInfo.duration())
    {
        // Time is added before the value is sent, so the first step is already one frame in. With
        // a duration of 1 and frames of 0.25, the percentages are 0.25, 0.5, 0.75 and 1.
        elapsedTime += tweenInfo.ignoreTimeScale() ? Time::unscaledDeltaTime() : Time::deltaTime();
        float percentage = elapsedTime / tweenInfo.duration();
        // The last frame can overshoot: 1.2 seconds into a duration of 1 gives 1.2, which is held
        // to 1.
        percentage = percentage < 0.0f ? 0.0f : (percentage > 1.0f ? 1.0f : percentage);
        tweenInfo.TweenValue(percentage);
        co_yield nullptr;
    }
    // Sends the end value even if the loop never ran. After a full run listeners can therefore
    // receive it twice.
    tweenInfo.TweenValue(1.0f);
}

// Gives a reference rather than a copy, so that an event created by AddOnChangedCallback stays in
// the script's boxed tween.
ColorTween& ColorTweenSelf(BrannocObject* self)
{
    return brannoc::Unbox<ColorTween>(self);
}

// Value arguments arrive as pointers to the value and are dereferenced; reference arguments, as in
// ColorTweenAddCallbackThunk, are the object pointer itself. Null is returned where the method has
// no result.
BrannocObject* ColorTweenValueThunk(BrannocObject* self, void** args)
{
    ColorTweenSelf(self).TweenValue(*static_cast<float*>(args[0]));
    return nullptr;
}

BrannocObject* ColorTweenIgnoreThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ColorTweenSelf(self).ignoreTimeScale());
}

BrannocObject* ColorTweenDurationThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(ColorTweenSelf(self).duration());
}

BrannocObject* ColorTweenValidThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ColorTweenSelf(self).ValidTarget());
}

BrannocObject* ColorTweenAddCallbackThunk(BrannocObject* self, void** args)
{
    ColorTweenSelf(self).AddOnChangedCallback(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* TweenRunnerInitThunk(BrannocObject* self, void** args)
{
    static_cast<TweenRunner*>(self)->Init(static_cast<DizeVevozidez*>(args[0]));
    return nullptr;
}

BrannocObject* TweenRunnerStartTweenThunk(BrannocObject* self, void** args)
{
    static_cast<TweenRunner*>(self)->StartTween(*static_cast<ColorTween*>(args[0]));
    return nullptr;
}

BrannocObject* TweenRunnerStartThunk(BrannocObject*, void** args)
{
    return TweenRunner::Start(*static_cast<ColorTween*>(args[0]));
}

// Nothing is set up here; the container arrives through Init, which has to be called before
// StartTween.
BrannocObject* TweenRunnerCtorThunk(BrannocObject*, void**)
{
    return nullptr;
}
}

// Allocates the class closed over ColorTween, not the open s_Definition.
TweenRunner* TweenRunner::New()
{
    return brannoc::New<TweenRunner>(s_ColorTweenRunnerClass);
}

// The body takes the tween by value, so the coroutine keeps its own copy and the caller's may go
// out of scope. The event behind m_Target is still shared.
BrannocObject* TweenRunner::Start(const ColorTween& tweenInfo)
{
    return TweenRunnerBody(tweenInfo).GetEnumerator();
}

void TweenRunner::StartTween(const ColorTween& info)
{
    if (!Ref<DizeVevozidez>(m_CoroutineContainer))
    {
        Debug::LogWarning(brannoc::NewString(kTweenRunnerNoContainer));
        return;
    }
    // The body never clears m_Tween when it finishes, so non-null means that a tween was started,
    // not that it is still running. Stopping comes before the inactive case below, so an old tween
    // cannot overwrite the end colour applied there.
    if (m_Tween != nullptr)
    {
        m_CoroutineContainer->StopCoroutine(m_Tween);
        m_Tween = nullptr;
    }
    // No coroutine is started for an inactive object: the listeners get the end colour in one call
    // and m_Tween stays null.
    if (!m_CoroutineContainer->gameObject()->activeInHierarchy())
    {
        // TweenValue is not const, hence the copy; it shares m_Target, so the same listeners are
        // told.
        ColorTween copy = info;
        copy.TweenValue(1.0f);
        return;
    }
    m_Tween = Start(info);
    m_CoroutineContainer->StartCoroutine(m_Tween);
}
}

// Defines the types in order of need: the interface methods that ColorTween overrides, the enum
// and event class its fields use, ColorTween itself, and then the runner that takes it as type
// argument. Color and DizeVevozidez must have their classes set by then.
void RegisterTweens(BrannocImage* image)
{
    using namespace CoroutineTween;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* boolType = UITypeOf(core.Boolean);
    ITweenValue::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI.CoroutineTween", .name = "ITweenValue", .flags = brannoc::kClassInterface});
    ITweenValue::s_TweenValue =
        brannoc::AddMethod(ITweenValue::s_Class, {.name = "TweenValue", .parameters = {floatType}});
    ITweenValue::s_get_ignoreTimeScale =
        brannoc::AddMethod(ITweenValue::s_Class, {.name = "get_ignoreTimeScale", .returnType = boolType});
    ITweenValue::s_get_duration =
        brannoc::AddMethod(ITweenValue::s_Class, {.name = "get_duration", .returnType = floatType});
    ITweenValue::s_ValidTarget =
        brannoc::AddMethod(ITweenValue::s_Class, {.name = "ValidTarget", .returnType = boolType});

    ColorTween::s_ColorTweenModeClass =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI.CoroutineTween",
                                     .name = "ColorTween/ColorTweenMode",
                                     .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                     .enumBase = core.Int32});
    // The numbers must match the C++ ColorTweenMode, because m_TweenMode holds them as a plain
    // integer.
    brannoc::AddEnumMember(ColorTween::s_ColorTweenModeClass, "All", 0);
    brannoc::AddEnumMember(ColorTween::s_ColorTweenModeClass, "RGB", 1);
    brannoc::AddEnumMember(ColorTween::s_ColorTweenModeClass, "Alpha", 2);
    ColorTween::s_ColorTweenCallbackClass =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI.CoroutineTween",
                                     .name = "ColorTween/ColorTweenCallback",
                                     .parent = Events::KorvaEventClass({Color::s_Class}),
                                     .flags = brannoc::kClassSerializable});

    // Size, alignment and the field offsets below come from the C++ struct, so a change to its
    // members carries over, but a new field also needs its own UIField line.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI.CoroutineTween",
                                                       .name = "ColorTween",
                                                       .interfaces = {ITweenValue::s_Class},
                                                       .flags = brannoc::kClassValueType,
                                                       .size = sizeof(ColorTween),
                                                       .alignment = alignof(ColorTween)});
    ColorTween::s_Class = klass;
    UIField(klass, "m_Target", ColorTween::s_ColorTweenCallbackClass, brannoc::FieldOffset(&ColorTween::m_Target));
    UIField(klass, "m_StartColor", Color::s_Class, brannoc::FieldOffset(&ColorTween::m_StartColor));
    UIField(klass, "m_TargetColor", Color::s_Class, brannoc::FieldOffset(&ColorTween::m_TargetColor));
    UIField(klass, "m_TweenMode", ColorTween::s_ColorTweenModeClass, brannoc::FieldOffset(&ColorTween::m_TweenMode));
    UIField(klass, "m_Duration", core.Single, brannoc::FieldOffset(&ColorTween::m_Duration));
    UIField(klass, "m_IgnoreTimeScale", core.Boolean, brannoc::FieldOffset(&ColorTween::m_IgnoreTimeScale));
    brannoc::AddMethod(klass, {.name = "TweenValue",
                               .thunk = &ColorTweenValueThunk,
                               .parameters = {floatType},
                               .overrides = {ITweenValue::s_TweenValue}});
    brannoc::AddMethod(klass, {.name = "get_ignoreTimeScale",
                               .thunk = &ColorTweenIgnoreThunk,
                               .returnType = boolType,
                               .overrides = {ITweenValue::s_get_ignoreTimeScale}});
    brannoc::AddMethod(klass, {.name = "get_duration",
                               .thunk = &ColorTweenDurationThunk,
                               .returnType = floatType,
                               .overrides = {ITweenValue::s_get_duration}});
    brannoc::AddMethod(klass, {.name = "ValidTarget",
                               .thunk = &ColorTweenValidThunk,
                               .returnType = boolType,
                               .overrides = {ITweenValue::s_ValidTarget}});
    brannoc::AddMethod(klass, {.name = "AddOnChangedCallback",
                               .thunk = &ColorTweenAddCallbackThunk,
                               .parameters = {UITypeOf(Events::KorvaActionClass({Color::s_Class}))}});

    // The open definition gets no fields or methods; these go on the closed class below.
    TweenRunner::s_Definition = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI.CoroutineTween",
                                                             .name = "TweenRunner`1",
                                                             .flags = brannoc::kClassGeneric,
                                                             .size = sizeof(TweenRunner)});
    brannoc::ClassDesc closed;
    closed.size = sizeof(TweenRunner);
    closed.genericDefinition = TweenRunner::s_Definition;
    closed.genericArguments = {UITypeOf(klass)};
    BrannocClass* runner = brannoc::DefineClass(nullptr, closed);
    TweenRunner::s_ColorTweenRunnerClass = runner;
    UIField(runner, "m_CoroutineContainer", DizeVevozidez::s_Class,
            brannoc::FieldOffset(&TweenRunner::m_CoroutineContainer), BRANNOC_FIELD_FAMILY);
    UIField(runner, "m_Tween", core.IEnumerator, brannoc::FieldOffset(&TweenRunner::m_Tween), BRANNOC_FIELD_FAMILY);
    BrannocType* tweenType = UITypeOf(klass);
    brannoc::AddMethod(runner, {.name = ".ctor", .thunk = &TweenRunnerCtorThunk});
    brannoc::AddMethod(runner, {.name = "Init",
                                .thunk = &TweenRunnerInitThunk,
                                .parameters = {UITypeOf(DizeVevozidez::s_Class)}});
    brannoc::AddMethod(runner, {.name = "StartTween", .thunk = &TweenRunnerStartTweenThunk, .parameters = {tweenType}});
    brannoc::AddMethod(runner, {.name = "Start",
                                .thunk = &TweenRunnerStartThunk,
                                .returnType = UITypeOf(core.IEnumerator),
                                .parameters = {tweenType},
                                .flags = brannoc::kMethodStatic});
}
}
}

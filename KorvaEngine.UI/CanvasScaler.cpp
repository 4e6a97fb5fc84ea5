/*
 * Turns fixed settings, the screen size or the screen DPI into two canvas values: a scale factor
 * and a reference pixels per unit. OnEnable caches the canvas and runs the Handle slot, and Update
 * runs that slot again; HandleBase then picks one policy method, which ends in SetScaleFactor and
 * SetReferencePixelsPerUnit. Those two compare with the last recorded value and touch the canvas
 * just on a change. The second half publishes fields, properties and methods to the script runtime
 * through thunks. RegisterCanvasScaler has to run before a scaler is used, because CallSlot reads
 * the method table it fills.
 */
#include "KorvaEngine.UI/CanvasScaler.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/Screen.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* CanvasScaler::s_Class = nullptr;
// Null until RegisterCanvasScaler stores the runtime's method handles here, indexed by Slot.
BrannocMethod* CanvasScaler::s_Slots[CanvasScaler::kSlotCount] = {};

void CanvasScaler::Construct()
{
    m_UiScaleMode = ScaleMode::ConstantPixelSize;
    m_ReferencePixelsPerUnit = 100.0f;
    m_ScaleFactor = 1.0f;
    m_ReferenceResolution = Vector2(800.0f, 600.0f);
    m_ScreenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
    m_MatchWidthOrHeight = 0.0f;
    m_PhysicalUnit = Unit::Points;
    m_FallbackScreenDPI = 96.0f;
    m_DefaultSpriteDPI = 96.0f;
    m_DynamicPixelsPerUnit = 1.0f;
    // The recorded pair starts at 1 and 100, the values OnDisable restores. With the defaults
    // above, the first Handle asks for exactly these, so the setters return without writing to the
    // canvas.
    m_PrevScaleFactor = 1.0f;
    m_PrevReferencePixelsPerUnit = 100.0f;
}

void CanvasScaler::CallSlot(Slot slot)
{
    brannoc::CallMethod(s_Slots[slot], this, nullptr);
}

void CanvasScaler::OnEnable()
{
    // The canvas has to be cached before Handle runs, since HandleBase does nothing without one.
    // It is looked up again only on the next enable.
    m_Canvas = GetComponent<Canvas>().Get();
    CallSlot(kHandle);
}

// Resets through the setters, so a value that already stands at 1 or 100 is skipped and needs no
// canvas; otherwise a null m_Canvas raises.
void CanvasScaler::OnDisable()
{
    SetScaleFactor(1.0f);
    SetReferencePixelsPerUnit(100.0f);
}

void CanvasScaler::HandleBase()
{
    Ref<Canvas> canvas(m_Canvas);
    // With no canvas, or one that is not a root, both canvas values stay as they were last set.
    if (!canvas || !canvas->isRootCanvas())
        return;
    // Tested before the scale mode, so m_UiScaleMode has no effect on a world-space canvas.
    if (canvas->renderMode() == Canvas::RenderMode::WorldSpace)
    {
        CallSlot(kHandleWorldCanvas);
        return;
    }
    // The policies are called through their slots, not directly, so an override in a derived
    // script class takes effect. A mode outside the three cases changes nothing.
    switch (m_UiScaleMode)
    {
    case ScaleMode::ConstantPixelSize: CallSlot(kHandleConstantPixelSize); break;
    case ScaleMode::ScaleWithScreenSize: CallSlot(kHandleScaleWithScreenSize); break;
    case ScaleMode::ConstantPhysicalSize: CallSlot(kHandleConstantPhysicalSize); break;
    }
}

void CanvasScaler::HandleWorldCanvasBase()
{
    SetScaleFactor(m_DynamicPixelsPerUnit);
    SetReferencePixelsPerUnit(m_ReferencePixelsPerUnit);
}

void CanvasScaler::HandleConstantPixelSizeBase()
{
    SetScaleFactor(m_ScaleFactor);
    SetReferencePixelsPerUnit(m_ReferencePixelsPerUnit);
}

// Compares the screen with m_ReferenceResolution, whose two components are divisors and must not
// be zero. The examples below use a 1600 by 600 screen against the default 800 by 600, which gives
// ratios of 2 for width and 1 for height.
void CanvasScaler::HandleScaleWithScreenSizeBase()
{
    const Vector2 screen{ float(Screen::width()), float(Screen::height()) };
    float scale = 0.0f;
    switch (m_ScreenMatchMode)
    {
    case ScreenMatchMode::MatchWidthOrHeight:
    {
        // Blending the logarithms makes doubling and halving cancel out: ratios 2 and 0.5 have
        // logs 1 and -1, which meet at 0 for a match of 0.5 and give scale 1, where a plain
        // average would give 1.25.
        const float logWidth = Mathf::Log(screen.x / m_ReferenceResolution.x, kLogBase);
        const float logHeight = Mathf::Log(screen.y / m_ReferenceResolution.y, kLogBase);
        // Ratios 2 and 1 have logs 1 and 0. A match of 0 follows the width and gives 2, a match of
        // 1 follows the height and gives 1, and 0.5 gives 2 to the power 0.5, about 1.41.
        scale = std::pow(kLogBase, Mathf::Lerp(logWidth, logHeight, m_MatchWidthOrHeight));
        break;
    }
    case ScreenMatchMode::Expand:
        // The smaller ratio, 1 in the example: the screen divided by the scale is 1600 by 600, no
        // smaller than the reference on either axis.
        scale = std::min(screen.x / m_ReferenceResolution.x, screen.y / m_ReferenceResolution.y);
        break;
    case ScreenMatchMode::Shrink:
        // The larger ratio, 2 in the example: the screen divided by the scale is 800 by 300, no
        // larger than the reference on either axis.
        scale = std::max(screen.x / m_ReferenceResolution.x, screen.y / m_ReferenceResolution.y);
        break;
    }
    SetScaleFactor(scale);
    SetReferencePixelsPerUnit(m_ReferencePixelsPerUnit);
}

void CanvasScaler::HandleConstantPhysicalSizeBase()
{
    float dpi = Screen::dpi();
    // A DPI of 0 is treated as unknown and replaced by the fallback, as it would otherwise give a
    // scale factor of 0.
    if (dpi == 0.0f)
        dpi = m_FallbackScreenDPI;
    // How many of the chosen unit make one inch, so dpi / target is the number of pixels per unit.
    float target = 1.0f;
    switch (m_PhysicalUnit)
    {
    case Unit::Centimeters: target = 2.54f; break;
    case Unit::Millimeters: target = 25.4f; break;
    case Unit::Inches: target = 1.0f; break;
    case Unit::Points: target = 72.0f; break;
    case Unit::Picas: target = 6.0f; break;
    }
    // At 96 DPI with Points this is 96 / 72, about 1.33 pixels per point.
    SetScaleFactor(dpi / target);
    // The same target enters here as a factor, so the two results move in opposite directions:
    // with the defaults, 100 * 72 / 96 gives 75. m_DefaultSpriteDPI is a divisor and must not be
    // zero.
    SetReferencePixelsPerUnit(m_ReferencePixelsPerUnit * target / m_DefaultSpriteDPI);
}

// Compares with the value this scaler last recorded, not with the canvas, so a scale factor set on
// the canvas by other code stays until the computed value changes. The comparison is exact, with
// no tolerance.
void CanvasScaler::SetScaleFactor(float scaleFactor)
{
    if (scaleFactor == m_PrevScaleFactor)
        return;
    // Comes after the equality test, so a scaler without a canvas raises only when there is
    // something new to write.
    if (m_Canvas == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    m_Canvas->set_scaleFactor(scaleFactor);
    // Recorded after the canvas call, so if that raises, the old value remains and the next call
    // tries again.
    m_PrevScaleFactor = scaleFactor;
}

// Works like SetScaleFactor but with its own recorded value, so one of the two can be written
// while the other is skipped.
void CanvasScaler::SetReferencePixelsPerUnit(float referencePixelsPerUnit)
{
    if (referencePixelsPerUnit == m_PrevReferencePixelsPerUnit)
        return;
    if (m_Canvas == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    m_Canvas->set_referencePixelsPerUnit(referencePixelsPerUnit);
    m_PrevReferencePixelsPerUnit = referencePixelsPerUnit;
}

namespace
{
// The cast is unchecked: the thunks below may be registered only on this class, where self is a
// CanvasScaler.
CanvasScaler* ScalerSelf(BrannocObject* self)
{
    return static_cast<CanvasScaler*>(self);
}

template<void (CanvasScaler::*Call)()>
BrannocObject* ScalerVoidThunk(BrannocObject* self, void**)
{
    (ScalerSelf(self)->*Call)();
    return nullptr;
}

// For a value type such as float, args[0] points at the value itself, hence the dereference.
template<void (CanvasScaler::*Call)(float)>
BrannocObject* ScalerFloatThunk(BrannocObject* self, void** args)
{
    (ScalerSelf(self)->*Call)(*static_cast<float*>(args[0]));
    return nullptr;
}

// Boxes by field type at compile time. The scaler's enums have int32_t underneath and land in the
// last branch.
template<class T, T CanvasScaler::*Field>
BrannocObject* ScalerGetThunk(BrannocObject* self, void**)
{
    const T value = ScalerSelf(self)->*Field;
    if constexpr (std::is_same_v<T, float>)
        return brannoc::BoxSingle(value);
    else if constexpr (std::is_same_v<T, Vector2>)
        return brannoc::Box(Vector2::s_Class, value);
    else
        return brannoc::BoxInt32(int32_t(value));
}

// Stores the value without a range check or a recomputation; the next Update reads the field again
// through Handle and applies it.
template<class T, T CanvasScaler::*Field>
BrannocObject* ScalerSetThunk(BrannocObject* self, void** args)
{
    ScalerSelf(self)->*Field = *static_cast<T*>(args[0]);
    return nullptr;
}
}

// Reads the class pointers of UIBehaviour, Vector2 and Canvas, so those classes have to be
// registered first.
void RegisterCanvasScaler(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = "CanvasScaler", .parent = UIBehaviour::s_Class,
                .size = sizeof(CanvasScaler)});
    CanvasScaler::s_Class = klass;
    // The numbers passed in must equal those of the C++ enums in the header, because the thunks
    // convert between the two by plain value.
    auto defineEnum = [image](const char* name, std::vector<std::pair<const char*, int32_t>> values) {
        BrannocClass* e = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = name,
                                                       .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                       .enumBase = brannoc::Core().Int32});
        for (const auto& [valueName, value] : values)
            brannoc::AddEnumMember(e, valueName, value);
        return e;
    };
    BrannocClass* scaleMode = defineEnum("CanvasScaler/ScaleMode",
                                         {{"ConstantPixelSize", 0}, {"ScaleWithScreenSize", 1}, {"ConstantPhysicalSize", 2}});
    BrannocClass* matchMode =
        defineEnum("CanvasScaler/ScreenMatchMode", {{"MatchWidthOrHeight", 0}, {"Expand", 1}, {"Shrink", 2}});
    BrannocClass* unit = defineEnum("CanvasScaler/Unit",
                                    {{"Centimeters", 0}, {"Millimeters", 1}, {"Inches", 2}, {"Points", 3}, {"Picas", 4}});
    using S = CanvasScaler;
    // One row yields a script field plus its getter and setter, so a new setting needs a single
    // entry in the table below.
    struct Row
    {
        const char* field;
        const char* property;
        BrannocClass* type;
        size_t offset;
        brannoc::MethodThunk get;
        brannoc::MethodThunk set;
    };
    const Row rows[] = {
        {"m_UiScaleMode", "uiScaleMode", scaleMode, brannoc::FieldOffset(&S::m_UiScaleMode),
         &ScalerGetThunk<S::ScaleMode, &S::m_UiScaleMode>, &ScalerSetThunk<S::ScaleMode, &S::m_UiScaleMode>},
        {"m_ReferencePixelsPerUnit", "referencePixelsPerUnit", core.Single,
         brannoc::FieldOffset(&S::m_ReferencePixelsPerUnit), &ScalerGetThunk<float, &S::m_ReferencePixelsPerUnit>,
         &ScalerSetThunk<float, &S::m_ReferencePixelsPerUnit>},
        {"m_ScaleFactor", "scaleFactor", core.Single, brannoc::FieldOffset(&S::m_ScaleFactor),
         &ScalerGetThunk<float, &S::m_ScaleFactor>, &ScalerSetThunk<float, &S::m_ScaleFactor>},
        {"m_ReferenceResolution", "referenceResolution", Vector2::s_Class,
         brannoc::FieldOffset(&S::m_ReferenceResolution), &ScalerGetThunk<Vector2, &S::m_ReferenceResolution>,
         &ScalerSetThunk<Vector2, &S::m_ReferenceResolution>},
        {"m_ScreenMatchMode", "screenMatchMode", matchMode, brannoc::FieldOffset(&S::m_ScreenMatchMode),
         &ScalerGetThunk<S::ScreenMatchMode, &S::m_ScreenMatchMode>,
         &ScalerSetThunk<S::ScreenMatchMode, &S::m_ScreenMatchMode>},
        {"m_MatchWidthOrHeight", "matchWidthOrHeight", core.Single, brannoc::FieldOffset(&S::m_MatchWidthOrHeight),
         &ScalerGetThunk<float, &S::m_MatchWidthOrHeight>, &ScalerSetThunk<float, &S::m_MatchWidthOrHeight>},
        {"m_PhysicalUnit", "physicalUnit", unit, brannoc::FieldOffset(&S::m_PhysicalUnit),
         &ScalerGetThunk<S::Unit, &S::m_PhysicalUnit>, &ScalerSetThunk<S::Unit, &S::m_PhysicalUnit>},
        {"m_FallbackScreenDPI", "fallbackScreenDPI", core.Single, brannoc::FieldOffset(&S::m_FallbackScreenDPI),
         &ScalerGetThunk<float, &S::m_FallbackScreenDPI>, &ScalerSetThunk<float, &S::m_FallbackScreenDPI>},
        {"m_DefaultSpriteDPI", "defaultSpriteDPI", core.Single, brannoc::FieldOffset(&S::m_DefaultSpriteDPI),
         &ScalerGetThunk<float, &S::m_DefaultSpriteDPI>, &ScalerSetThunk<float, &S::m_DefaultSpriteDPI>},
        {"m_DynamicPixelsPerUnit", "dynamicPixelsPerUnit", core.Single,
         brannoc::FieldOffset(&S::m_DynamicPixelsPerUnit), &ScalerGetThunk<float, &S::m_DynamicPixelsPerUnit>,
         &ScalerSetThunk<float, &S::m_DynamicPixelsPerUnit>},
    };
    for (const Row& row : rows)
    {
        UIField(klass, row.field, row.type, row.offset, BRANNOC_FIELD_FAMILY, true);
        // The property name is the suffix of both accessors: "scaleFactor" becomes get_scaleFactor
        // and set_scaleFactor.
        const std::string getName = std::string("get_") + row.property;
        const std::string setName = std::string("set_") + row.property;
        brannoc::AddMethod(klass, {.name = getName.c_str(), .thunk = row.get, .returnType = UITypeOf(row.type)});
        brannoc::AddMethod(klass, {.name = setName.c_str(), .thunk = row.set, .parameters = {UITypeOf(row.type)}});
    }
    // The cached canvas and the two recorded values are working state: they are registered as
    // fields but get no accessors.
    UIField(klass, "m_Canvas", Canvas::s_Class, brannoc::FieldOffset(&S::m_Canvas));
    UIField(klass, "m_PrevScaleFactor", core.Single, brannoc::FieldOffset(&S::m_PrevScaleFactor));
    UIField(klass, "m_PrevReferencePixelsPerUnit", core.Single, brannoc::FieldOffset(&S::m_PrevReferencePixelsPerUnit));
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ScalerVoidThunk<&S::Construct>});
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &ScalerVoidThunk<&S::OnEnable>},
        {UIBehaviour::kOnDisable, &ScalerVoidThunk<&S::OnDisable>}});
    // Has to keep the order of the Slot enum, since the loop below stores entry i in s_Slots[i].
    // Swapping two rows would make CallSlot run the wrong policy.
    const std::pair<const char*, brannoc::MethodThunk> slots[S::kSlotCount] = {
        {"Handle", &ScalerVoidThunk<&S::HandleBase>},
        {"HandleWorldCanvas", &ScalerVoidThunk<&S::HandleWorldCanvasBase>},
        {"HandleConstantPixelSize", &ScalerVoidThunk<&S::HandleConstantPixelSizeBase>},
        {"HandleScaleWithScreenSize", &ScalerVoidThunk<&S::HandleScaleWithScreenSizeBase>},
        {"HandleConstantPhysicalSize", &ScalerVoidThunk<&S::HandleConstantPhysicalSizeBase>}};
    for (int i = 0; i < S::kSlotCount; ++i)
        S::s_Slots[i] = brannoc::AddMethod(
            klass, {.name = slots[i].first, .thunk = slots[i].second, .flags = brannoc::kMethodVirtual});
    brannoc::AddMethod(klass, {.name = "Update", .thunk = &ScalerVoidThunk<&S::Update>});
    BrannocType* floatType = UITypeOf(core.Single);
    brannoc::AddMethod(klass, {.name = "SetScaleFactor", .thunk = &ScalerFloatThunk<&S::SetScaleFactor>,
                               .parameters = {floatType}});
    brannoc::AddMethod(klass, {.name = "SetReferencePixelsPerUnit",
                               .thunk = &ScalerFloatThunk<&S::SetReferencePixelsPerUnit>,
                               .parameters = {floatType}});
}
}
}

/*
 * Works out one number per layout size of a rectangle by asking its layout elements and letting
 * the highest priority win. Each width and height getter hands a cached selector delegate to
 * GetLayoutProperty, which runs it on the eligible components; the axis getters only choose
 * between width and height. RegisterLayoutUtility publishes the class, its delegate fields and its
 * thunks to the script runtime. It must run before the first size query, because the selectors are
 * found by name on the registered class.
 */
#include "KorvaEngine.UI/LayoutUtility.h"

#include <algorithm>
#include <climits>

#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* LayoutUtility::s_Class = nullptr;
BrannocDelegate* LayoutUtility::s_MinWidth = nullptr;
BrannocDelegate* LayoutUtility::s_PreferredWidth = nullptr;
BrannocDelegate* LayoutUtility::s_FlexibleWidth = nullptr;
BrannocDelegate* LayoutUtility::s_MinHeight = nullptr;
BrannocDelegate* LayoutUtility::s_PreferredHeight = nullptr;
BrannocDelegate* LayoutUtility::s_FlexibleHeight = nullptr;

namespace
{
// The slot is a template argument, so each size gets a plain function pointer of its own that can
// be registered as a script method.
template<ILayoutElement::Slot Size>
BrannocObject* LayoutSelectorThunk(BrannocObject*, void** args)
{
    return brannoc::BoxSingle(ILayoutElement::Size(static_cast<BrannocObject*>(args[0]), Size));
}

// The position in this table is the index that the getters pass to LayoutSelector, and the thunk
// array in RegisterLayoutUtility follows the same order. Index 4, for example, must be the
// preferred height in both; moving one entry alone would make a getter read another size.
const char* const kLayoutSelectorNames[] = {"<GetMinWidth>Selector",  "<GetPreferredWidth>Selector",
                                            "<GetFlexibleWidth>Selector", "<GetMinHeight>Selector",
                                            "<GetPreferredHeight>Selector", "<GetFlexibleHeight>Selector"};

// The cached selector of a size, made on first use.
BrannocDelegate* LayoutSelector(BrannocDelegate*& cache, int index)
{
    // The cache is a reference to one of the static fields, so the delegate made here is the one
    // later calls reuse. The method lookup relies on s_Class and its selector methods being
    // registered already.
    if (cache == nullptr)
        cache = brannoc::NewDelegate(brannoc::FuncClass(ILayoutElement::s_Class, brannoc::Core().Single),
                                     UIMethodOf(LayoutUtility::s_Class, kLayoutSelectorNames[index], 1));
    return cache;
}

float LayoutInvokeSelector(BrannocDelegate* property, BrannocObject* element)
{
    void* args[] = {element};
    BrannocObject* result = brannoc::InvokeDelegate(property, args);
    // A null result counts as 0, which is not negative and so still takes part in the choice.
    return result != nullptr ? brannoc::Unbox<float>(result) : 0.0f;
}

// Object arguments arrive as the pointer itself, while numbers arrive as a pointer to the value;
// that is why the thunks dereference the axis and the default but not the rectangle.
RectTransform* LayoutRectArgument(void** args)
{
    return static_cast<RectTransform*>(args[0]);
}

template<float (*Get)(RectTransform*)>
BrannocObject* LayoutSizeThunk(BrannocObject*, void** args)
{
    return brannoc::BoxSingle(Get(LayoutRectArgument(args)));
}

template<float (*Get)(RectTransform*, int32_t)>
BrannocObject* LayoutAxisThunk(BrannocObject*, void** args)
{
    return brannoc::BoxSingle(Get(LayoutRectArgument(args), *static_cast<int32_t*>(args[1])));
}

BrannocObject* LayoutPropertyThunk(BrannocObject*, void** args)
{
    return brannoc::BoxSingle(LayoutUtility::GetLayoutProperty(
        LayoutRectArgument(args), static_cast<BrannocDelegate*>(args[1]), *static_cast<float*>(args[2])));
}

BrannocObject* LayoutPropertySourceThunk(BrannocObject*, void** args)
{
    // The fourth argument is the address of the caller's variable, so GetLayoutProperty writes the
    // source element straight into it.
    return brannoc::BoxSingle(LayoutUtility::GetLayoutProperty(LayoutRectArgument(args),
                                                                static_cast<BrannocDelegate*>(args[1]),
                                                                *static_cast<float*>(args[2]),
                                                                static_cast<BrannocObject**>(args[3])));
}
}

float LayoutUtility::GetMinSize(RectTransform* rect, int32_t axis)
{
    // Axis 0 is the width; any other value, not just 1, gives the height.
    return axis == 0 ? GetMinWidth(rect) : GetMinHeight(rect);
}

float LayoutUtility::GetPreferredSize(RectTransform* rect, int32_t axis)
{
    return axis == 0 ? GetPreferredWidth(rect) : GetPreferredHeight(rect);
}

float LayoutUtility::GetFlexibleSize(RectTransform* rect, int32_t axis)
{
    return axis == 0 ? GetFlexibleWidth(rect) : GetFlexibleHeight(rect);
}

float LayoutUtility::GetMinWidth(RectTransform* rect)
{
    return GetLayoutProperty(rect, LayoutSelector(s_MinWidth, 0), 0.0f);
}

float LayoutUtility::GetPreferredWidth(RectTransform* rect)
{
    // The preferred width is never below the minimum: a minimum of 50 and a preferred width of 30
    // give 50. The two are resolved separately, so they may come from different components.
    return std::max(GetLayoutProperty(rect, LayoutSelector(s_MinWidth, 0), 0.0f),
                    GetLayoutProperty(rect, LayoutSelector(s_PreferredWidth, 1), 0.0f));
}

float LayoutUtility::GetFlexibleWidth(RectTransform* rect)
{
    return GetLayoutProperty(rect, LayoutSelector(s_FlexibleWidth, 2), 0.0f);
}

float LayoutUtility::GetMinHeight(RectTransform* rect)
{
    return GetLayoutProperty(rect, LayoutSelector(s_MinHeight, 3), 0.0f);
}

float LayoutUtility::GetPreferredHeight(RectTransform* rect)
{
    // Same rule as for the width: the minimum height is the floor of the preferred height.
    return std::max(GetLayoutProperty(rect, LayoutSelector(s_MinHeight, 3), 0.0f),
                    GetLayoutProperty(rect, LayoutSelector(s_PreferredHeight, 4), 0.0f));
}

float LayoutUtility::GetFlexibleHeight(RectTransform* rect)
{
    return GetLayoutProperty(rect, LayoutSelector(s_FlexibleHeight, 5), 0.0f);
}

// Makes one pass over the layout elements, keeping the best value so far. With elements of
// priority 1 value 20, priority 1 value 35 and priority 0 value 90, the first is taken, the second
// replaces it as the larger equal, the third is skipped, and the result is 35.
float LayoutUtility::GetLayoutProperty(RectTransform* rect, BrannocDelegate* property, float defaultValue,
                                       BrannocObject** source)
{
    // Cleared before the early return, so the caller does not read an old element when nothing is
    // found.
    if (source != nullptr)
        *source = nullptr;
    // This exit gives 0 and not defaultValue, even when the caller passed another default.
    if (!Ref<RectTransform>(rect))
        return 0.0f;
    float result = defaultValue;
    // Starting at the lowest integer lets an element of any higher priority replace the default.
    // An element whose priority is exactly INT32_MIN counts as an equal and has to exceed the
    // default.
    int32_t bestPriority = INT32_MIN;
    ScriptList* components = ComponentListPool::Get();
    // The destructor gives the list back however the function is left, also when a C++ exception
    // passes through from an element's getter.
    struct Release
    {
        ScriptList* list;
        ~Release() { ComponentListPool::Release(list); }
    } release{components};
    rect->GetComponents(brannoc_type_get_object(brannoc_class_get_type(ILayoutElement::s_Class)), components);
    for (int32_t i = 0; i < components->Count(); ++i)
    {
        BrannocObject* element = components->Get(i);
        // A disabled or inactive behaviour gives no size. An element that is not a Behaviour has
        // no such state and always stays in.
        if (IsInstanceOf<Behaviour>(element))
        {
            Behaviour* behaviour = static_cast<Behaviour*>(element);
            if (!behaviour->enabled() || !behaviour->isActiveAndEnabled())
                continue;
        }
        const int32_t priority = ILayoutElement::layoutPriority(element);
        // Tested before the selector runs, so the size getter of an element that has already lost
        // is not called.
        if (priority < bestPriority)
            continue;
        const float value = LayoutInvokeSelector(property, element);
        // A negative value means the element has no say in this size. It is dropped before
        // bestPriority rises, so a lower priority can still win: priority 5 with -1 and priority 0
        // with 40 give 40.
        if (value < 0.0f)
            continue;
        if (priority > bestPriority)
        {
            // A higher priority wins even with a smaller value, and it also replaces the default:
            // priority 2 with 10 beats priority 1 with 80.
            result = value;
            bestPriority = priority;
            if (source != nullptr)
                *source = element;
        }
        else if (value > result)
        {
            // Only a strictly larger value gets here, so on a tie the earlier component stays the
            // source.
            result = value;
            if (source != nullptr)
                *source = element;
        }
    }
    return result;
}

void RegisterLayoutUtility(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "LayoutUtility",
                                                       .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
    LayoutUtility::s_Class = klass;
    // The same delegate class that LayoutSelector builds, so the declared field type fits the
    // object stored in it.
    BrannocClass* selector = brannoc::FuncClass(ILayoutElement::s_Class, core.Single);
    // Paired by index with the field names below; both lists must keep the same order.
    BrannocDelegate** caches[] = {&LayoutUtility::s_MinWidth,  &LayoutUtility::s_PreferredWidth,
                                  &LayoutUtility::s_FlexibleWidth, &LayoutUtility::s_MinHeight,
                                  &LayoutUtility::s_PreferredHeight, &LayoutUtility::s_FlexibleHeight};
    const char* const fields[] = {"s_MinWidth", "s_PreferredWidth", "s_FlexibleWidth",
                                  "s_MinHeight", "s_PreferredHeight", "s_FlexibleHeight"};
    // Each cache is emptied because LayoutSelector only builds a delegate when it finds null; one
    // left from an earlier registration would be reused with the old class.
    for (int i = 0; i < 6; ++i)
    {
        *caches[i] = nullptr;
        UIStaticField(klass, fields[i], selector, caches[i]);
    }
    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* rectType = UITypeOf(RectTransform::s_Class);
    BrannocType* elementType = UITypeOf(ILayoutElement::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;
    // Registered under kLayoutSelectorNames by index, so the order has to match that table.
    const brannoc::MethodThunk selectors[] = {
        &LayoutSelectorThunk<ILayoutElement::kMinWidth>,  &LayoutSelectorThunk<ILayoutElement::kPreferredWidth>,
        &LayoutSelectorThunk<ILayoutElement::kFlexibleWidth>, &LayoutSelectorThunk<ILayoutElement::kMinHeight>,
        &LayoutSelectorThunk<ILayoutElement::kPreferredHeight>, &LayoutSelectorThunk<ILayoutElement::kFlexibleHeight>};
    for (int i = 0; i < 6; ++i)
        brannoc::AddMethod(klass, {.name = kLayoutSelectorNames[i],
                                   .thunk = selectors[i],
                                   .returnType = floatType,
                                   .parameters = {elementType},
                                   .flags = kStatic});
    const std::pair<const char*, brannoc::MethodThunk> axisQueries[] = {
        {"GetMinSize", &LayoutAxisThunk<&LayoutUtility::GetMinSize>},
        {"GetPreferredSize", &LayoutAxisThunk<&LayoutUtility::GetPreferredSize>},
        {"GetFlexibleSize", &LayoutAxisThunk<&LayoutUtility::GetFlexibleSize>}};
    for (const auto& [name, thunk] : axisQueries)
        brannoc::AddMethod(klass, {.name = name,
                                   .thunk = thunk,
                                   .returnType = floatType,
                                   .parameters = {rectType, intType},
                                   .flags = kStatic});
    const std::pair<const char*, brannoc::MethodThunk> queries[] = {
        {"GetMinWidth", &LayoutSizeThunk<&LayoutUtility::GetMinWidth>},
        {"GetPreferredWidth", &LayoutSizeThunk<&LayoutUtility::GetPreferredWidth>},
        {"GetFlexibleWidth", &LayoutSizeThunk<&LayoutUtility::GetFlexibleWidth>},
        {"GetMinHeight", &LayoutSizeThunk<&LayoutUtility::GetMinHeight>},
        {"GetPreferredHeight", &LayoutSizeThunk<&LayoutUtility::GetPreferredHeight>},
        {"GetFlexibleHeight", &LayoutSizeThunk<&LayoutUtility::GetFlexibleHeight>}};
    for (const auto& [name, thunk] : queries)
        brannoc::AddMethod(klass,
                           {.name = name, .thunk = thunk, .returnType = floatType, .parameters = {rectType}, .flags = kStatic});
    BrannocType* selectorType = UITypeOf(selector);
    brannoc::AddMethod(klass, {.name = "GetLayoutProperty",
                               .thunk = &LayoutPropertyThunk,
                               .returnType = floatType,
                               .parameters = {rectType, selectorType, floatType},
                               .flags = kStatic});
    // This overload differs from the one above by its by-reference source parameter, and needs its
    // own thunk because only here does args hold a fourth entry.
    brannoc::AddMethod(klass, {.name = "GetLayoutProperty",
                               .thunk = &LayoutPropertySourceThunk,
                               .returnType = floatType,
                               .parameters = {rectType, selectorType, floatType, UIByRefTypeOf(ILayoutElement::s_Class)},
                               .flags = kStatic});
}
}
}

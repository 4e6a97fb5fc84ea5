/*
 * Collects UI elements in a layout queue and a graphic queue and rebuilds them when the canvases
 * are about to render. The static Register calls fill the queues through the lazily made instance,
 * which subscribes PerformUpdate to the canvas event. PerformUpdate drops dead elements, sorts the
 * layout queue by depth, runs the stages over both queues and empties them. Two flags mark the
 * running pass, and the registration methods read them to refuse changes that would disturb it.
 * RegisterCanvasUpdateRegistry has to come first, since it supplies the classes, method handles
 * and sort delegate used here.
 */
#include "KorvaEngine.UI/CanvasUpdateRegistry.h"

#include <string>

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/Debug.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* ICanvasElement::s_Class = nullptr;
BrannocClass* ICanvasElement::s_CanvasUpdateClass = nullptr;
// The three interface methods are null until RegisterCanvasUpdateRegistry adds them to the
// interface class; the wrappers below cannot call an element before that.
BrannocMethod* ICanvasElement::s_Rebuild = nullptr;
BrannocMethod* ICanvasElement::s_get_transform = nullptr;
BrannocMethod* ICanvasElement::s_IsDestroyed = nullptr;

BrannocClass* CanvasUpdateRegistry::s_Class = nullptr;
CanvasUpdateRegistry* CanvasUpdateRegistry::s_Instance = nullptr;
BrannocDelegate* CanvasUpdateRegistry::s_SortLayoutFunction = nullptr;
BrannocDelegate* CanvasUpdateRegistry::s_LayoutQueueCleanup = nullptr;
BrannocDelegate* CanvasUpdateRegistry::s_GraphicQueueCleanup = nullptr;

void ICanvasElement::Rebuild(BrannocObject* element, CanvasUpdate executing)
{
    // A value argument is handed over by address, so the stage is copied into a local that
    // outlives the call.
    int32_t stage = int32_t(executing);
    void* args[] = {&stage};
    brannoc::CallMethod(s_Rebuild, element, args);
}

Ref<Transform> ICanvasElement::transform(BrannocObject* element)
{
    return Ref<Transform>(static_cast<Transform*>(brannoc::CallMethod(s_get_transform, element, nullptr)));
}

bool ICanvasElement::IsDestroyed(BrannocObject* element)
{
    BrannocObject* result = brannoc::CallMethod(s_IsDestroyed, element, nullptr);
    // A null result counts as not destroyed; otherwise the boxed boolean is read as one byte.
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

namespace
{
const char kRegistryAddDuringGraphics[] =
    "Trying to add {0} for graphic rebuild while we are already inside a graphic rebuild loop. This is not supported.";
const char kRegistryRemoveDuringRebuild[] =
    "Trying to remove {0} from rebuild list while we are already inside a rebuild loop. This is not supported.";

// The format must contain "{0}": without it find returns npos and replace throws
// std::out_of_range. Both messages above contain it.
void RegistryLogElementError(const char* format, BrannocObject* element)
{
    std::string text = format;
    const size_t at = text.find("{0}");
    text.replace(at, 3, UIObjectText(element));
    Debug::LogError(brannoc::NewString(text.c_str()));
}

bool RegistryNullOrDestroyed(BrannocObject* element)
{
    // The null test comes first, so IsDestroyed is never called on a null element.
    return element == nullptr || ICanvasElement::IsDestroyed(element);
}

// Serves as the cleanup predicate of both queues; true means the element is to be removed.
// Elements are references, so args[0] is the object pointer itself and is not dereferenced.
BrannocObject* RegistryNullOrDestroyedThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(RegistryNullOrDestroyed(static_cast<BrannocObject*>(args[0])));
}

BrannocObject* RegistrySortLayoutListThunk(BrannocObject*, void** args)
{
    return brannoc::BoxInt32(CanvasUpdateRegistry::SortLayoutList(static_cast<BrannocObject*>(args[0]),
                                                                   static_cast<BrannocObject*>(args[1])));
}

BrannocObject* RegistryPerformUpdateThunk(BrannocObject* self, void**)
{
    static_cast<CanvasUpdateRegistry*>(self)->PerformUpdate();
    return nullptr;
}

BrannocObject* RegistryInstanceThunk(BrannocObject*, void**)
{
    return CanvasUpdateRegistry::instance();
}

BrannocObject* RegistryLayoutThunk(BrannocObject*, void** args)
{
    CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* RegistryGraphicThunk(BrannocObject*, void** args)
{
    CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* RegistryUnregisterThunk(BrannocObject*, void** args)
{
    CanvasUpdateRegistry::UnRegisterCanvasElementForRebuild(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* RegistryIsRebuildingLayoutThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(CanvasUpdateRegistry::IsRebuildingLayout());
}

BrannocObject* RegistryIsRebuildingGraphicsThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(CanvasUpdateRegistry::IsRebuildingGraphics());
}

// Finds the predicate by its name and its one parameter, so the text must match the method name
// registered at the end of RegisterCanvasUpdateRegistry.
BrannocDelegate* RegistryCleanupPredicate()
{
    return brannoc::NewDelegate(brannoc::PredicateClass(ICanvasElement::s_Class),
                                UIMethodOf(CanvasUpdateRegistry::s_Class, "<PerformUpdate>NullOrDestroyed", 1));
}

// One stage over one queue: the count is read again on every step, so elements appended meanwhile are visited.
void RegistryRunStage(Collections::IndexedSet* queue, CanvasUpdate stage)
{
    for (int32_t i = 0; i < queue->Count(); ++i)
    {
        BrannocObject* element = queue->get_Item(i);
        // Checked again in each stage, because a rebuild that ran earlier in the pass may have
        // destroyed this element.
        if (!CanvasUpdateRegistry::ObjectValidForUpdate(element))
            continue;
        // Catching a script exception per element lets the loop go on to the others, and lets
        // PerformUpdate reach the lines that empty the queue and lower its flag.
        try
        {
            ICanvasElement::Rebuild(element, stage);
        }
        catch (const brannoc::ScriptException& exception)
        {
            // The context is the element's transform; an element that cannot give one is logged without.
            Transform* context = nullptr;
            // Asking for the transform is itself a script call and can raise, so it has its own
            // handler; the first exception is then still logged, with a null context.
            try
            {
                context = ICanvasElement::transform(element).Get();
            }
            catch (const brannoc::ScriptException&)
            {
            }
            Debug::LogException(exception.GetException(), context);
        }
    }
}
}

// Both queues are in place before the registry is published and subscribed, because PerformUpdate
// uses them unchecked. The registry is the delegate's target, so the event calls PerformUpdate on
// this instance.
CanvasUpdateRegistry* CanvasUpdateRegistry::instance()
{
    if (s_Instance == nullptr)
    {
        CanvasUpdateRegistry* registry = brannoc::New<CanvasUpdateRegistry>(s_Class);
        registry->m_LayoutRebuildQueue = Collections::IndexedSet::New(ICanvasElement::s_Class);
        registry->m_GraphicRebuildQueue = Collections::IndexedSet::New(ICanvasElement::s_Class);
        s_Instance = registry;
        Canvas::add_willRenderCanvases(brannoc::NewDelegate(
            Canvas::s_WillRenderCanvasesClass, UIMethodOf(s_Class, "PerformUpdate", 0), registry));
    }
    return s_Instance;
}

// Accepts elements during a layout pass too. One added in the Layout stage is visited in Layout
// and PostLayout but misses Prelayout, and is then cleared with the rest. One added during the
// graphic pass waits for the next PerformUpdate, as the layout queue has been emptied by then.
void CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(BrannocObject* element)
{
    instance()->m_LayoutRebuildQueue->Add(element);
}

void CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(BrannocObject* element)
{
    CanvasUpdateRegistry* registry = instance();
    // An element refused here is dropped, not postponed: the caller has to register it again once
    // the graphic pass has ended.
    if (registry->m_PerformingGraphicUpdate)
    {
        RegistryLogElementError(kRegistryAddDuringGraphics, element);
        return;
    }
    registry->m_GraphicRebuildQueue->Add(element);
}

// The queues are judged separately. During a layout pass the element stays in the layout queue and
// an error is logged, yet it is still taken out of the graphic queue; during a graphic pass it is
// the other way round. Removing an item mid-pass would shift the indexes RegistryRunStage walks
// by.
void CanvasUpdateRegistry::UnRegisterCanvasElementForRebuild(BrannocObject* element)
{
    CanvasUpdateRegistry* registry = instance();
    if (registry->m_PerformingLayoutUpdate)
        RegistryLogElementError(kRegistryRemoveDuringRebuild, element);
    else
        registry->m_LayoutRebuildQueue->Remove(element);
    if (registry->m_PerformingGraphicUpdate)
        RegistryLogElementError(kRegistryRemoveDuringRebuild, element);
    else
        registry->m_GraphicRebuildQueue->Remove(element);
}

bool CanvasUpdateRegistry::IsRebuildingLayout()
{
    return instance()->m_PerformingLayoutUpdate;
}

bool CanvasUpdateRegistry::IsRebuildingGraphics()
{
    return instance()->m_PerformingGraphicUpdate;
}

// Runs cleanup, the layout pass and the graphic pass in that order. Layout goes first, so graphic
// rebuilds see its results, and graphics queued by a layout rebuild are still handled in the same
// update.
void CanvasUpdateRegistry::PerformUpdate()
{
    if (s_LayoutQueueCleanup == nullptr)
        s_LayoutQueueCleanup = RegistryCleanupPredicate();
    // Dead and null elements have to go before the sort, whose comparison asks both elements for
    // their transforms.
    m_LayoutRebuildQueue->RemoveAll(s_LayoutQueueCleanup);
    if (s_GraphicQueueCleanup == nullptr)
        s_GraphicQueueCleanup = RegistryCleanupPredicate();
    m_GraphicRebuildQueue->RemoveAll(s_GraphicQueueCleanup);

    // Raised before the sort, so script code reached from the comparison already sees a layout
    // rebuild in progress and cannot remove from this queue.
    m_PerformingLayoutUpdate = true;
    // Sorted once for the three stages. Elements appended later stay behind the sorted ones,
    // whatever their depth.
    m_LayoutRebuildQueue->Sort(s_SortLayoutFunction);
    // The stage is the outer loop: the queue finishes Prelayout before its first element enters
    // Layout.
    for (CanvasUpdate stage : {CanvasUpdate::Prelayout, CanvasUpdate::Layout, CanvasUpdate::PostLayout})
        RegistryRunStage(m_LayoutRebuildQueue, stage);
    // Emptied while the flag is still up; the flag falls only when the queue is ready for the next
    // round.
    m_LayoutRebuildQueue->Clear();
    m_PerformingLayoutUpdate = false;

    m_PerformingGraphicUpdate = true;
    // The graphic queue is not sorted, so a graphic rebuild cannot rely on its parent having been
    // rebuilt first.
    for (CanvasUpdate stage : {CanvasUpdate::PreRender, CanvasUpdate::LatePreRender})
        RegistryRunStage(m_GraphicRebuildQueue, stage);
    m_GraphicRebuildQueue->Clear();
    m_PerformingGraphicUpdate = false;
}

// Engine objects can outlive their native side, so for them a non-null reference is not enough and
// the native object must be alive. Other elements only need to be non-null.
bool CanvasUpdateRegistry::ObjectValidForUpdate(BrannocObject* element)
{
    if (element != nullptr && IsInstanceOf<Object>(element))
        return IsNativeObjectAlive(static_cast<Object*>(element));
    return element != nullptr;
}

// Counts the ancestors by walking up to the root: a root gives 0, its child 1, its grandchild 2. A
// missing transform also gives 0 and so sorts with the roots.
int32_t CanvasUpdateRegistry::ParentCount(Transform* child)
{
    if (!Ref<Transform>(child))
        return 0;
    int32_t count = 0;
    for (Ref<Transform> parent = child->parent(); parent; parent = parent->parent())
        ++count;
    return count;
}

// Negative when x lies higher in the hierarchy: depths 1 and 3 give -2, which puts x first. Equal
// depths give 0. Counts are not negative, so the subtraction cannot overflow.
int32_t CanvasUpdateRegistry::SortLayoutList(BrannocObject* x, BrannocObject* y)
{
    return ParentCount(ICanvasElement::transform(x).Get()) - ParentCount(ICanvasElement::transform(y).Get());
}

// Defines the stage enum, then the interface, then the registry, because each is used by the one
// after it: Rebuild takes the enum, and the queue, comparison and predicate classes are built on
// the interface.
void RegisterCanvasUpdateRegistry(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* boolType = UITypeOf(core.Boolean);
    ICanvasElement::s_CanvasUpdateClass =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                     .name = "CanvasUpdate",
                                     .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                     .enumBase = core.Int32});
    // A name's position is its enum value, so the order has to follow CanvasUpdate. Adding a stage
    // also means changing the loop bound below.
    static const char* const kStages[] = {"Prelayout", "Layout", "PostLayout", "PreRender", "LatePreRender",
                                          "MaxUpdateValue"};
    for (int stage = 0; stage < 6; ++stage)
        brannoc::AddEnumMember(ICanvasElement::s_CanvasUpdateClass, kStages[stage], stage);

    ICanvasElement::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = "ICanvasElement", .flags = brannoc::kClassInterface});
    ICanvasElement::s_Rebuild = brannoc::AddMethod(
        ICanvasElement::s_Class, {.name = "Rebuild", .parameters = {UITypeOf(ICanvasElement::s_CanvasUpdateClass)}});
    ICanvasElement::s_get_transform = brannoc::AddMethod(
        ICanvasElement::s_Class, {.name = "get_transform", .returnType = UITypeOf(Transform::s_Class)});
    ICanvasElement::s_IsDestroyed =
        brannoc::AddMethod(ICanvasElement::s_Class, {.name = "IsDestroyed", .returnType = boolType});

    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "CanvasUpdateRegistry",
                                                       .size = sizeof(CanvasUpdateRegistry)});
    CanvasUpdateRegistry::s_Class = klass;
    BrannocClass* queueClass = Collections::IndexedSet::ClassOf(ICanvasElement::s_Class);
    UIStaticField(klass, "s_Instance", klass, &CanvasUpdateRegistry::s_Instance);
    UIField(klass, "m_PerformingLayoutUpdate", core.Boolean,
            brannoc::FieldOffset(&CanvasUpdateRegistry::m_PerformingLayoutUpdate));
    UIField(klass, "m_PerformingGraphicUpdate", core.Boolean,
            brannoc::FieldOffset(&CanvasUpdateRegistry::m_PerformingGraphicUpdate));
    UIField(klass, "m_LayoutRebuildQueue", queueClass,
            brannoc::FieldOffset(&CanvasUpdateRegistry::m_LayoutRebuildQueue),
            BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIField(klass, "m_GraphicRebuildQueue", queueClass,
            brannoc::FieldOffset(&CanvasUpdateRegistry::m_GraphicRebuildQueue),
            BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    BrannocClass* comparison = brannoc::ComparisonClass(ICanvasElement::s_Class);
    BrannocClass* predicate = brannoc::PredicateClass(ICanvasElement::s_Class);
    UIStaticField(klass, "s_SortLayoutFunction", comparison, &CanvasUpdateRegistry::s_SortLayoutFunction,
                  BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIStaticField(klass, "s_LayoutQueueCleanup", predicate, &CanvasUpdateRegistry::s_LayoutQueueCleanup);
    UIStaticField(klass, "s_GraphicQueueCleanup", predicate, &CanvasUpdateRegistry::s_GraphicQueueCleanup);

    BrannocType* elementType = UITypeOf(ICanvasElement::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(klass, {.name = "get_instance",
                               .thunk = &RegistryInstanceThunk,
                               .returnType = UITypeOf(klass),
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "PerformUpdate", .thunk = &RegistryPerformUpdateThunk});
    brannoc::AddMethod(klass, {.name = "RegisterCanvasElementForLayoutRebuild",
                               .thunk = &RegistryLayoutThunk,
                               .parameters = {elementType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "RegisterCanvasElementForGraphicRebuild",
                               .thunk = &RegistryGraphicThunk,
                               .parameters = {elementType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "UnRegisterCanvasElementForRebuild",
                               .thunk = &RegistryUnregisterThunk,
                               .parameters = {elementType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "IsRebuildingLayout",
                               .thunk = &RegistryIsRebuildingLayoutThunk,
                               .returnType = boolType,
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "IsRebuildingGraphics",
                               .thunk = &RegistryIsRebuildingGraphicsThunk,
                               .returnType = boolType,
                               .flags = kStatic});
    // The handle is kept because the sort delegate at the end is built from it.
    BrannocMethod* sort = brannoc::AddMethod(klass, {.name = "SortLayoutList",
                                                     .thunk = &RegistrySortLayoutListThunk,
                                                     .returnType = UITypeOf(core.Int32),
                                                     .parameters = {elementType, elementType},
                                                     .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "<PerformUpdate>NullOrDestroyed",
                               .thunk = &RegistryNullOrDestroyedThunk,
                               .returnType = boolType,
                               .parameters = {elementType},
                               .flags = kStatic});
    // A runtime started again starts without a registry; then the static constructor's work.
    CanvasUpdateRegistry::s_Instance = nullptr;
    CanvasUpdateRegistry::s_LayoutQueueCleanup = nullptr;
    CanvasUpdateRegistry::s_GraphicQueueCleanup = nullptr;
    // Made here and not on first use like the predicates: PerformUpdate passes it to Sort without
    // a null check.
    CanvasUpdateRegistry::s_SortLayoutFunction = brannoc::NewDelegate(comparison, sort);
}
}
}

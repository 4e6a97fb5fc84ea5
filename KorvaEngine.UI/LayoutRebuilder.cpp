/*
 * Turns a change to one rectangle into a layout pass over the tree that the change can affect.
 * Marking climbs from the rectangle through parents with an enabled layout group, boxes a small
 * value that holds the topmost one and queues it with the canvas update registry. When Rebuild is
 * called for the Layout stage, it walks that tree four times: calculate and place horizontally,
 * then calculate and place vertically. The walks share cached delegates and take component lists
 * from a pool. RegisterLayoutRebuilder must run first, because the delegates are looked up by name
 * on the class it defines.
 */
#include "KorvaEngine.UI/LayoutRebuilder.h"

#include <string>

#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/ILayoutController.h"
#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/ILayoutGroup.h"
#include "KorvaEngine.UI/ILayoutSelfController.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* LayoutRebuilder::s_Class = nullptr;
// Null means not built yet. Rebuild tests only the first of the four actions before it creates
// them all, so these four must be set and cleared together. The strip predicate has its own test.
BrannocDelegate* LayoutRebuilder::s_CalculateHorizontal = nullptr;
BrannocDelegate* LayoutRebuilder::s_ControlHorizontal = nullptr;
BrannocDelegate* LayoutRebuilder::s_CalculateVertical = nullptr;
BrannocDelegate* LayoutRebuilder::s_ControlVertical = nullptr;
BrannocDelegate* LayoutRebuilder::s_StripPredicate = nullptr;

namespace
{
// A component list of the pool, released however the scope is left.
struct LayoutPooledList
{
    // The list is taken on construction and given back by the destructor. Do not copy this struct:
    // each copy would release the same list again.
    ScriptList* list = ComponentListPool::Get();
    ~LayoutPooledList() { ComponentListPool::Release(list); }
};

BrannocObject* LayoutTypeObject(BrannocClass* klass)
{
    return brannoc_type_get_object(brannoc_class_get_type(klass));
}

// The enabled components of rect that implement the interface, in component order.
void LayoutGather(RectTransform* rect, BrannocClass* interface, ScriptList* components)
{
    rect->GetComponents(LayoutTypeObject(interface), components);
    // Stripping here means that a disabled group or element counts as absent for validity checks
    // as well as for the layout walks.
    LayoutRebuilder::StripDisabledBehavioursFromList(components);
}

void LayoutInvoke(BrannocDelegate* action, BrannocObject* component)
{
    // An object argument is passed as the reference itself, which is how the thunks read args[0].
    void* args[] = {component};
    brannoc::InvokeDelegate(action, args);
}

LayoutRebuilder& LayoutSelf(BrannocObject* self)
{
    // Yields a reference into the box rather than a copy, so self must be a boxed LayoutRebuilder
    // that outlives the use.
    return brannoc::Unbox<LayoutRebuilder>(self);
}

// The four pass thunks back static methods, so the instance argument is unused and the component
// arrives in args[0]. It must implement the interface being called, which the Perform methods
// ensure by gathering on that same interface.
BrannocObject* LayoutCalculateHorizontalThunk(BrannocObject*, void** args)
{
    ILayoutElement::CalculateLayoutInputHorizontal(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* LayoutCalculateVerticalThunk(BrannocObject*, void** args)
{
    ILayoutElement::CalculateLayoutInputVertical(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* LayoutControlHorizontalThunk(BrannocObject*, void** args)
{
    // Calls through the base controller interface, so groups and self controllers are both reached
    // by the same method.
    brannoc::CallMethod(ILayoutController::s_SetLayoutHorizontal, static_cast<BrannocObject*>(args[0]), nullptr);
    return nullptr;
}

BrannocObject* LayoutControlVerticalThunk(BrannocObject*, void** args)
{
    brannoc::CallMethod(ILayoutController::s_SetLayoutVertical, static_cast<BrannocObject*>(args[0]), nullptr);
    return nullptr;
}

// True means the component is to be dropped from the list.
bool LayoutIsDisabledBehaviour(BrannocObject* component)
{
    // Only a Behaviour can be switched off, so other components are kept. This test also guards
    // the cast below.
    if (!IsInstanceOf<Behaviour>(component))
        return false;
    Behaviour* behaviour = static_cast<Behaviour*>(component);
    // The second test also drops a behaviour that is enabled itself but is not active at the
    // moment.
    return !behaviour->enabled() || !behaviour->isActiveAndEnabled();
}

BrannocObject* LayoutStripThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(LayoutIsDisabledBehaviour(static_cast<BrannocObject*>(args[0])));
}

BrannocObject* LayoutRebuildThunk(BrannocObject* self, void** args)
{
    // Unlike an object argument, the enum value arrives as a pointer to its 32-bit storage and has
    // to be dereferenced.
    LayoutSelf(self).Rebuild(CanvasUpdate(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

BrannocObject* LayoutTransformThunk(BrannocObject* self, void**)
{
    return LayoutSelf(self).transform().Get();
}

BrannocObject* LayoutIsDestroyedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(LayoutSelf(self).IsDestroyed());
}

BrannocObject* LayoutEqualsThunk(BrannocObject* self, void** args)
{
    BrannocObject* other = static_cast<BrannocObject*>(args[0]);
    // The argument may be any object, so its class is checked before unboxing. Reading another
    // type's box as a LayoutRebuilder would misread its memory. Null and foreign types compare
    // unequal.
    if (other == nullptr || brannoc_object_get_class(other) != LayoutRebuilder::s_Class)
        return brannoc::BoxBool(false);
    return brannoc::BoxBool(LayoutSelf(self).Equals(LayoutSelf(other)));
}

BrannocObject* LayoutGetHashCodeThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(LayoutSelf(self).GetHashCode());
}

BrannocObject* LayoutToStringThunk(BrannocObject* self, void**)
{
    return LayoutSelf(self).ToString();
}

BrannocObject* LayoutMarkThunk(BrannocObject*, void** args)
{
    LayoutRebuilder::MarkLayoutForRebuild(static_cast<RectTransform*>(args[0]));
    return nullptr;
}

BrannocObject* LayoutReapplyThunk(BrannocObject*, void** args)
{
    LayoutRebuilder::ReapplyDrivenProperties(static_cast<RectTransform*>(args[0]));
    return nullptr;
}

BrannocObject* LayoutStripListThunk(BrannocObject*, void** args)
{
    LayoutRebuilder::StripDisabledBehavioursFromList(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

BrannocObject* LayoutValidGroupThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(LayoutRebuilder::ValidLayoutGroup(static_cast<RectTransform*>(args[0])));
}

BrannocObject* LayoutValidControllerThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(LayoutRebuilder::ValidController(static_cast<RectTransform*>(args[0])));
}

BrannocObject* LayoutMarkRootThunk(BrannocObject*, void** args)
{
    LayoutRebuilder::MarkLayoutRootForRebuild(static_cast<RectTransform*>(args[0]));
    return nullptr;
}

BrannocObject* LayoutCalculationThunk(BrannocObject*, void** args)
{
    // The action is whatever delegate the caller passes, so these walks are not limited to the
    // four cached passes.
    LayoutRebuilder::PerformLayoutCalculation(static_cast<RectTransform*>(args[0]),
                                              static_cast<BrannocDelegate*>(args[1]));
    return nullptr;
}

BrannocObject* LayoutControlThunk(BrannocObject*, void** args)
{
    LayoutRebuilder::PerformLayoutControl(static_cast<RectTransform*>(args[0]), static_cast<BrannocDelegate*>(args[1]));
    return nullptr;
}

// Builds a delegate that takes a Component from a static one-parameter method of the class. The
// name must match an entry in the passes table of RegisterLayoutRebuilder exactly.
BrannocDelegate* LayoutAction(const char* name)
{
    return brannoc::NewDelegate(Events::KorvaActionClass({Component::s_Class}),
                                UIMethodOf(LayoutRebuilder::s_Class, name, 1));
}
}

// Boxes the value because the registry is handed an object. The hash is read from the controller
// once, here, and stored beside it; a null controller gives 0.
BrannocObject* LayoutRebuilder::New(RectTransform* controller)
{
    LayoutRebuilder rebuilder{};
    rebuilder.m_ToRebuild = controller;
    rebuilder.m_CachedHasFromTrasnform = controller != nullptr ? controller->GetHashCode() : 0;
    return brannoc::Box(s_Class, rebuilder);
}

void LayoutRebuilder::Rebuild(CanvasUpdate executing)
{
    // Calls for other update stages return without work.
    if (executing != CanvasUpdate::Layout)
        return;
    // One test is enough for all four, since they are created together here and reset together on
    // registration.
    if (s_CalculateHorizontal == nullptr)
    {
        s_CalculateHorizontal = LayoutAction("<Rebuild>CalculateHorizontal");
        s_ControlHorizontal = LayoutAction("<Rebuild>ControlHorizontal");
        s_CalculateVertical = LayoutAction("<Rebuild>CalculateVertical");
        s_ControlVertical = LayoutAction("<Rebuild>ControlVertical");
    }
    // The order matters. Widths are placed before heights are calculated, so an element whose
    // height follows from its width, such as wrapped text, sees the new width in the third pass.
    // Running both calculations first would give it the width of the previous layout.
    PerformLayoutCalculation(m_ToRebuild, s_CalculateHorizontal);
    PerformLayoutControl(m_ToRebuild, s_ControlHorizontal);
    PerformLayoutCalculation(m_ToRebuild, s_CalculateVertical);
    PerformLayoutControl(m_ToRebuild, s_ControlVertical);
}

bool LayoutRebuilder::Equals(const LayoutRebuilder& other) const
{
    // Only the transform decides equality, so two separate boxes for the same controller are
    // equal. The cached hash is not compared.
    return Ref<RectTransform>(m_ToRebuild) == Ref<RectTransform>(other.m_ToRebuild);
}

BrannocString* LayoutRebuilder::ToString() const
{
    const std::string text = "(Layout Rebuilder for) " + UIObjectText(m_ToRebuild);
    return brannoc::NewString(text.c_str());
}

void LayoutRebuilder::StripDisabledBehavioursFromList(ScriptList* components)
{
    // Created on first use and then kept. The method lookup needs the class to be registered
    // already.
    if (s_StripPredicate == nullptr)
        s_StripPredicate = brannoc::NewDelegate(brannoc::PredicateClass(Component::s_Class),
                                                UIMethodOf(s_Class, "<StripDisabledBehavioursFromList>Disabled", 1));
    // List<T>.RemoveAll: the survivors keep their order.
    int32_t kept = 0;
    // Compacts in place: kept is both the next write position and the number of survivors. It
    // never passes i, so no unread entry is overwritten. With A, a disabled B and C, A goes to
    // index 0 and C to index 1, leaving kept at 2.
    for (int32_t i = 0; i < components->Count(); ++i)
    {
        BrannocObject* component = components->Get(i);
        if (!brannoc::InvokePredicate(s_StripPredicate, component))
            components->Set(kept++, component);
    }
    // The leftover tail is removed from the end, so no surviving entry has to shift. In the
    // example above the count drops from 3 to 2. If nothing was stripped, the loop does not run.
    while (components->Count() > kept)
        components->RemoveAt(components->Count() - 1);
}

// Tells whether the rectangle has at least one enabled layout group. A null parent gives false,
// which ends the climb in MarkLayoutForRebuild at the top of the hierarchy.
bool LayoutRebuilder::ValidLayoutGroup(RectTransform* parent)
{
    if (!Ref<RectTransform>(parent))
        return false;
    LayoutPooledList components;
    LayoutGather(parent, ILayoutGroup::s_Class, components.list);
    return components.list->Count() > 0;
}

// Broader than ValidLayoutGroup: ILayoutGroup and ILayoutSelfController both derive from
// ILayoutController, so a rectangle that only sizes itself passes here too.
bool LayoutRebuilder::ValidController(RectTransform* layoutRoot)
{
    if (!Ref<RectTransform>(layoutRoot))
        return false;
    LayoutPooledList components;
    LayoutGather(layoutRoot, ILayoutController::s_Class, components.list);
    return components.list->Count() > 0;
}

// Finds the topmost rectangle of an unbroken chain of layout groups above rect and queues a
// rebuild from there, because a change in a child can alter the size of each group above it.
void LayoutRebuilder::MarkLayoutForRebuild(RectTransform* rect)
{
    if (!Ref<RectTransform>(rect))
        return;
    RectTransform* root = rect;
    for (;;)
    {
        Ref<RectTransform> parent = As<RectTransform>(root->parent());
        // The first parent without an enabled group stops the climb, even if another group sits
        // higher up. Say A has a group, its child B has none, B's child C has one, and D lies
        // under C: marking D moves root to C, then B fails the test, so A is not rebuilt.
        if (!ValidLayoutGroup(parent.Get()))
            break;
        root = parent.Get();
    }
    // If root did not move, no parent lays rect out, so a rebuild is worthwhile only if rect has
    // an enabled controller of its own. A root that did move has already passed the group test and
    // needs no second check.
    if (root == rect && !ValidController(rect))
        return;
    MarkLayoutRootForRebuild(root);
}

// Queues exactly the rectangle given, without looking for a higher root, so the caller must have
// chosen it.
void LayoutRebuilder::MarkLayoutRootForRebuild(RectTransform* controller)
{
    if (!Ref<RectTransform>(controller))
        return;
    // Each call makes a new box. Requests for the same transform can be recognised as equal only
    // through the Equals and GetHashCode overrides registered below.
    CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(New(controller));
}

// Handles the RectTransform event subscribed at the end of RegisterLayoutRebuilder. It only queues
// a rebuild, so nothing is placed during the event itself.
void LayoutRebuilder::ReapplyDrivenProperties(RectTransform* driven)
{
    MarkLayoutForRebuild(driven);
}

// Walks the tree bottom-up and invokes the action on the enabled layout elements of each
// rectangle.
void LayoutRebuilder::PerformLayoutCalculation(RectTransform* rect, BrannocDelegate* action)
{
    if (!Ref<RectTransform>(rect))
        return;
    // Every level of the recursion holds its own pooled list until it returns. A shared list would
    // be refilled by the children before this level has used its entries.
    LayoutPooledList components;
    LayoutGather(rect, ILayoutElement::s_Class, components.list);
    // A rectangle without an enabled layout element ends the walk, so elements deeper below it are
    // not calculated either.
    if (components.list->Count() == 0)
        return;
    // Children first: a parent's size opinion may depend on theirs.
    for (int32_t i = 0; i < rect->childCount(); ++i)
        PerformLayoutCalculation(As<RectTransform>(rect->GetChild(i)).Get(), action);
    for (int32_t i = 0; i < components.list->Count(); ++i)
        LayoutInvoke(action, components.list->Get(i));
}

// Walks the tree top-down, the reverse of the calculation. A nested group divides the space its
// parent gave it, so the parent must act first: if the outer group sets a child to 100 wide, the
// child's own group then works within that 100.
void LayoutRebuilder::PerformLayoutControl(RectTransform* rect, BrannocDelegate* action)
{
    if (!Ref<RectTransform>(rect))
        return;
    LayoutPooledList components;
    LayoutGather(rect, ILayoutController::s_Class, components.list);
    // The walk stops at a rectangle without an enabled controller, so controllers further below it
    // are not reached from this root.
    if (components.list->Count() == 0)
        return;
    // Self controllers size the rectangle before a group places the children in it.
    for (int32_t i = 0; i < components.list->Count(); ++i)
    {
        BrannocObject* component = components.list->Get(i);
        if (brannoc_class_is_subclass_of(brannoc_object_get_class(component), ILayoutSelfController::s_Class, 1))
            LayoutInvoke(action, component);
    }
    // Uses the same test negated, so each gathered component is invoked in exactly one of the two
    // loops, and component order holds within each.
    for (int32_t i = 0; i < components.list->Count(); ++i)
    {
        BrannocObject* component = components.list->Get(i);
        if (!brannoc_class_is_subclass_of(brannoc_object_get_class(component), ILayoutSelfController::s_Class, 1))
            LayoutInvoke(action, component);
    }
    // Children come last, once this rectangle's own controllers have set their sizes and
    // positions.
    for (int32_t i = 0; i < rect->childCount(); ++i)
        PerformLayoutControl(As<RectTransform>(rect->GetChild(i)).Get(), action);
}

void RegisterLayoutRebuilder(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Declared as a value type with the size and alignment of the C++ struct, so a box holds the
    // struct's bytes and LayoutSelf can use them directly. ICanvasElement must be registered
    // before this, as its class and method handles are read here.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "LayoutRebuilder",
                                                       .interfaces = {ICanvasElement::s_Class},
                                                       .flags = brannoc::kClassValueType,
                                                       .size = sizeof(LayoutRebuilder),
                                                       .alignment = alignof(LayoutRebuilder)});
    LayoutRebuilder::s_Class = klass;
    // Field offsets come from the C++ members, so reordering the struct keeps them right, but a
    // new member needs its own entry here.
    UIField(klass, "m_ToRebuild", RectTransform::s_Class, brannoc::FieldOffset(&LayoutRebuilder::m_ToRebuild));
    UIField(klass, "m_CachedHasFromTrasnform", core.Int32,
            brannoc::FieldOffset(&LayoutRebuilder::m_CachedHasFromTrasnform));
    BrannocClass* action = Events::KorvaActionClass({Component::s_Class});
    BrannocClass* predicate = brannoc::PredicateClass(Component::s_Class);
    // The static fields are bound to the addresses of the C++ variables, so the runtime and this
    // code see the same delegates.
    UIStaticField(klass, "s_CalculateHorizontal", action, &LayoutRebuilder::s_CalculateHorizontal);
    UIStaticField(klass, "s_ControlHorizontal", action, &LayoutRebuilder::s_ControlHorizontal);
    UIStaticField(klass, "s_CalculateVertical", action, &LayoutRebuilder::s_CalculateVertical);
    UIStaticField(klass, "s_ControlVertical", action, &LayoutRebuilder::s_ControlVertical);
    UIStaticField(klass, "s_StripPredicate", predicate, &LayoutRebuilder::s_StripPredicate);
    // Cleared so that, if registration runs again, no delegate made for an earlier class is kept.
    // Rebuild and the strip method create new ones on their next use.
    LayoutRebuilder::s_CalculateHorizontal = nullptr;
    LayoutRebuilder::s_ControlHorizontal = nullptr;
    LayoutRebuilder::s_CalculateVertical = nullptr;
    LayoutRebuilder::s_ControlVertical = nullptr;
    LayoutRebuilder::s_StripPredicate = nullptr;

    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* rectType = UITypeOf(RectTransform::s_Class);
    BrannocType* componentType = UITypeOf(Component::s_Class);
    BrannocType* actionType = UITypeOf(action);
    const uint32_t kStatic = brannoc::kMethodStatic;
    // The overrides entry ties each method to its interface slot, which is how a caller holding
    // only an ICanvasElement gets to the thunk.
    brannoc::AddMethod(klass, {.name = "Rebuild",
                               .thunk = &LayoutRebuildThunk,
                               .parameters = {UITypeOf(ICanvasElement::s_CanvasUpdateClass)},
                               .overrides = {ICanvasElement::s_Rebuild}});
    brannoc::AddMethod(klass, {.name = "get_transform",
                               .thunk = &LayoutTransformThunk,
                               .returnType = UITypeOf(Transform::s_Class),
                               .overrides = {ICanvasElement::s_get_transform}});
    brannoc::AddMethod(klass, {.name = "IsDestroyed",
                               .thunk = &LayoutIsDestroyedThunk,
                               .returnType = boolType,
                               .overrides = {ICanvasElement::s_IsDestroyed}});
    // Equals and GetHashCode have to be overridden as a pair: a hash-based collection finds equal
    // values only if they also hash alike.
    brannoc::AddMethod(klass, {.name = "Equals",
                               .thunk = &LayoutEqualsThunk,
                               .returnType = boolType,
                               .parameters = {UITypeOf(core.Object)},
                               .overrides = {UIMethodOf(core.Object, "Equals", 1)}});
    brannoc::AddMethod(klass, {.name = "GetHashCode",
                               .thunk = &LayoutGetHashCodeThunk,
                               .returnType = UITypeOf(core.Int32),
                               .overrides = {UIMethodOf(core.Object, "GetHashCode", 0)}});
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &LayoutToStringThunk,
                               .returnType = UITypeOf(core.String),
                               .overrides = {UIMethodOf(core.Object, "ToString", 0)}});
    brannoc::AddMethod(klass,
                       {.name = "MarkLayoutForRebuild", .thunk = &LayoutMarkThunk, .parameters = {rectType}, .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "ReapplyDrivenProperties",
                               .thunk = &LayoutReapplyThunk,
                               .parameters = {rectType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "StripDisabledBehavioursFromList",
                               .thunk = &LayoutStripListThunk,
                               .parameters = {UITypeOf(brannoc::GenericListClass(Component::s_Class))},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "ValidLayoutGroup",
                               .thunk = &LayoutValidGroupThunk,
                               .returnType = boolType,
                               .parameters = {rectType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "ValidController",
                               .thunk = &LayoutValidControllerThunk,
                               .returnType = boolType,
                               .parameters = {rectType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "MarkLayoutRootForRebuild",
                               .thunk = &LayoutMarkRootThunk,
                               .parameters = {rectType},
                               .flags = kStatic});
    // The action parameter uses the same delegate class that LayoutAction instantiates, so the
    // cached passes fit this signature.
    brannoc::AddMethod(klass, {.name = "PerformLayoutCalculation",
                               .thunk = &LayoutCalculationThunk,
                               .parameters = {rectType, actionType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "PerformLayoutControl",
                               .thunk = &LayoutControlThunk,
                               .parameters = {rectType, actionType},
                               .flags = kStatic});
    // Rebuild finds these methods by name and parameter count. If a name is changed here, it must
    // change there as well, and a mismatch would show only when the first layout rebuild looks it
    // up.
    const std::pair<const char*, brannoc::MethodThunk> passes[] = {
        {"<Rebuild>CalculateHorizontal", &LayoutCalculateHorizontalThunk},
        {"<Rebuild>ControlHorizontal", &LayoutControlHorizontalThunk},
        {"<Rebuild>CalculateVertical", &LayoutCalculateVerticalThunk},
        {"<Rebuild>ControlVertical", &LayoutControlVerticalThunk}};
    for (const auto& [name, thunk] : passes)
        brannoc::AddMethod(klass, {.name = name, .thunk = thunk, .parameters = {componentType}, .flags = kStatic});
    // Backs the predicate that StripDisabledBehavioursFromList looks up by this name. It returns
    // true for a component to remove, so inverting it would keep only the disabled ones.
    brannoc::AddMethod(klass, {.name = "<StripDisabledBehavioursFromList>Disabled",
                               .thunk = &LayoutStripThunk,
                               .returnType = boolType,
                               .parameters = {componentType},
                               .flags = kStatic});
    // The static constructor's subscription.
    RectTransform::add_reapplyDrivenProperties(brannoc::NewDelegate(
        RectTransform::s_ReapplyDrivenPropertiesClass, UIMethodOf(klass, "ReapplyDrivenProperties", 1)));
}
}
}

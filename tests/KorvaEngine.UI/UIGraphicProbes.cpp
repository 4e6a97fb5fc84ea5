/*
 * Builds the script classes the tests attach to game objects and turns what happens to them into
 * text. RegisterProbeAssembly defines the classes once and fills gClasses; each interface method
 * is bound to a native thunk. The thunks read the settings a test stored in the probe and, except
 * for the size, priority and hook ones, append a line to the shared list behind Events(). A test
 * makes a change, then calls TakeEvents to read and clear that list, so whatever setup has
 * recorded must be taken first or it shows up in the next comparison.
 */
#include "UIGraphicProbes.h"

#include <list>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/IGraphicEnabledDisabled.h"
#include "KorvaEngine.UI/ILayoutController.h"
#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/ILayoutGroup.h"
#include "KorvaEngine.UI/ILayoutSelfController.h"
#include "KorvaEngine.UI/IMaterialModifier.h"
#include "KorvaEngine.UI/IVertexModifier.h"
#include "KorvaEngine.UI/MaskableGraphic.h"
#include "KorvaEngine/Canvas.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;

namespace uigraphic
{
const char kProbeAssembly[] = "Assembly-UIGraphicProbe.dll";

namespace
{
// All pointers are null until RegisterProbeAssembly has run, so Classes() is of use only after the
// assembly is registered.
ProbeClasses gClasses;

// Holds a bare pointer because the object's memory belongs to the script heap, while a
// std::function owns memory of its own and needs its constructor and destructor run.
struct HookElement : BrannocObject
{
    std::function<void(int32_t)>* rebuild; // an entry of the list below, outside the collected heap
};
// Entries keep their addresses; they live until the process ends.
std::list<std::function<void(int32_t)>>& HookFunctions()
{
    // A std::list does not move its nodes when it grows, so the pointers stored in earlier hook
    // elements stay good; a vector could move its entries on push_back.
    static std::list<std::function<void(int32_t)>> functions;
    return functions;
}

// The cast needs an engine object. For a component the name is that of its game object, which is
// why events read "G:..." for a probe on the object "G". Hook elements have no such base and must
// not come here.
std::string ProbeName(BrannocObject* self)
{
    return static_cast<KE::Object*>(self)->name();
}

// An unchecked cast, valid just for instances of the classes made by DefineProbe, which reserve
// room for the Probe fields.
Probe* ProbeOf(BrannocObject* self)
{
    return static_cast<Probe*>(self);
}

// Returns null so that the thunk of a method without a result can return this call directly.
BrannocObject* Record(BrannocObject* self, const std::string& what)
{
    Events().push_back(ProbeName(self) + ":" + what);
    return nullptr;
}

// The count is recorded before the append. With two modifiers on an empty list and appendVertex
// set on the first, the events read "ModifyVertices 0" and then "ModifyVertices 1".
BrannocObject* ModifyVerticesThunk(BrannocObject* self, void** args)
{
    KE::ScriptList* verts = static_cast<KE::ScriptList*>(args[0]);
    Record(self, "ModifyVertices " + std::to_string(verts->Count()));
    if (ProbeOf(self)->appendVertex)
        verts->AddValue(KE::UIVertex::simpleVert);
    return nullptr;
}

// Records the material it was handed and returns the probe's own, which may be null. The event
// therefore shows what the caller passed in, not what this probe gave back.
BrannocObject* GetModifiedMaterialThunk(BrannocObject* self, void** args)
{
    KE::Material* base = static_cast<KE::Material*>(args[0]);
    Record(self, "GetModifiedMaterial " + (base != nullptr ? base->name() : std::string("null")));
    return ProbeOf(self)->material;
}

BrannocObject* SiblingThunk(BrannocObject* self, void**)
{
    return Record(self, "OnSiblingGraphicEnabledDisabled");
}

BrannocObject* FilterThunk(BrannocObject* self, void**)
{
    Record(self, "IsRaycastLocationValid");
    return brannoc::BoxBool(ProbeOf(self)->valid);
}

// One thunk per entry of Probe::sizes: 0 to 2 are minimum, preferred and flexible width, 3 to 5
// the same for height.
template<int Index>
BrannocObject* SizeThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(ProbeOf(self)->sizes[Index]);
}

BrannocObject* PriorityThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(ProbeOf(self)->priority);
}

// Layout calls name the probe's class too ("Root.ProbeSelfController:SetH").
template<const char* What>
BrannocObject* RecordThunk(BrannocObject* self, void**)
{
    Events().push_back(ProbeName(self) + "." + brannoc_class_get_name(brannoc_object_get_class(self)) + ":" + What);
    return nullptr;
}

// Named arrays because a string literal cannot be a template argument; RecordThunk needs an object
// with static storage.
const char kCalcH[] = "CalcH";
const char kCalcV[] = "CalcV";
const char kSetH[] = "SetH";
const char kSetV[] = "SetV";

// The events have no "name:" prefix, since the callbacks are static script methods and have no
// object to name.
BrannocObject* DirtyThunk(const char* what)
{
    Events().push_back(what);
    return nullptr;
}

BrannocObject* OnDirtyLayoutThunk(BrannocObject*, void**)
{
    return DirtyThunk("layout");
}

BrannocObject* OnDirtyVerticesThunk(BrannocObject*, void**)
{
    return DirtyThunk("vertices");
}

BrannocObject* OnDirtyMaterialThunk(BrannocObject*, void**)
{
    return DirtyThunk("material");
}

// args[0] points at the stage's integer, so it is dereferenced, whereas object arguments, such as
// the list in ModifyVerticesThunk, are the pointer itself.
BrannocObject* HookRebuildThunk(BrannocObject* self, void** args)
{
    (*static_cast<HookElement*>(self)->rebuild)(*static_cast<int32_t*>(args[0]));
    return nullptr;
}

BrannocObject* HookNullThunk(BrannocObject*, void**)
{
    return nullptr;
}

// Reports the hook as alive; it is a plain script object with no engine object behind it that
// could be destroyed.
BrannocObject* HookFalseThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(false);
}

// The instance size must be that of Probe, not of its base, or the settings would lie beyond the
// allocated object.
BrannocClass* DefineProbe(BrannocImage* image, const char* name, std::vector<BrannocClass*> interfaces)
{
    return brannoc::DefineClass(image, {.nameSpace = "Game",
                                        .name = name,
                                        .parent = KE::DizeVevozidez::s_Class,
                                        .interfaces = std::move(interfaces),
                                        .size = sizeof(Probe)});
}

// Copies name, return type and parameters from the interface method, so the new method has the
// same signature, and names that method as the one it overrides. The thunk has to match that
// signature by hand: nothing here checks how it reads args.
void Implement(BrannocClass* klass, BrannocMethod* method, brannoc::MethodThunk thunk)
{
    std::vector<BrannocType*> parameters;
    for (int i = 0; i < brannoc_method_get_param_count(method); ++i)
        parameters.push_back(brannoc_method_get_param(method, i));
    brannoc::AddMethod(klass, {.name = brannoc_method_get_name(method),
                               .thunk = thunk,
                               .returnType = brannoc_method_get_return_type(method),
                               .parameters = parameters,
                               .overrides = {method}});
}

void ImplementElement(BrannocClass* klass)
{
    using E = KUI::ILayoutElement;
    Implement(klass, E::s_Slots[E::kCalculateLayoutInputHorizontal], &RecordThunk<kCalcH>);
    Implement(klass, E::s_Slots[E::kCalculateLayoutInputVertical], &RecordThunk<kCalcV>);
    // The table's order must follow both Probe::sizes and the slots counted from kMinWidth, since
    // entry i is bound to slot kMinWidth + i.
    const brannoc::MethodThunk sizes[] = {&SizeThunk<0>, &SizeThunk<1>, &SizeThunk<2>,
                                          &SizeThunk<3>, &SizeThunk<4>, &SizeThunk<5>};
    for (int i = 0; i < 6; ++i)
        Implement(klass, E::s_Slots[E::kMinWidth + i], sizes[i]);
    Implement(klass, E::s_Slots[E::kLayoutPriority], &PriorityThunk);
}

void ImplementController(BrannocClass* klass)
{
    Implement(klass, KUI::ILayoutController::s_SetLayoutHorizontal, &RecordThunk<kSetH>);
    Implement(klass, KUI::ILayoutController::s_SetLayoutVertical, &RecordThunk<kSetV>);
}
}

std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

// Joins the events with ", " and empties the list, so a second call right away gives "". Two
// events "layout" and "vertices" become "layout, vertices".
std::string TakeEvents()
{
    std::string text;
    for (const std::string& event : Events())
        text += (text.empty() ? "" : ", ") + event;
    Events().clear();
    return text;
}

const ProbeClasses& Classes()
{
    return gClasses;
}

// The function is stored first and its address taken from the list entry, not from the parameter,
// which is gone after the return. Locals it captures by reference must outlive the last rebuild of
// the element.
BrannocObject* NewHookElement(std::function<void(int32_t stage)> rebuild)
{
    HookElement* element = brannoc::New<HookElement>(gClasses.hook);
    HookFunctions().push_back(std::move(rebuild));
    element->rebuild = &HookFunctions().back();
    return element;
}

// Reads the s_Class and method pointers of the engine and UI classes as parents, interfaces and
// overrides, so those have to be set up before this runs.
void RegisterProbeAssembly(BrannocImage* image)
{
    gClasses.graphic = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "ProbeGraphic", .parent = KUI::Graphic::s_Class});
    gClasses.maskableGraphic = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                            .name = "ProbeMaskableGraphic",
                                                            .parent = KUI::MaskableGraphic::s_Class,
                                                            .size = sizeof(KUI::MaskableGraphic)});
    gClasses.vertexModifier = DefineProbe(image, "ProbeVertexModifier", {KUI::IVertexModifier::s_Class});
    Implement(gClasses.vertexModifier, KUI::IVertexModifier::s_ModifyVertices, &ModifyVerticesThunk);
    gClasses.materialModifier = DefineProbe(image, "ProbeMaterialModifier", {KUI::IMaterialModifier::s_Class});
    Implement(gClasses.materialModifier, KUI::IMaterialModifier::s_GetModifiedMaterial, &GetModifiedMaterialThunk);
    gClasses.sibling = DefineProbe(image, "ProbeSibling", {KUI::IGraphicEnabledDisabled::s_Class});
    Implement(gClasses.sibling, KUI::IGraphicEnabledDisabled::s_OnSiblingGraphicEnabledDisabled, &SiblingThunk);
    gClasses.filter = DefineProbe(image, "ProbeFilter", {KE::ICanvasRaycastFilter::s_Class});
    Implement(gClasses.filter, KE::ICanvasRaycastFilter::s_IsRaycastLocationValid, &FilterThunk);
    gClasses.element = DefineProbe(image, "ProbeLayoutElement", {KUI::ILayoutElement::s_Class});
    ImplementElement(gClasses.element);
    gClasses.group = DefineProbe(image, "ProbeLayoutGroup", {KUI::ILayoutGroup::s_Class});
    ImplementController(gClasses.group);
    gClasses.selfController = DefineProbe(image, "ProbeSelfController", {KUI::ILayoutSelfController::s_Class});
    ImplementController(gClasses.selfController);
    // Both an element and a group, so one component takes part in the calculating passes and in
    // the controlling ones.
    gClasses.elementGroup =
        DefineProbe(image, "ProbeElementGroup", {KUI::ILayoutElement::s_Class, KUI::ILayoutGroup::s_Class});
    ImplementElement(gClasses.elementGroup);
    ImplementController(gClasses.elementGroup);

    gClasses.hook = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                 .name = "ProbeHookElement",
                                                 .interfaces = {KUI::ICanvasElement::s_Class},
                                                 .size = sizeof(HookElement)});
    Implement(gClasses.hook, KUI::ICanvasElement::s_Rebuild, &HookRebuildThunk);
    Implement(gClasses.hook, KUI::ICanvasElement::s_get_transform, &HookNullThunk);
    Implement(gClasses.hook, KUI::ICanvasElement::s_IsDestroyed, &HookFalseThunk);

    // The dirty callbacks are static methods on a class of their own; the tests wrap them in
    // delegates and hand them to a graphic.
    BrannocClass* callbacks = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "ProbeCallbacks"});
    gClasses.onDirtyLayout = brannoc::AddMethod(
        callbacks, {.name = "OnDirtyLayout", .thunk = &OnDirtyLayoutThunk, .flags = brannoc::kMethodStatic});
    gClasses.onDirtyVertices = brannoc::AddMethod(
        callbacks, {.name = "OnDirtyVertices", .thunk = &OnDirtyVerticesThunk, .flags = brannoc::kMethodStatic});
    gClasses.onDirtyMaterial = brannoc::AddMethod(
        callbacks, {.name = "OnDirtyMaterial", .thunk = &OnDirtyMaterialThunk, .flags = brannoc::kMethodStatic});
}
}

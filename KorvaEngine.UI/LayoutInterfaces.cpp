// The layout contracts: ILayoutElement, ILayoutController, ILayoutGroup, ILayoutSelfController, ILayoutIgnorer.
#include "KorvaEngine.UI/ILayoutController.h"
#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/ILayoutGroup.h"
#include "KorvaEngine.UI/ILayoutIgnorer.h"
#include "KorvaEngine.UI/ILayoutSelfController.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
// These handles stay null until RegisterLayoutInterfaces fills them, so it must run before
// anything calls through a slot or uses one of these classes in a component lookup.
BrannocClass* ILayoutElement::s_Class = nullptr;
BrannocMethod* ILayoutElement::s_Slots[ILayoutElement::kSlotCount] = {};
BrannocClass* ILayoutController::s_Class = nullptr;
BrannocMethod* ILayoutController::s_SetLayoutHorizontal = nullptr;
BrannocMethod* ILayoutController::s_SetLayoutVertical = nullptr;
BrannocClass* ILayoutGroup::s_Class = nullptr;
BrannocClass* ILayoutSelfController::s_Class = nullptr;
BrannocClass* ILayoutIgnorer::s_Class = nullptr;
BrannocMethod* ILayoutIgnorer::s_get_ignoreLayout = nullptr;

void ILayoutElement::CalculateLayoutInputHorizontal(BrannocObject* element)
{
    brannoc::CallMethod(s_Slots[kCalculateLayoutInputHorizontal], element, nullptr);
}

void ILayoutElement::CalculateLayoutInputVertical(BrannocObject* element)
{
    brannoc::CallMethod(s_Slots[kCalculateLayoutInputVertical], element, nullptr);
}

// The result is unboxed as a float, so size must be one of the slots declared with a Single return
// below. The priority slot returns an Int32 and is read by layoutPriority instead. A null result
// counts as 0.
float ILayoutElement::Size(BrannocObject* element, Slot size)
{
    BrannocObject* result = brannoc::CallMethod(s_Slots[size], element, nullptr);
    return result != nullptr ? brannoc::Unbox<float>(result) : 0.0f;
}

int32_t ILayoutElement::layoutPriority(BrannocObject* element)
{
    BrannocObject* result = brannoc::CallMethod(s_Slots[kLayoutPriority], element, nullptr);
    return result != nullptr ? brannoc::Unbox<int32_t>(result) : 0;
}

bool ILayoutIgnorer::ignoreLayout(BrannocObject* ignorer)
{
    // The boxed Boolean is read as one byte, with nonzero meaning true. A null result means the
    // object still takes part in layout.
    BrannocObject* result = brannoc::CallMethod(s_get_ignoreLayout, ignorer, nullptr);
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

void RegisterLayoutInterfaces(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    auto define = [image](const char* name, std::vector<BrannocClass*> interfaces) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                            .name = name,
                                            .interfaces = std::move(interfaces),
                                            .flags = brannoc::kClassInterface});
    };
    ILayoutElement::s_Class = define("ILayoutElement", {});
    // Indexed by slot, so the order must follow the Slot enum. A name out of place would store a
    // method under the wrong slot, and calls would reach the wrong getter.
    static const char* const kElementNames[ILayoutElement::kSlotCount] = {
        "CalculateLayoutInputHorizontal", "CalculateLayoutInputVertical", "get_minWidth", "get_preferredWidth",
        "get_flexibleWidth", "get_minHeight", "get_preferredHeight", "get_flexibleHeight", "get_layoutPriority"};
    for (int slot = 0; slot < ILayoutElement::kSlotCount; ++slot)
    {
        // The priority is tested first because it also lies above kMinWidth and would otherwise be
        // declared as Single. For example, slot 0 falls through to nullptr, slot 2 (get_minWidth)
        // gets Single and slot 8 (get_layoutPriority) gets Int32.
        BrannocClass* result = slot == ILayoutElement::kLayoutPriority ? core.Int32
                               : slot >= ILayoutElement::kMinWidth      ? core.Single
                                                                        : nullptr;
        ILayoutElement::s_Slots[slot] =
            brannoc::AddMethod(ILayoutElement::s_Class, {.name = kElementNames[slot], .returnType = UITypeOf(result)});
    }
    ILayoutController::s_Class = define("ILayoutController", {});
    ILayoutController::s_SetLayoutHorizontal =
        brannoc::AddMethod(ILayoutController::s_Class, {.name = "SetLayoutHorizontal"});
    ILayoutController::s_SetLayoutVertical =
        brannoc::AddMethod(ILayoutController::s_Class, {.name = "SetLayoutVertical"});
    // ILayoutController must be defined by now, because its class pointer is read here as the
    // parent. The two derived interfaces add no methods: both kinds are driven through
    // SetLayoutHorizontal and SetLayoutVertical, and the separate classes only let the rebuilder
    // tell them apart.
    ILayoutGroup::s_Class = define("ILayoutGroup", {ILayoutController::s_Class});
    ILayoutSelfController::s_Class = define("ILayoutSelfController", {ILayoutController::s_Class});
    ILayoutIgnorer::s_Class = define("ILayoutIgnorer", {});
    ILayoutIgnorer::s_get_ignoreLayout = brannoc::AddMethod(
        ILayoutIgnorer::s_Class, {.name = "get_ignoreLayout", .returnType = UITypeOf(core.Boolean)});
}
}
}

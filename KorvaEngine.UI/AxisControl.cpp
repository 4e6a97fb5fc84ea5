/*
 * Holds the rules by which a one-axis control reacts to drags and navigation moves, and the
 * helpers that describe such a control to the script runtime. The rule functions keep no state:
 * they work from the control, the event and a direction number. AxisSelectable asks
 * HidesNeighbours before each neighbour search and MoveSign on each move, and a hidden neighbour
 * is what lets MoveSign claim the move for the value. On the registration side, DefineControlClass
 * makes the class, which the Add functions then fill with methods.
 */
#include "KorvaEngine.UI/AxisControl.h"

#include <string>
#include <utility>

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/Navigation.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Canvas.h"

namespace KorvaEngine
{
namespace UI
{
namespace AxisControl
{
bool MayDrag(Selectable* control, EventSystems::PointerEventData* eventData)
{
    return control->IsActive() && control->IsInteractable() &&
           eventData->button == int32_t(EventSystems::PointerEventData::InputButton::Left);
}

// With RightToLeft (1) the axis is 0 and reverse is -1, so a Left move with no neighbour on the
// left returns 1 and OnMove raises the value by one step. An Up move on the same control returns 0
// and goes to OnMoveBase.
int32_t MoveSign(Selectable* control, EventSystems::AxisEventData* eventData, int32_t direction)
{
    using EventSystems::MoveDirection;
    if (!control->IsActive() || !control->IsInteractable())
        return 0;
    const int32_t axis = AxisOf(direction);
    const int32_t reverse = IsReverse(direction) ? -1 : 1;
    switch (eventData->moveDir())
    {
    // The axis is tested first, so a neighbour search runs only for moves along the control's own
    // axis.
    case MoveDirection::Left: return axis == 0 && control->FindSelectableOnLeft() == nullptr ? -reverse : 0;
    case MoveDirection::Right: return axis == 0 && control->FindSelectableOnRight() == nullptr ? reverse : 0;
    case MoveDirection::Up: return axis == 1 && control->FindSelectableOnUp() == nullptr ? reverse : 0;
    case MoveDirection::Down: return axis == 1 && control->FindSelectableOnDown() == nullptr ? -reverse : 0;
    default: return 0;
    }
}

// In other navigation modes the search still runs, and a selectable it finds takes the move away
// from the value.
bool HidesNeighbours(Selectable* control, int32_t searchAxis, int32_t direction)
{
    return control->navigation().mode() == Navigation::Mode::Automatic && AxisOf(direction) == searchAxis;
}

void FlipLayout(RectTransform* rect, int32_t oldDirection, int32_t newDirection)
{
    // LeftToRight to TopToBottom swaps the axes and then mirrors on axis 1; RightToLeft to
    // TopToBottom only swaps, as both are reversed. The swap comes first because the mirror works
    // on the new axis.
    if (AxisOf(oldDirection) != AxisOf(newDirection))
        RectTransformUtility::FlipLayoutAxes(rect, true, true);
    if (IsReverse(oldDirection) != IsReverse(newDirection))
        RectTransformUtility::FlipLayoutOnAxis(rect, AxisOf(newDirection), true, true);
}

BrannocClass* DefineControlClass(BrannocImage* image, const char* name, size_t size,
                                 std::initializer_list<EventSystems::EventHandlerKind> handlers)
{
    std::vector<BrannocClass*> interfaces;
    // The kind is the index into the interface table, so the handler interfaces must be registered
    // before a control class is defined.
    for (EventSystems::EventHandlerKind kind : handlers)
        interfaces.push_back(EventSystems::EventHandlerInterfaces::s_Classes[int(kind)]);
    interfaces.push_back(ICanvasElement::s_Class);
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = name,
                                                       .parent = Selectable::s_Class,
                                                       .interfaces = interfaces,
                                                       .size = size});
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    RequireComponent::AddTo(klass, RectTransform::s_Class);
    return klass;
}

namespace
{
std::vector<BrannocType*> ParametersOf(BrannocMethod* method)
{
    std::vector<BrannocType*> parameters;
    for (int i = 0; i < brannoc_method_get_param_count(method); ++i)
        parameters.push_back(brannoc_method_get_param(method, i));
    return parameters;
}
}

// The signature is read from the implemented method, which must already exist; the new method is
// kept in the slot for later calls.
void AddSlot(BrannocClass* klass, BrannocMethod** slot, const char* name, brannoc::MethodThunk thunk,
             BrannocMethod* implemented)
{
    *slot = brannoc::AddMethod(klass, {.name = name,
                                       .thunk = thunk,
                                       .returnType = brannoc_method_get_return_type(implemented),
                                       .parameters = ParametersOf(implemented),
                                       .flags = brannoc::kMethodVirtual,
                                       .overrides = {implemented}});
}

void AddOverride(BrannocClass* klass, BrannocMethod* base, brannoc::MethodThunk thunk)
{
    brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                               .thunk = thunk,
                               .returnType = brannoc_method_get_return_type(base),
                               .parameters = ParametersOf(base),
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {base}});
}

BrannocObject* NothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

void DefineDirectionEnums(BrannocImage* image, const char* className, BrannocClass** direction, BrannocClass** axis)
{
    auto define = [&](const char* name, std::initializer_list<std::pair<const char*, int64_t>> values)
    {
        // The slash puts the enumeration inside the control class, as in "Slider/Axis".
        const std::string full = std::string(className) + "/" + name;
        return UIEnum(image, full.c_str(), values);
    };
    *direction = define("Direction", {{"LeftToRight", 0}, {"RightToLeft", 1}, {"BottomToTop", 2}, {"TopToBottom", 3}});
    *axis = define("Axis", {{"Horizontal", 0}, {"Vertical", 1}});
}
}
}
}

/*
 * Gives scripts the layout rectangle of a transform: plain properties go to the engine through
 * internal calls, while corners, insets and sizes are worked out here from those properties.
 * Values cross the boundary by pointer, with Got and Put wrapping that into ordinary returns and
 * const references. A static delegate holds the handlers for reapplying driven properties, and the
 * same variable backs the script field. RegisterRectTransform needs Transform's class to exist
 * already and defines each type before the members that mention it.
 */
#include "KorvaEngine/RectTransform.h"

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/InternalCall.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
BrannocClass* RectTransform::s_Class = nullptr;
BrannocClass* RectTransform::s_ReapplyDrivenPropertiesClass = nullptr;
// Null means that no handler is registered; SendReapplyDrivenProperties tests for that.
BrannocDelegate* RectTransform::s_ReapplyDrivenProperties = nullptr;
BrannocClass* DrivenRectTransformTracker::s_Class = nullptr;

// Defines one INTERNAL_ member with a slot of its own. NAME forms both the C++ name and the
// signature string, so the two cannot drift apart; SIGNATURE_TYPE is the script name of TYPE and
// must be kept in step by hand.
#define KORVA_RECT_VALUE_CALL(NAME, TYPE, SIGNATURE_TYPE) \
    void RectTransform::INTERNAL_##NAME(TYPE* value) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        CallInternal<void (*)(RectTransform*, TYPE*)>( \
            slot, "KorvaEngine.RectTransform::INTERNAL_" #NAME "(KorvaEngine." SIGNATURE_TYPE "&)", this, value); \
    }

// Getters fill the pointed-to value and setters read from it. The rect has a getter only: it
// changes through the anchors, size delta and pivot.
KORVA_RECT_VALUE_CALL(get_rect, Rect, "Rect")
KORVA_RECT_VALUE_CALL(get_anchorMin, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(set_anchorMin, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(get_anchorMax, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(set_anchorMax, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(get_anchoredPosition, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(set_anchoredPosition, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(get_sizeDelta, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(set_sizeDelta, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(get_pivot, Vector2, "Vector2")
KORVA_RECT_VALUE_CALL(set_pivot, Vector2, "Vector2")
#undef KORVA_RECT_VALUE_CALL

namespace
{
// Turns a getter that writes through a pointer into one that returns its value; T is deduced from
// the member pointer.
template<class T>
T Got(RectTransform* self, void (RectTransform::*getter)(T*))
{
    T value;
    (self->*getter)(&value);
    return value;
}

template<class T>
void Put(RectTransform* self, void (RectTransform::*setter)(T*), const T& value)
{
    // The internal setters take a non-const pointer, so they get a local copy and the caller's
    // const value cannot be altered.
    T copy = value;
    (self->*setter)(&copy);
}

// Whether the array can take the four corners; logs the error of the caller otherwise.
bool HasFourCorners(BrannocArray* array, const char* error)
{
    // Null is tested first so that the length is never asked of a null array. Arrays longer than
    // four are accepted, and their further elements stay untouched.
    if (array == nullptr || brannoc_array_length(array) < 4)
    {
        Debug::LogError(brannoc::NewString(error));
        return false;
    }
    return true;
}

// Returns a reference into the array's own storage, so assigning to it writes the element. The
// array must hold Vector3 values, and HasFourCorners must have accepted it before indexes 0 to 3
// are used.
Vector3& Corner(BrannocArray* array, size_t index)
{
    return *reinterpret_cast<Vector3*>(ScriptArrayElementAddress(array, sizeof(Vector3), index));
}
}

void RectTransform::add_reapplyDrivenProperties(BrannocDelegate* value)
{
    // The combined delegate comes back as the result, so it has to be stored for the new handler
    // to take effect.
    s_ReapplyDrivenProperties = brannoc::CombineDelegates(s_ReapplyDrivenProperties, value);
}

void RectTransform::remove_reapplyDrivenProperties(BrannocDelegate* value)
{
    s_ReapplyDrivenProperties = brannoc::RemoveDelegate(s_ReapplyDrivenProperties, value);
}

void RectTransform::SendReapplyDrivenProperties(RectTransform* driven)
{
    if (s_ReapplyDrivenProperties == nullptr)
        return;
    // The argument array holds the object pointer itself, matching the one RectTransform parameter
    // of the delegate type.
    void* args[] = {driven};
    brannoc::InvokeDelegate(s_ReapplyDrivenProperties, args);
}

Rect RectTransform::rect() { return Got(this, &RectTransform::INTERNAL_get_rect); }
Vector2 RectTransform::anchorMin() { return Got(this, &RectTransform::INTERNAL_get_anchorMin); }
void RectTransform::set_anchorMin(const Vector2& value) { Put(this, &RectTransform::INTERNAL_set_anchorMin, value); }
Vector2 RectTransform::anchorMax() { return Got(this, &RectTransform::INTERNAL_get_anchorMax); }
void RectTransform::set_anchorMax(const Vector2& value) { Put(this, &RectTransform::INTERNAL_set_anchorMax, value); }
Vector2 RectTransform::anchoredPosition() { return Got(this, &RectTransform::INTERNAL_get_anchoredPosition); }
void RectTransform::set_anchoredPosition(const Vector2& value)
{
    Put(this, &RectTransform::INTERNAL_set_anchoredPosition, value);
}
Vector2 RectTransform::sizeDelta() { return Got(this, &RectTransform::INTERNAL_get_sizeDelta); }
void RectTransform::set_sizeDelta(const Vector2& value) { Put(this, &RectTransform::INTERNAL_set_sizeDelta, value); }
Vector2 RectTransform::pivot() { return Got(this, &RectTransform::INTERNAL_get_pivot); }
void RectTransform::set_pivot(const Vector2& value) { Put(this, &RectTransform::INTERNAL_set_pivot, value); }

void RectTransform::GetLocalCorners(BrannocArray* fourCornersArray)
{
    if (!HasFourCorners(fourCornersArray,
                        "Calling GetLocalCorners with an array that is null or has less than 4 elements."))
        return;
    const Rect r = rect();
    const float x0 = r.x();
    const float y0 = r.y();
    const float x1 = x0 + r.width();
    const float y1 = y0 + r.height();
    // The order runs round the rectangle from the minimum corner, going up the y axis first. A
    // rect at (-50, -20) sized 100 by 40 gives (-50, -20), (-50, 20), (50, 20), (50, -20).
    Corner(fourCornersArray, 0) = Vector3(x0, y0, 0.0f);
    Corner(fourCornersArray, 1) = Vector3(x0, y1, 0.0f);
    Corner(fourCornersArray, 2) = Vector3(x1, y1, 0.0f);
    Corner(fourCornersArray, 3) = Vector3(x1, y0, 0.0f);
}

void RectTransform::GetWorldCorners(BrannocArray* fourCornersArray)
{
    // Checked here as well as in GetLocalCorners, so that the logged error names the method the
    // script called and the loop below never runs on a refused array.
    if (!HasFourCorners(fourCornersArray,
                        "Calling GetWorldCorners with an array that is null or has less than 4 elements."))
        return;
    // The array doubles as scratch space: it first receives the local corners, then each one is
    // replaced by its world position.
    GetLocalCorners(fourCornersArray);
    for (size_t i = 0; i < 4; ++i)
        Corner(fourCornersArray, i) = TransformPoint(Corner(fourCornersArray, i));
}

// Pins the rectangle to one parent edge, changing only the axis that edge lies across. With Right,
// inset 10, size 100 and pivot 0.5, both x anchors become 1, the x size delta 100 and the x
// position -10 - 100 * 0.5 = -60; with Left the anchors are 0 and the position is 60.
void RectTransform::SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size)
{
    const int axis = (edge == Edge::Top || edge == Edge::Bottom) ? 1 : 0;
    const bool far = edge == Edge::Top || edge == Edge::Right;
    const float anchorValue = far ? 1.0f : 0.0f;

    // Both anchors get the same value on this axis, so the parent's size adds nothing and the size
    // delta below is the full size. Each vector is read, changed in one component and written back
    // to keep the other axis.
    Vector2 anchor = anchorMin();
    anchor.set_Item(axis, anchorValue);
    set_anchorMin(anchor);
    anchor = anchorMax();
    anchor.set_Item(axis, anchorValue);
    set_anchorMax(anchor);

    Vector2 size2 = sizeDelta();
    size2.set_Item(axis, size);
    set_sizeDelta(size2);

    Vector2 position = anchoredPosition();
    const float pivotValue = pivot()[axis];
    // The anchored position places the pivot, so the part of the size between the pivot and the
    // chosen edge is added to the inset. Top and Right measure back from the far edge, hence the
    // negative sign.
    position.set_Item(axis, far ? -inset - size * (1.0f - pivotValue) : inset + size * pivotValue);
    set_anchoredPosition(position);
}

void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size)
{
    const int i = static_cast<int>(axis);
    Vector2 size2 = sizeDelta();
    // The size is the parent's size times the anchor span, plus the size delta, so the delta is
    // what remains. For a parent 800 wide, anchors 0.25 and 0.75 and a wanted size of 500, it is
    // 500 - 800 * 0.5 = 100.
    size2.set_Item(i, size - GetParentSize()[i] * (anchorMax()[i] - anchorMin()[i]));
    set_sizeDelta(size2);
}

Vector2 RectTransform::GetParentSize()
{
    Ref<RectTransform> parentRect = As<RectTransform>(parent());
    // False for a missing parent, one that is not a RectTransform, and one whose engine object is
    // gone. With a zero parent size, SetSizeWithCurrentAnchors stores the wanted size as the delta
    // unchanged.
    if (!parentRect)
        return Vector2::zero();
    return parentRect->rect().size();
}

namespace
{
// The thunks adapt the runtime's argument array to the static methods: the object parameter is
// ignored, args[0] follows the registered parameter list, and null stands for no result.
BrannocObject* SendReapplyDrivenPropertiesThunk(BrannocObject*, void** args)
{
    RectTransform::SendReapplyDrivenProperties(static_cast<RectTransform*>(args[0]));
    return nullptr;
}

BrannocObject* AddReapplyDrivenPropertiesThunk(BrannocObject*, void** args)
{
    RectTransform::add_reapplyDrivenProperties(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* RemoveReapplyDrivenPropertiesThunk(BrannocObject*, void** args)
{
    RectTransform::remove_reapplyDrivenProperties(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

}

void RegisterRectTransform(BrannocImage* image)
{
    // Comes first because the delegate's parameter type is taken from this class, and the field
    // and event methods then need the delegate's type.
    RectTransform::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "RectTransform", .parent = Transform::s_Class});
    BrannocType* rectType = brannoc_class_get_type(RectTransform::s_Class);
    // Nested types are named after their declaring class.
    RectTransform::s_ReapplyDrivenPropertiesClass = brannoc::DefineDelegateClass(
        image, "KorvaEngine", "RectTransform/ReapplyDrivenProperties", nullptr, {rectType});
    BrannocType* delegateType = brannoc_class_get_type(RectTransform::s_ReapplyDrivenPropertiesClass);
    // The script field uses the C++ variable as its storage, so both sides see the same handlers.
    brannoc::AddField(RectTransform::s_Class, {.name = "reapplyDrivenProperties",
                                               .type = delegateType,
                                               .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                                               .staticAddress = &RectTransform::s_ReapplyDrivenProperties});
    brannoc::AddMethod(RectTransform::s_Class, {.name = "add_reapplyDrivenProperties",
                                                .thunk = &AddReapplyDrivenPropertiesThunk,
                                                .parameters = {delegateType},
                                                .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(RectTransform::s_Class, {.name = "remove_reapplyDrivenProperties",
                                                .thunk = &RemoveReapplyDrivenPropertiesThunk,
                                                .parameters = {delegateType},
                                                .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(RectTransform::s_Class, {.name = "SendReapplyDrivenProperties",
                                                .thunk = &SendReapplyDrivenPropertiesThunk,
                                                .parameters = {rectType},
                                                .flags = brannoc::kMethodStatic});
    DefineEnum(image, "RectTransform/Edge");
    DefineEnum(image, "RectTransform/Axis");
    DefineEnum(image, "DrivenTransformProperties");
    // The struct has no instance fields, but sizeof an empty C++ struct is still at least 1, so
    // the value type gets a nonzero size.
    DrivenRectTransformTracker::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                     .name = "DrivenRectTransformTracker",
                                     .flags = brannoc::kClassValueType,
                                     .size = sizeof(DrivenRectTransformTracker)});
}
}

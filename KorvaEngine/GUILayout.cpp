/*
 * Places GUI controls automatically: it asks GUILayoutUtility for a rectangle, then passes that
 * rectangle to the matching GUI call. The text versions of Label and Button first wrap their
 * string in the shared temporary content and pick a style from the current skin. Begin and End
 * calls open and close layout groups and must be paired, because controls in between are placed by
 * the group that is current at that moment. Areas additionally open a GUI group at the area's
 * rectangle. RegisterGUILayout exposes the same functions to scripts through static thunks.
 */
#include "KorvaEngine/GUILayout.h"

#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUILayoutUtility.h"
#include "KorvaEngine/GUISkin.h"
#include "KorvaEngine/GUIStyle.h"

namespace KorvaEngine
{
namespace
{
// EndArea returns early when the current event has this type.
const int32_t kGUILayoutUsedEvent = 12;
// BeginArea writes the area's size and position into its group only for this event type.
const int32_t kGUILayoutLayoutEvent = 8;
// This and the label value below are positions in the skin's m_Styles, so they must follow the
// order in which the skin stores its styles.
const int kGUILayoutButtonStyle = 1;
const int kGUILayoutLabelStyle = 3;

// Looks up a style of the current skin by position. The index isn't checked here, so callers must
// pass one that exists. A missing skin raises the script-level null reference exception, and that
// raise has to leave the function, since the last line dereferences skin.
GUIStyle* GUILayoutSkinStyle(int index)
{
    GUISkin* skin = GUI::skin();
    if (skin == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return skin->m_Styles[index];
}

// Wraps a single option in a one-element array, because GetRect takes its options in that form.
BrannocArray* GUILayoutOneOption(GUILayoutOption* option)
{
    // The elements are object pointers, hence the element size of sizeof(void*) and index 0 for
    // the single entry.
    BrannocArray* options = brannoc_array_new(brannoc_domain_get(), GUILayoutOption::s_Class, 1);
    *reinterpret_cast<GUILayoutOption**>(brannoc_array_addr_with_size(options, sizeof(void*), 0)) = option;
    return options;
}

// Reads the type of the event being handled. With no current event it raises instead of returning
// a default, so BeginArea and EndArea can't be used outside event handling.
int32_t GUILayoutEventType()
{
    Event* current = Event::current();
    if (current == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return current->type();
}
}

// An option is a kind tag plus a boxed value. Height and MaxWidth work the same way and differ
// only in the tag.
GUILayoutOption* GUILayout::Width(float width)
{
    return GUILayoutOption::New(GUILayoutOption::fixedWidth, brannoc::BoxSingle(width));
}

GUILayoutOption* GUILayout::Height(float height)
{
    return GUILayoutOption::New(GUILayoutOption::fixedHeight, brannoc::BoxSingle(height));
}

GUILayoutOption* GUILayout::MaxWidth(float maxWidth)
{
    return GUILayoutOption::New(GUILayoutOption::maxWidth, brannoc::BoxSingle(maxWidth));
}

// The text travels in the object shared by GUIContent::Temp, so it has to be used before another
// Temp call replaces it.
void GUILayout::Label(BrannocString* text, BrannocArray* options)
{
    DoLabel(GUIContent::Temp(text), GUILayoutSkinStyle(kGUILayoutLabelStyle), options);
}

// The same content and style go to GetRect and to the draw call, so the space requested is for the
// control that is drawn. Passing different ones would let the two drift apart.
void GUILayout::DoLabel(GUIContent* content, GUIStyle* style, BrannocArray* options)
{
    const Rect position = GUILayoutUtility::GetRect(content, style, options);
    GUI::Label(position, content, style);
}

bool GUILayout::Button(BrannocString* text, BrannocArray* options)
{
    return DoButton(GUIContent::Temp(text), GUILayoutSkinStyle(kGUILayoutButtonStyle), options);
}

// Follows the same two steps as DoLabel, and the result of GUI::Button is returned unchanged.
bool GUILayout::DoButton(GUIContent* content, GUIStyle* style, BrannocArray* options)
{
    const Rect position = GUILayoutUtility::GetRect(content, style, options);
    return GUI::Button(position, content, style);
}

// Adds a gap along the direction of the current group. Space(10) in a vertical group requests 0 by
// 10 with a Height(10) option; in a horizontal group it requests 10 by 0 with Width(10). The
// returned rectangle is dropped, since nothing is drawn in the gap.
void GUILayout::Space(float pixels)
{
    GUIUtility::CheckOnGUI();
    if (GUILayoutUtility::current()->topLevel->isVertical)
        GUILayoutUtility::GetRect(0, pixels, GUILayoutUtility::spaceStyle(), GUILayoutOneOption(Height(pixels)));
    else
        GUILayoutUtility::GetRect(pixels, 0, GUILayoutUtility::spaceStyle(), GUILayoutOneOption(Width(pixels)));
}

// Passes the shared none objects, which the full overload recognises by pointer and then draws no
// box.
void GUILayout::BeginHorizontal(BrannocArray* options)
{
    BeginHorizontal(GUIContent::none(), GUIStyle::none(), options);
}

void GUILayout::BeginHorizontal(GUIContent* content, GUIStyle* style, BrannocArray* options)
{
    GUILayoutGroup* group = GUILayoutUtility::BeginLayoutGroup(style, options, GUILayoutGroup::s_Class);
    // Set right after the group is opened, because Space reads this flag to choose its axis and
    // later calls see this group as the current one.
    group->isVertical = false;
    // A box is drawn if either the style or the content is something other than the shared none
    // object. The test compares pointers, so a fresh empty GUIContent counts as content and does
    // draw a box.
    if (style != GUIStyle::none() || content != GUIContent::none())
        GUI::Box(group->rect, content, style);
}

// Closes the current group whichever way it runs; nothing here checks that it was opened by
// BeginHorizontal.
void GUILayout::EndHorizontal()
{
    GUILayoutUtility::EndLayoutGroup();
}

void GUILayout::BeginVertical(BrannocArray* options)
{
    BeginVertical(GUIContent::none(), GUIStyle::none(), options);
}

// Keeps the empty content but takes a style, so a style other than none draws an empty box behind
// the group.
void GUILayout::BeginVertical(GUIStyle* style, BrannocArray* options)
{
    BeginVertical(GUIContent::none(), style, options);
}

void GUILayout::BeginVertical(GUIContent* content, GUIStyle* style, BrannocArray* options)
{
    GUILayoutGroup* group = GUILayoutUtility::BeginLayoutGroup(style, options, GUILayoutGroup::s_Class);
    group->isVertical = true;
    // Only the style decides here, unlike in BeginHorizontal: content passed together with
    // GUIStyle::none() draws no box.
    if (style != GUIStyle::none())
        GUI::Box(group->rect, content, style);
}

void GUILayout::EndVertical()
{
    GUILayoutUtility::EndLayoutGroup();
}

void GUILayout::BeginArea(const Rect& screenRect)
{
    BeginArea(screenRect, GUIContent::none(), GUIStyle::none());
}

// Opens a layout area at a fixed screen rectangle. The group's size and position are written
// during the layout event, and other event types use the rectangle the group already has. EndArea
// is its counterpart.
void GUILayout::BeginArea(const Rect& screenRect, GUIContent* content, GUIStyle* style)
{
    GUIUtility::CheckOnGUI();
    GUILayoutGroup* group = GUILayoutUtility::BeginLayoutArea(style, GUILayoutGroup::s_Class);
    if (GUILayoutEventType() == kGUILayoutLayoutEvent)
    {
        group->resetCoords = true;
        // Equal minimum and maximum pin the area to the requested size, so its contents can't
        // stretch or shrink it.
        group->minWidth = group->maxWidth = screenRect.m_Width;
        group->minHeight = group->maxHeight = screenRect.m_Height;
        // Moves the left and top edges to screenRect while keeping the old right and bottom edges.
        // With a previous rect of x 0, y 0, width 300, height 200 and a screenRect starting at 50,
        // 20, the result is x 50, y 20, width 250, height 180. The old rect has to be saved first
        // because the assignment overwrites it.
        const Rect previous = group->rect;
        group->rect = Rect(screenRect.m_XMin, screenRect.m_YMin, previous.m_XMin + previous.m_Width - screenRect.m_XMin,
                           previous.m_YMin + previous.m_Height - screenRect.m_YMin);
    }
    // Runs for each event type, not just layout, and is matched by GUI::EndGroup in EndArea.
    GUI::BeginGroup(group->rect, content, style);
}

// Undoes BeginArea in reverse order of its two openings: the layout group was opened first and the
// GUI group second, yet both must be closed by the same call.
void GUILayout::EndArea()
{
    GUIUtility::CheckOnGUI();
    // For a used event neither the layout group nor the GUI group is closed here.
    if (GUILayoutEventType() == kGUILayoutUsedEvent)
        return;
    GUILayoutUtility::EndLayoutGroup();
    GUI::EndGroup();
}
}

namespace KorvaEngine
{
namespace
{
// Reads argument i as the options array with an unchecked cast, so i must equal the position of
// optionsType in that method's parameter list: 0 for BeginHorizontal(options), 1 for Label, 2 for
// DoLabel.
BrannocArray* GUILayoutArgOptions(void** args, int i)
{
    return static_cast<BrannocArray*>(args[i]);
}
}

// Reads the s_Class of Rect, GUIStyle, GUIContent and GUILayoutOption, so those classes must be
// registered before this runs.
void RegisterGUILayout(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* rectType = brannoc_class_get_type(Rect::s_Class);
    BrannocType* styleType = brannoc_class_get_type(GUIStyle::s_Class);
    BrannocType* contentType = brannoc_class_get_type(GUIContent::s_Class);
    BrannocType* optionType = brannoc_class_get_type(GUILayoutOption::s_Class);
    // Options are declared as a one-dimensional array of GUILayoutOption, the same element class
    // that GUILayoutOneOption allocates.
    BrannocType* optionsType = brannoc_class_get_type(brannoc_array_class_get(GUILayoutOption::s_Class, 1));
    const uint32_t kStatic = brannoc::kMethodStatic;
    BrannocClass* layout = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUILayout", .flags = brannoc::kClassSealed});

    // Value types such as float and Rect arrive as a pointer to the value and are dereferenced,
    // while strings and other objects arrive as the object pointer itself. The thunks below follow
    // the same convention.
    brannoc::AddMethod(layout, {.name = "Width",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    return GUILayout::Width(*static_cast<float*>(args[0]));
                                },
                                .returnType = optionType,
                                .parameters = {floatType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "Height",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    return GUILayout::Height(*static_cast<float*>(args[0]));
                                },
                                .returnType = optionType,
                                .parameters = {floatType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "MaxWidth",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    return GUILayout::MaxWidth(*static_cast<float*>(args[0]));
                                },
                                .returnType = optionType,
                                .parameters = {floatType},
                                .flags = kStatic});
    // Methods without a result still return nullptr, because the thunk type requires an object
    // pointer, and they leave returnType out.
    brannoc::AddMethod(layout, {.name = "Label",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::Label(static_cast<BrannocString*>(args[0]), GUILayoutArgOptions(args, 1));
                                    return nullptr;
                                },
                                .parameters = {stringType, optionsType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "DoLabel",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::DoLabel(static_cast<GUIContent*>(args[0]), static_cast<GUIStyle*>(args[1]),
                                                       GUILayoutArgOptions(args, 2));
                                    return nullptr;
                                },
                                .parameters = {contentType, styleType, optionsType},
                                .flags = kStatic});
    // The thunk can only return an object, so the bool is boxed while the declared return type
    // stays boolean.
    brannoc::AddMethod(layout, {.name = "Button",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    return brannoc::BoxBool(GUILayout::Button(static_cast<BrannocString*>(args[0]),
                                                                              GUILayoutArgOptions(args, 1)));
                                },
                                .returnType = boolType,
                                .parameters = {stringType, optionsType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "DoButton",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    return brannoc::BoxBool(GUILayout::DoButton(static_cast<GUIContent*>(args[0]),
                                                                                static_cast<GUIStyle*>(args[1]),
                                                                                GUILayoutArgOptions(args, 2)));
                                },
                                .returnType = boolType,
                                .parameters = {contentType, styleType, optionsType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "Space",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::Space(*static_cast<float*>(args[0]));
                                    return nullptr;
                                },
                                .parameters = {floatType},
                                .flags = kStatic});
    // Overloads are registered under one name and told apart by their parameter lists, so each
    // list must match the casts in its own thunk.
    brannoc::AddMethod(layout, {.name = "BeginHorizontal",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::BeginHorizontal(GUILayoutArgOptions(args, 0));
                                    return nullptr;
                                },
                                .parameters = {optionsType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "BeginHorizontal",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::BeginHorizontal(static_cast<GUIContent*>(args[0]),
                                                               static_cast<GUIStyle*>(args[1]),
                                                               GUILayoutArgOptions(args, 2));
                                    return nullptr;
                                },
                                .parameters = {contentType, styleType, optionsType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "EndHorizontal",
                                .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                    GUILayout::EndHorizontal();
                                    return nullptr;
                                },
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "BeginVertical",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::BeginVertical(GUILayoutArgOptions(args, 0));
                                    return nullptr;
                                },
                                .parameters = {optionsType},
                                .flags = kStatic});
    // With the style in position 0, the options move to index 1; the overload with content has
    // them at 2.
    brannoc::AddMethod(layout, {.name = "BeginVertical",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::BeginVertical(static_cast<GUIStyle*>(args[0]), GUILayoutArgOptions(args, 1));
                                    return nullptr;
                                },
                                .parameters = {styleType, optionsType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "BeginVertical",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::BeginVertical(static_cast<GUIContent*>(args[0]),
                                                             static_cast<GUIStyle*>(args[1]), GUILayoutArgOptions(args, 2));
                                    return nullptr;
                                },
                                .parameters = {contentType, styleType, optionsType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "EndVertical",
                                .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                    GUILayout::EndVertical();
                                    return nullptr;
                                },
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "BeginArea",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::BeginArea(*static_cast<Rect*>(args[0]));
                                    return nullptr;
                                },
                                .parameters = {rectType},
                                .flags = kStatic});
    // This overload takes no options, since an area's size comes from its rectangle.
    brannoc::AddMethod(layout, {.name = "BeginArea",
                                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                    GUILayout::BeginArea(*static_cast<Rect*>(args[0]), static_cast<GUIContent*>(args[1]),
                                                         static_cast<GUIStyle*>(args[2]));
                                    return nullptr;
                                },
                                .parameters = {rectType, contentType, styleType},
                                .flags = kStatic});
    brannoc::AddMethod(layout, {.name = "EndArea",
                                .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                    GUILayout::EndArea();
                                    return nullptr;
                                },
                                .flags = kStatic});
}
}

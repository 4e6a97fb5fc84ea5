/*
 * Runs the GUI's automatic layout across events: in the layout event the control calls build a
 * tree of groups and entries, Layout sizes and places it, and in later events the same calls walk
 * that tree and read the rectangles back. Trees are stored by ID, with separate stores for windows
 * and for everything else. One working cache refers to the selected tree, the stack of its open
 * groups and the areas that are laid out apart from it. Both passes have to make their calls in
 * the same order, because an entry is found by its position in the group. The last part registers
 * the class and its methods with the script runtime.
 */
#include "KorvaEngine/GUILayoutUtility.h"

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUILayout.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUISkin.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Screen.h"

namespace KorvaEngine
{

BrannocClass* GUILayoutUtility::LayoutCache::s_Class = nullptr;
// Stands in for a control's rectangle while the real one can't be known: DoGetRect returns it in
// the layout and used events.
Rect GUILayoutUtility::kDummyRect = Rect(0, 0, 1, 1);
// Both slots have two empty states: no slot allocated yet, and a slot that holds no object yet.
// The accessors test for both.
BrannocObject** GUILayoutUtility::s_SpaceStyle = nullptr;
BrannocObject** GUILayoutUtility::s_Current = nullptr;

namespace
{
GenericStack* LayoutNewStack()
{
    // Allocating and initialising are separate calls; the stack can be used after the second.
    BrannocObject* stack = brannoc_object_new(brannoc_domain_get(), GenericStack::s_Class);
    brannoc_runtime_object_init(stack);
    return static_cast<GenericStack*>(stack);
}

// Calls a method of the stack by name with no arguments, here Clear and Peek, and hands back what
// it returns.
BrannocObject* LayoutStackCall(GenericStack* stack, const char* name)
{
    BrannocMethod* method = brannoc_class_get_method_from_name(brannoc::StackClass(), name, 0);
    return brannoc::CallMethod(method, stack, nullptr);
}

const int32_t kLayoutEventType = 8;
const int32_t kUsedEventType = 12;

// Caches by ID, on the collected heap: they hold script objects.
typedef std::map<int32_t, GUILayoutUtility::LayoutCache*, std::less<int32_t>,
                 brannoc::GCAllocator<std::pair<const int32_t, GUILayoutUtility::LayoutCache*>>>
    LayoutCacheMap;

// Returns one of two maps, made on first use. As windows have their own, window 5 and instance 5
// don't share a cache.
LayoutCacheMap& LayoutCaches(bool isWindow)
{
    static BrannocObject** slots[2] = {nullptr, nullptr};
    // A reference into the static array, so that the assignment below is remembered for the next
    // call.
    BrannocObject**& slot = slots[isWindow ? 1 : 0];
    if (slot == nullptr)
    {
        slot = brannoc::AllocateStaticSlot();
        // This is raw memory, so the map is constructed in it by placement new. The slot holds the
        // map's address under an object pointer type, which the return statement casts back.
        void* memory = brannoc::AllocateCollected(sizeof(LayoutCacheMap), false);
        *slot = static_cast<BrannocObject*>(memory);
        new (memory) LayoutCacheMap();
    }
    return *reinterpret_cast<LayoutCacheMap*>(*slot);
}

// Turns a missing current event into a script exception, so callers can use the result without a
// test of their own.
Event* LayoutCurrentEvent()
{
    Event* current = Event::current();
    if (current == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return current;
}

// True for GUILayoutGroup itself and for classes derived from it. Null gives false, which lets
// callers pass an unresolved class straight in. This test guards the casts to GUILayoutGroup in
// the layout and group opening code.
bool LayoutIsGroupClass(BrannocClass* klass)
{
    return klass != nullptr && (klass == GUILayoutGroup::s_Class ||
                                brannoc_class_is_subclass_of(klass, GUILayoutGroup::s_Class, 0) != 0);
}

GUILayoutGroup* LayoutNewRoot()
{
    return GUILayoutGroup::New();
}

// Begin and BeginWindow: a new tree in the layout event, else the recorded one.
void LayoutBeginCache(GUILayoutUtility::LayoutCache* cache, GUIStyle* style, BrannocArray* options, int32_t windowID,
                      bool window)
{
    // Two caches are in play: `cache` is the stored one for the ID, `current` the working one that
    // the other methods read. SelectIDList has already made them share one stack, so the layout
    // branch needs no assignment of layoutGroups to `current`.
    GUILayoutUtility::LayoutCache* current = GUILayoutUtility::current();
    if (LayoutCurrentEvent()->type() == kLayoutEventType)
    {
        GUILayoutGroup* root = LayoutNewRoot();
        // Both caches get the same root: the working one to build on, the stored one so that later
        // events with this ID find the finished tree.
        cache->topLevel = current->topLevel = root;
        // Begin passes false here, so its style, options and ID arguments are not read.
        if (window)
        {
            root->set_style(style);
            root->windowID = windowID;
            if (options != nullptr)
                root->ApplyOptions(options);
        }
        // The stack is emptied in place, which drops groups left open by an earlier pass. The new
        // root goes in as the bottom element, which EndLayoutGroup needs in order to find a parent
        // for an outermost group.
        LayoutStackCall(cache->layoutGroups, "Clear");
        brannoc::StackPush(cache->layoutGroups, root);
        cache->windows = current->windows = GUILayoutGroup::New();
        return;
    }
    // In other events nothing is built: the working cache is pointed at the tree recorded by the
    // last layout event for this ID.
    current->topLevel = cache->topLevel;
    current->layoutGroups = cache->layoutGroups;
    current->windows = cache->windows;
}

// The low bound is tested first and the bounds needn't be in order. With low 100 and high 80, a
// value of 50 gives 100 and a value of 120 gives 80; std::clamp leaves such bounds undefined.
float LayoutClampRange(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

// Adds to the innermost open group, since topLevel follows the group stack and isn't fixed to the
// root.
void LayoutAddEntry(GUILayoutEntry* entry)
{
    GUILayoutUtility::current()->topLevel->Add(entry);
}
}

// Sets up the state that the rest relies on: topLevel is also the top of the stack, and the areas
// group exists even when no area is opened.
GUILayoutUtility::LayoutCache* GUILayoutUtility::LayoutCache::New()
{
    LayoutCache* cache = brannoc::New<LayoutCache>(s_Class);
    cache->topLevel = GUILayoutGroup::New();
    cache->layoutGroups = LayoutNewStack();
    brannoc::StackPush(cache->layoutGroups, cache->topLevel);
    cache->windows = GUILayoutGroup::New();
    return cache;
}

// The working cache, made on first use. It is one object for the whole class; selecting an ID
// changes what its fields refer to, not the object itself.
GUILayoutUtility::LayoutCache* GUILayoutUtility::current()
{
    if (s_Current == nullptr)
        s_Current = brannoc::AllocateStaticSlot();
    if (*s_Current == nullptr)
        *s_Current = LayoutCache::New();
    return static_cast<LayoutCache*>(*s_Current);
}

// Looks a cache up without creating it and without touching the working cache. Null means that
// this ID was never selected in this store.
GUILayoutUtility::LayoutCache* GUILayoutUtility::StoredCache(int32_t id, bool isWindow)
{
    LayoutCacheMap& caches = LayoutCaches(isWindow);
    const auto found = caches.find(id);
    return found != caches.end() ? found->second : nullptr;
}

GUILayoutUtility::LayoutCache* GUILayoutUtility::SelectIDList(int32_t instanceID, bool isWindow)
{
    LayoutCacheMap& caches = LayoutCaches(isWindow);
    // The index operator inserts a null pointer for a new ID; through the reference, the new cache
    // lands directly in the map.
    LayoutCache*& cache = caches[instanceID];
    if (cache == nullptr)
        cache = LayoutCache::New();
    LayoutCache* selected = cache;
    LayoutCache* in = current();
    // Only references are copied. Pushes and pops reach the stored cache too, because the stack is
    // shared, but a later change of the working topLevel doesn't: while nested groups are opened,
    // the stored cache keeps its root.
    in->topLevel = selected->topLevel;
    in->layoutGroups = selected->layoutGroups;
    in->windows = selected->windows;
    return selected;
}

void GUILayoutUtility::Begin(int32_t instanceID)
{
    LayoutBeginCache(SelectIDList(instanceID, false), nullptr, nullptr, -1, false);
}

void GUILayoutUtility::BeginWindow(int32_t windowID, GUIStyle* style, BrannocArray* options)
{
    LayoutBeginCache(SelectIDList(windowID, true), style, options, windowID, true);
}

void GUILayoutUtility::EndGroup(BrannocString*)
{
}

// Solves the tree that was built in this layout event. It takes the working topLevel for the root,
// so each opened group must have been closed by EndLayoutGroup first.
void GUILayoutUtility::Layout()
{
    LayoutCache* in = current();
    GUILayoutGroup* root = in->topLevel;
    if (root->windowID == -1)
    {
        // Widths are finished before heights start, since an entry such as a word-wrapped text
        // needs its final width to compute a height.
        root->CalcWidth();
        // The root takes its maximum width but no more than the screen: with a screen of 800, a
        // maximum of 300 gives 300 and one of 1000 gives 800. The height below follows the same
        // rule.
        root->SetHorizontal(0, std::min((float)Screen::width(), root->maxWidth));
        root->CalcHeight();
        root->SetVertical(0, std::min((float)Screen::height(), root->maxHeight));
    }
    else
        LayoutSingleGroup(root);
    // Areas are solved separately, after the main tree, and add nothing to its size.
    LayoutFreeGroup(in->windows);
}

// Differs from Layout in that the root gets the full screen size even if its own maximum is
// smaller, and in that the root's window ID isn't looked at.
void GUILayoutUtility::LayoutFromEditorWindow()
{
    LayoutCache* in = current();
    GUILayoutGroup* root = in->topLevel;
    root->CalcWidth();
    root->SetHorizontal(0, (float)Screen::width());
    root->CalcHeight();
    root->SetVertical(0, (float)Screen::height());
    LayoutFreeGroup(in->windows);
}

// Lays out each child of the areas group by itself. Children have to be groups; one that isn't
// raises a cast exception, by which time the children before it are already placed.
void GUILayoutUtility::LayoutFreeGroup(GUILayoutGroup* toplevel)
{
    const int32_t count = toplevel->Count();
    for (int32_t i = 0; i < count; ++i)
    {
        GUILayoutEntry* child = toplevel->Child(i);
        if (!LayoutIsGroupClass(child->klass))
            brannoc::RaiseNew("System", "InvalidCastException", "Specified cast is not valid.");
        LayoutSingleGroup(static_cast<GUILayoutGroup*>(child));
    }
    // Rewinds the group so that the first BeginLayoutArea of the next event fetches the first area
    // again.
    toplevel->ResetCursor();
}

// Sizes one group from its own limits or from a window's rectangle. In both branches the width is
// placed before the height is calculated.
void GUILayoutUtility::LayoutSingleGroup(GUILayoutGroup* group)
{
    if (!group->isWindow)
    {
        // CalcWidth overwrites the group's minimum and maximum, so the limits given from outside
        // are saved first. The calculated maximum is then held within them: limits of 0 to 500 and
        // a calculated 350 give 350, while limits of 200 to 200 give 200. The left edge already in
        // the rectangle is kept.
        const float savedMinWidth = group->minWidth, savedMaxWidth = group->maxWidth;
        group->CalcWidth();
        group->SetHorizontal(group->rect.m_XMin, LayoutClampRange(group->maxWidth, savedMinWidth, savedMaxWidth));
        // The same saving for the height, again before the call that overwrites the values.
        const float savedMinHeight = group->minHeight, savedMaxHeight = group->maxHeight;
        group->CalcHeight();
        group->SetVertical(group->rect.m_YMin, LayoutClampRange(group->maxHeight, savedMinHeight, savedMaxHeight));
        return;
    }
    group->CalcWidth();
    // For a window the roles are swapped: the window's present size is the wish and the calculated
    // minimum and maximum are the limits. A window 120 wide whose contents need 150 to 400 becomes
    // 150 wide.
    const Rect window = Internal_GetWindowRect(group->windowID);
    group->SetHorizontal(window.m_XMin, LayoutClampRange(window.m_Width, group->minWidth, group->maxWidth));
    group->CalcHeight();
    group->SetVertical(window.m_YMin, LayoutClampRange(window.m_Height, group->minHeight, group->maxHeight));
    // Hands the solved rectangle back to the window, which may have grown or shrunk to fit its
    // contents.
    Internal_MoveWindow(group->windowID, group->rect);
}

Rect GUILayoutUtility::Internal_GetWindowRect(int32_t windowID)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Rect (*)(int32_t)>(slot, "KorvaEngine.GUILayoutUtility::Internal_GetWindowRect(System.Int32)",
                                           windowID);
}

void GUILayoutUtility::Internal_MoveWindow(int32_t windowID, const Rect& r)
{
    static std::atomic<void*> slot{nullptr};
    // The signature takes the rectangle by reference, so its address is passed; the function
    // pointer type, the name and the arguments have to agree.
    CallInternal<void (*)(int32_t, const Rect*)>(
        slot, "KorvaEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow(System.Int32,KorvaEngine.Rect&)",
        windowID, &r);
}

// Makes a group of the class a script asked for, so that a derived class such as GUIScrollGroup
// brings its own sizing. A null class raises the same ArgumentException as an unrelated one.
GUILayoutGroup* GUILayoutUtility::CreateGUILayoutGroupInstanceOfType(BrannocClass* layoutType)
{
    if (!LayoutIsGroupClass(layoutType))
        brannoc::RaiseNew("System", "ArgumentException", "LayoutType needs to be of type GUILayoutGroup");
    BrannocObject* made = brannoc_object_new(brannoc_domain_get(), layoutType);
    brannoc_runtime_object_init(made);
    return static_cast<GUILayoutGroup*>(made);
}

namespace
{
// BeginLayoutGroup and BeginLayoutArea: made and added to `into` in the layout and used events, else fetched from
// it; then opened.
GUILayoutGroup* LayoutOpenGroup(GUILayoutGroup* into, GUIStyle* style, BrannocArray* options, BrannocClass* layoutType)
{
    GUILayoutUtility::LayoutCache* in = GUILayoutUtility::current();
    const int32_t type = LayoutCurrentEvent()->type();
    GUILayoutGroup* group = nullptr;
    // A used event also makes a new group. DoGetRect stops advancing the cursors in that event, so
    // fetching by position would no longer be in step with the calls.
    if (type == kLayoutEventType || type == kUsedEventType)
    {
        group = GUILayoutUtility::CreateGUILayoutGroupInstanceOfType(layoutType);
        group->set_style(style);
        if (options != nullptr)
            group->ApplyOptions(options);
        // Style and options are applied before the group joins its parent.
        into->Add(group);
    }
    else
    {
        // Takes the next recorded entry and moves the parent's cursor on. If the layout event
        // recorded a plain control at this position, the two passes made different calls, and the
        // exception names the event in which that showed.
        GUILayoutEntry* next = into->GetNext();
        if (!LayoutIsGroupClass(next->klass))
        {
            const std::string message = "GUILayout: Mismatched LayoutGroup." + Event::TypeName(type);
            brannoc::RaiseNew("System", "ArgumentException", message.c_str());
        }
        group = static_cast<GUILayoutGroup*>(next);
        // Starts the fetched group at its first child, as an earlier event may have left the
        // cursor further on.
        group->ResetCursor();
    }
    // The stack and topLevel change together; EndLayoutGroup relies on topLevel being the top of
    // the stack.
    brannoc::StackPush(in->layoutGroups, group);
    in->topLevel = group;
    return group;
}
}

// Opens a group as a child of the innermost open group, so it takes part in that group's sizing.
GUILayoutGroup* GUILayoutUtility::BeginLayoutGroup(GUIStyle* style, BrannocArray* options, BrannocClass* layoutType)
{
    return LayoutOpenGroup(current()->topLevel, style, options, layoutType);
}

// Closes the innermost group and returns to its parent. With root, A and B on the stack, B is
// popped and A becomes topLevel. It serves areas as well, because they are pushed on the same
// stack. Each call must match one opened group: the root has to stay on the stack for Peek to
// return.
void GUILayoutUtility::EndLayoutGroup()
{
    LayoutCache* in = current();
    brannoc::StackPop(in->layoutGroups);
    in->topLevel = static_cast<GUILayoutGroup*>(LayoutStackCall(in->layoutGroups, "Peek"));
}

// Opens a group under the areas group and not under the open group, so LayoutFreeGroup solves it
// and the surrounding controls don't make room for it. Areas take no options.
GUILayoutGroup* GUILayoutUtility::BeginLayoutArea(GUIStyle* style, BrannocClass* layoutType)
{
    return LayoutOpenGroup(current()->windows, style, nullptr, layoutType);
}

Rect GUILayoutUtility::GetRect(GUIContent* content, GUIStyle* style, BrannocArray* options)
{
    return DoGetRect(content, style, options);
}

Rect GUILayoutUtility::GetRect(float width, float height, GUIStyle* style, BrannocArray* options)
{
    // Each size is passed as both minimum and maximum, which makes a fixed size before style and
    // options are applied.
    return DoGetRect(width, width, height, height, style, options);
}

// Reserves space for some content in the layout event and returns the solved rectangle in later
// ones. The call order decides which rectangle comes back; content, style and options are not read
// outside the layout event.
Rect GUILayoutUtility::DoGetRect(GUIContent* content, GUIStyle* style, BrannocArray* options)
{
    GUIUtility::CheckOnGUI();
    const int32_t type = LayoutCurrentEvent()->type();
    if (type == kLayoutEventType)
    {
        if (style == nullptr)
            brannoc::RaiseNew("System", "NullReferenceException",
                              "Object reference not set to an instance of an object");
        // If the height depends on the width, no size can be given yet; GUIWordWrapSizer keeps the
        // content until the width has been solved.
        if (style->isHeightDependantOnWidth())
            LayoutAddEntry(GUIWordWrapSizer::New(style, content, options));
        else
        {
            // Otherwise the content's size is known now and is both minimum and maximum.
            const Vector2 size = style->CalcSize(content);
            LayoutAddEntry(GUILayoutEntry::New(size.x, size.x, size.y, size.y, style, options));
        }
        return kDummyRect;
    }
    if (type == kUsedEventType)
        return kDummyRect;
    // Each call moves the cursor on by one, so a control that is skipped or added since the layout
    // event shifts the rectangles of those after it.
    return current()->topLevel->GetNext()->rect;
}

// The same exchange for a size given as a range, with no content to measure. The arguments go
// minimum, maximum for the width, then for the height.
Rect GUILayoutUtility::DoGetRect(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle* style,
                                 BrannocArray* options)
{
    const int32_t type = LayoutCurrentEvent()->type();
    if (type == kLayoutEventType)
    {
        LayoutAddEntry(GUILayoutEntry::New(minWidth, maxWidth, minHeight, maxHeight, style, options));
        return kDummyRect;
    }
    if (type == kUsedEventType)
        return kDummyRect;
    return current()->topLevel->GetNext()->rect;
}

// The shared style for spaces, made on first use.
GUIStyle* GUILayoutUtility::spaceStyle()
{
    if (s_SpaceStyle == nullptr)
        s_SpaceStyle = brannoc::AllocateStaticSlot();
    if (*s_SpaceStyle == nullptr)
        *s_SpaceStyle = GUIStyle::New();
    GUIStyle* style = static_cast<GUIStyle*>(*s_SpaceStyle);
    // Set on each access and not just on creation, so a caller that turned stretching on doesn't
    // affect the next one.
    style->set_stretchWidth(false);
    return style;
}

// Reads the shared style without creating it and without resetting its stretch setting; null until
// spaceStyle has first been called.
GUIStyle* GUILayoutUtility::PeekSpaceStyle()
{
    return s_SpaceStyle != nullptr ? static_cast<GUIStyle*>(*s_SpaceStyle) : nullptr;
}
}

namespace KorvaEngine
{
namespace
{
// Resolves a script type object to its class. A null type stays null and is then rejected by
// CreateGUILayoutGroupInstanceOfType.
BrannocClass* LayoutTypeArg(void** args, int i)
{
    BrannocObject* type = static_cast<BrannocObject*>(args[i]);
    return type != nullptr ? brannoc_class_from_systemtypeinstance(type) : nullptr;
}

// For value arguments, where args[i] points at the value. Reference arguments are different: there
// args[i] is the object itself, and the thunks cast it directly.
template<class T>
T& LayoutArg(void** args, int i)
{
    return *static_cast<T*>(args[i]);
}
}

// Describes the class to the script runtime. It reads the classes of Rect, GUIStyle, GUIContent,
// GUILayoutGroup, GUILayoutOption and the stack, so these must be set before it runs. In each
// method below, the argument indexes and types in the thunk have to match the parameter list.
void RegisterGUILayoutUtility(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* typeType = brannoc_class_get_type(core.Type);
    BrannocType* rectType = brannoc_class_get_type(Rect::s_Class);
    BrannocType* styleType = brannoc_class_get_type(GUIStyle::s_Class);
    BrannocType* contentType = brannoc_class_get_type(GUIContent::s_Class);
    BrannocType* groupType = brannoc_class_get_type(GUILayoutGroup::s_Class);
    BrannocType* optionsType = brannoc_class_get_type(brannoc_array_class_get(GUILayoutOption::s_Class, 1));
    const uint32_t kStatic = brannoc::kMethodStatic;

    BrannocClass* utility = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUILayoutUtility", .flags = brannoc::kClassSealed});
    // The size is that of the C++ struct, and the field offsets below come from its members, so
    // scripts and C++ work on the same storage.
    GUILayoutUtility::LayoutCache::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                                          .name = "GUILayoutUtility/LayoutCache",
                                                                          .flags = brannoc::kClassSealed,
                                                                          .size = sizeof(GUILayoutUtility::LayoutCache)});
    BrannocClass* cache = GUILayoutUtility::LayoutCache::s_Class;
    brannoc::AddField(cache, {.name = "topLevel", .type = groupType, .attributes = BRANNOC_FIELD_PUBLIC,
                              .offset = brannoc::FieldOffset(&GUILayoutUtility::LayoutCache::topLevel)});
    brannoc::AddField(cache, {.name = "layoutGroups", .type = brannoc_class_get_type(GenericStack::s_Class),
                              .attributes = BRANNOC_FIELD_PUBLIC,
                              .offset = brannoc::FieldOffset(&GUILayoutUtility::LayoutCache::layoutGroups)});
    brannoc::AddField(cache, {.name = "windows", .type = groupType, .attributes = BRANNOC_FIELD_PUBLIC,
                              .offset = brannoc::FieldOffset(&GUILayoutUtility::LayoutCache::windows)});
    // Fills in an object that has already been allocated, with the same steps as LayoutCache::New;
    // a change to one has to be made in the other.
    brannoc::AddMethod(cache, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                   auto* made = static_cast<GUILayoutUtility::LayoutCache*>(self);
                                   made->topLevel = GUILayoutGroup::New();
                                   made->layoutGroups = LayoutNewStack();
                                   brannoc::StackPush(made->layoutGroups, made->topLevel);
                                   made->windows = GUILayoutGroup::New();
                                   return nullptr;
                               }});
    BrannocType* cacheType = brannoc_class_get_type(cache);
    // Scripts and C++ share this one variable through its address.
    brannoc::AddField(utility, {.name = "kDummyRect", .type = rectType,
                                .attributes = BRANNOC_FIELD_FAMILY | BRANNOC_FIELD_STATIC,
                                .staticAddress = &GUILayoutUtility::kDummyRect});

    brannoc::AddMethod(utility, {.name = "SelectIDList",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     // The boolean arrives as a byte, and any value but zero
                                     // counts as true.
                                     return GUILayoutUtility::SelectIDList(LayoutArg<int32_t>(args, 0),
                                                                           LayoutArg<uint8_t>(args, 1) != 0);
                                 },
                                 .returnType = cacheType,
                                 .parameters = {intType, boolType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "Begin",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUILayoutUtility::Begin(LayoutArg<int32_t>(args, 0));
                                     // Methods without a result return null and declare no return
                                     // type.
                                     return nullptr;
                                 },
                                 .parameters = {intType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "BeginWindow",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUILayoutUtility::BeginWindow(LayoutArg<int32_t>(args, 0),
                                                                   static_cast<GUIStyle*>(args[1]),
                                                                   static_cast<BrannocArray*>(args[2]));
                                     return nullptr;
                                 },
                                 .parameters = {intType, styleType, optionsType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "EndGroup",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUILayoutUtility::EndGroup(static_cast<BrannocString*>(args[0]));
                                     return nullptr;
                                 },
                                 .parameters = {stringType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "Layout",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     GUILayoutUtility::Layout();
                                     return nullptr;
                                 },
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "LayoutFromEditorWindow",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     GUILayoutUtility::LayoutFromEditorWindow();
                                     return nullptr;
                                 },
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "LayoutFreeGroup",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUILayoutUtility::LayoutFreeGroup(static_cast<GUILayoutGroup*>(args[0]));
                                     return nullptr;
                                 },
                                 .parameters = {groupType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "LayoutSingleGroup",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUILayoutUtility::LayoutSingleGroup(static_cast<GUILayoutGroup*>(args[0]));
                                     return nullptr;
                                 },
                                 .parameters = {groupType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "CreateGUILayoutGroupInstanceOfType",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     return GUILayoutUtility::CreateGUILayoutGroupInstanceOfType(LayoutTypeArg(args, 0));
                                 },
                                 .returnType = groupType,
                                 .parameters = {typeType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "BeginLayoutGroup",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     // The type is the third argument here but the second in
                                     // BeginLayoutArea, which has no options.
                                     return GUILayoutUtility::BeginLayoutGroup(static_cast<GUIStyle*>(args[0]),
                                                                               static_cast<BrannocArray*>(args[1]),
                                                                               LayoutTypeArg(args, 2));
                                 },
                                 .returnType = groupType,
                                 .parameters = {styleType, optionsType, typeType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "EndLayoutGroup",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     GUILayoutUtility::EndLayoutGroup();
                                     return nullptr;
                                 },
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "BeginLayoutArea",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     return GUILayoutUtility::BeginLayoutArea(static_cast<GUIStyle*>(args[0]),
                                                                              LayoutTypeArg(args, 1));
                                 },
                                 .returnType = groupType,
                                 .parameters = {styleType, typeType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "GetRect",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     // A thunk returns an object, so the rectangle, a value type,
                                     // is boxed.
                                     return brannoc::Box(Rect::s_Class,
                                                         GUILayoutUtility::GetRect(static_cast<GUIContent*>(args[0]),
                                                                                   static_cast<GUIStyle*>(args[1]),
                                                                                   static_cast<BrannocArray*>(args[2])));
                                 },
                                 .returnType = rectType,
                                 .parameters = {contentType, styleType, optionsType},
                                 .flags = kStatic});
    // Shares its name with the method above; the parameter list tells the two apart.
    brannoc::AddMethod(utility, {.name = "GetRect",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     return brannoc::Box(
                                         Rect::s_Class,
                                         GUILayoutUtility::GetRect(LayoutArg<float>(args, 0), LayoutArg<float>(args, 1),
                                                                   static_cast<GUIStyle*>(args[2]),
                                                                   static_cast<BrannocArray*>(args[3])));
                                 },
                                 .returnType = rectType,
                                 .parameters = {floatType, floatType, styleType, optionsType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "DoGetRect",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     return brannoc::Box(Rect::s_Class,
                                                         GUILayoutUtility::DoGetRect(static_cast<GUIContent*>(args[0]),
                                                                                     static_cast<GUIStyle*>(args[1]),
                                                                                     static_cast<BrannocArray*>(args[2])));
                                 },
                                 .returnType = rectType,
                                 .parameters = {contentType, styleType, optionsType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "DoGetRect",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     return brannoc::Box(
                                         Rect::s_Class,
                                         GUILayoutUtility::DoGetRect(LayoutArg<float>(args, 0), LayoutArg<float>(args, 1),
                                                                     LayoutArg<float>(args, 2), LayoutArg<float>(args, 3),
                                                                     static_cast<GUIStyle*>(args[4]),
                                                                     static_cast<BrannocArray*>(args[5])));
                                 },
                                 .returnType = rectType,
                                 .parameters = {floatType, floatType, floatType, floatType, styleType, optionsType},
                                 .flags = kStatic});
    // The getter of a property: each read by a script goes through spaceStyle and so resets the
    // stretch setting too.
    brannoc::AddMethod(utility, {.name = "get_spaceStyle",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     return GUILayoutUtility::spaceStyle();
                                 },
                                 .returnType = styleType,
                                 .flags = kStatic});
}
}

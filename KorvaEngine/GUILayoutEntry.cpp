/*
 * Computes the sizes and positions of GUI items placed by the automatic layout and registers their
 * classes with the script runtime. A layout runs as four passes in a fixed order: CalcWidth
 * gathers width limits from the children up, SetHorizontal hands x and width down, CalcHeight
 * gathers heights that may depend on the widths just given, and SetVertical hands y and height
 * down. The passes talk to each other through the size, stretch and rect fields of the entries,
 * where a maximum of 0 in a group means it is still to be computed. Once placed, a group gives its
 * entries out one by one through its cursor. RegisterGUILayoutEntries has to run before the New
 * functions, because it fills the class pointers they allocate from.
 */
#include "KorvaEngine/GUILayoutEntry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUILayoutUtility.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/KorvaString.h"
#include "Platform/ScriptRuntime/Unboxing.h"

namespace KorvaEngine
{
// The class pointers stay null until RegisterGUILayoutEntries fills them. Besides allocation they
// drive the dispatch in LayoutItemKindOf, so they must name the same classes that the script
// runtime stores in each object.
BrannocClass* GUILayoutOption::s_Class = nullptr;
BrannocClass* GUILayoutOption::s_TypeClass = nullptr;
BrannocClass* GUILayoutEntry::s_Class = nullptr;
BrannocClass* GUILayoutGroup::s_Class = nullptr;
BrannocClass* GUIScrollGroup::s_Class = nullptr;
BrannocClass* GUIWordWrapSizer::s_Class = nullptr;
// The runtime reads and writes this variable and indent in place: both are registered by address
// as static fields, so scripts and this code share one storage.
Rect GUILayoutEntry::kDummyRect = Rect(0, 0, 1, 1);
int32_t GUILayoutEntry::indent = 0;

namespace
{
// Selects which set of native methods serves an item. Script classes derived from one of these
// count as the nearest native kind above them.
enum class LayoutItemKind
{
    Entry,
    Group,
    ScrollGroup,
    WordWrap
};

// The null check on parent covers a class pointer that is not registered yet; without it the
// subclass query would be made with a null class.
bool LayoutItemIsA(BrannocClass* klass, BrannocClass* parent)
{
    return klass == parent || (parent != nullptr && brannoc_class_is_subclass_of(klass, parent, 0) != 0);
}

// Stands in for C++ virtual calls: the kind is read from the runtime class of the object, which
// must not be null. The scroll group is tested before the plain group because it derives from it;
// in the other order a scroll group would be treated as an ordinary group and its scroll passes
// would not run.
LayoutItemKind LayoutItemKindOf(const BrannocObject* item)
{
    BrannocClass* klass = item->klass;
    if (LayoutItemIsA(klass, GUIScrollGroup::s_Class))
        return LayoutItemKind::ScrollGroup;
    if (LayoutItemIsA(klass, GUILayoutGroup::s_Class))
        return LayoutItemKind::Group;
    if (LayoutItemIsA(klass, GUIWordWrapSizer::s_Class))
        return LayoutItemKind::WordWrap;
    return LayoutItemKind::Entry;
}

[[noreturn]] void LayoutRaiseNull()
{
    brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
}

// Turns a null into the runtime's NullReferenceException where the object is first needed, instead
// of a native access fault. It returns its argument, so the check can sit inside an expression.
template<class T>
T* LayoutNotNull(T* object)
{
    if (object == nullptr)
        LayoutRaiseNull();
    return object;
}

// A space is recognised by the identity of its style, not by its values: two styles that look
// alike are not both spaces. The null test matters while there is no space style yet, because an
// entry without a style would otherwise compare equal to it.
bool LayoutIsSpace(const GUILayoutEntry* entry)
{
    GUIStyle* space = GUILayoutUtility::PeekSpaceStyle();
    return space != nullptr && entry->m_Style == space;
}

// The lower bound is tested first, so a value under the minimum gives the minimum. A child
// therefore keeps its minimum size and overflows when the room is too small: clamping 30 to
// 50..120 gives 50, and 200 gives 120.
float LayoutClamp(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

// To the nearest whole number, halves away from zero.
float LayoutNearest(float value)
{
    return std::round(value);
}

std::string LayoutFloatText(float value)
{
    return brannoc::FormatSingle(value, "");
}

// The clamp to 0 is needed because indent is also a static field on the script side and may hold a
// negative value, which the cast to size_t would turn into a huge length.
std::string LayoutIndent()
{
    return std::string((size_t)std::max(GUILayoutEntry::indent, 0), ' ');
}

// The array holds object references, so the element size is that of a pointer. The element may be
// null; the callers check it before use.
GUILayoutOption* LayoutOptionAt(BrannocArray* options, uintptr_t index)
{
    return *reinterpret_cast<GUILayoutOption**>(brannoc_array_addr_with_size(options, sizeof(void*), index));
}

// Used for the width and height options, whose value is a boxed float. The stretch and spacing
// options carry a boxed int and go through LayoutOptionInt, so the reader has to match the option
// type.
float LayoutOptionFloat(GUILayoutOption* option)
{
    return brannoc::UnboxChecked<float>(option->value, brannoc::Core().Single);
}

int32_t LayoutOptionInt(GUILayoutOption* option)
{
    return brannoc::UnboxChecked<int32_t>(option->value, brannoc::Core().Int32);
}
}

// ---- GUILayoutOption

GUILayoutOption* GUILayoutOption::New(int32_t type, BrannocObject* value)
{
    // The value is stored as given. Whether it is boxed as the right type shows only when an entry
    // applies the option.
    GUILayoutOption* option = brannoc::New<GUILayoutOption>(s_Class);
    option->type = type;
    option->value = value;
    return option;
}

// ---- GUILayoutEntry

void GUILayoutEntry::Construct(GUILayoutEntry* self, float minWidth, float maxWidth, float minHeight,
                               float maxHeight, GUIStyle* style)
{
    // Runs on an object whose runtime class is already set, because ApplyStyleSettings picks the
    // entry or the group version from that class. For a group this means that its margin object
    // must exist before the call.
    self->minWidth = minWidth;
    self->maxWidth = maxWidth;
    self->minHeight = minHeight;
    self->maxHeight = maxHeight;
    self->rect = Rect(0, 0, 0, 0);
    self->ApplyStyleSettings(style);
}

GUILayoutEntry* GUILayoutEntry::New(float minWidth, float maxWidth, float minHeight, float maxHeight,
                                    GUIStyle* style)
{
    GUILayoutEntry* entry = brannoc::New<GUILayoutEntry>(s_Class);
    // This form accepts a null style and uses the empty style in its place. The form with options
    // below passes the style on unchanged, so a null there raises in EntryApplyStyleSettings.
    Construct(entry, minWidth, maxWidth, minHeight, maxHeight, style != nullptr ? style : GUIStyle::none());
    return entry;
}

GUILayoutEntry* GUILayoutEntry::New(float minWidth, float maxWidth, float minHeight, float maxHeight,
                                    GUIStyle* style, BrannocArray* options)
{
    GUILayoutEntry* entry = brannoc::New<GUILayoutEntry>(s_Class);
    Construct(entry, minWidth, maxWidth, minHeight, maxHeight, style);
    // Options come after the style, since applying a style overwrites both stretch fields. In the
    // other order a fixed width could be made stretchable again by the style.
    entry->ApplyOptions(options);
    return entry;
}

void GUILayoutEntry::set_style(GUIStyle* value)
{
    // Assigning a style does more than store it: the stretch fields are recomputed, and a group
    // also takes over the margins of the style. Stretch values set earlier by options are lost.
    ApplyStyleSettings(value);
}

BrannocString* GUILayoutEntry::ToString()
{
    return LayoutItemKindOf(this) == LayoutItemKind::Group || LayoutItemKindOf(this) == LayoutItemKind::ScrollGroup
               ? static_cast<GUILayoutGroup*>(this)->GroupToString()
               : EntryToString();
}

RectOffset* GUILayoutEntry::margin()
{
    // A group answers with a margin object of its own, because the size passes may replace its
    // values with those of its children. A plain entry answers with the margin of its style.
    const LayoutItemKind kind = LayoutItemKindOf(this);
    return kind == LayoutItemKind::Group || kind == LayoutItemKind::ScrollGroup ? static_cast<GUILayoutGroup*>(this)->m_Margin
                                                                                : EntryMargin();
}

// Called by the parent group before it reads the limits of the child. A plain entry has nothing to
// do here, since its limits were given when it was made; groups derive theirs from children and
// the word wrap sizer from its text.
void GUILayoutEntry::CalcWidth()
{
    switch (LayoutItemKindOf(this))
    {
    case LayoutItemKind::ScrollGroup:
        static_cast<GUIScrollGroup*>(this)->ScrollCalcWidth();
        break;
    case LayoutItemKind::Group:
        static_cast<GUILayoutGroup*>(this)->GroupCalcWidth();
        break;
    case LayoutItemKind::WordWrap:
        static_cast<GUIWordWrapSizer*>(this)->WrapCalcWidth();
        break;
    case LayoutItemKind::Entry:
        break;
    }
}

// Has to follow SetHorizontal. The word wrap sizer measures its text at the width in rect, and the
// scroll group adds the height of a horizontal bar only after the horizontal pass has decided
// whether one is needed.
void GUILayoutEntry::CalcHeight()
{
    switch (LayoutItemKindOf(this))
    {
    case LayoutItemKind::ScrollGroup:
        static_cast<GUIScrollGroup*>(this)->ScrollCalcHeight();
        break;
    case LayoutItemKind::Group:
        static_cast<GUILayoutGroup*>(this)->GroupCalcHeight();
        break;
    case LayoutItemKind::WordWrap:
        static_cast<GUIWordWrapSizer*>(this)->WrapCalcHeight();
        break;
    case LayoutItemKind::Entry:
        break;
    }
}

void GUILayoutEntry::SetHorizontal(float x, float width)
{
    switch (LayoutItemKindOf(this))
    {
    case LayoutItemKind::ScrollGroup:
        static_cast<GUIScrollGroup*>(this)->ScrollSetHorizontal(x, width);
        break;
    case LayoutItemKind::Group:
        static_cast<GUILayoutGroup*>(this)->GroupSetHorizontal(x, width);
        break;
    // Covers plain entries and word wrap sizers alike: both just record the position, and the
    // sizer reads the recorded width back in WrapCalcHeight.
    default:
        EntrySetHorizontal(x, width);
        break;
    }
}

void GUILayoutEntry::SetVertical(float y, float height)
{
    switch (LayoutItemKindOf(this))
    {
    case LayoutItemKind::ScrollGroup:
        static_cast<GUIScrollGroup*>(this)->ScrollSetVertical(y, height);
        break;
    case LayoutItemKind::Group:
        static_cast<GUILayoutGroup*>(this)->GroupSetVertical(y, height);
        break;
    default:
        EntrySetVertical(y, height);
        break;
    }
}

void GUILayoutEntry::ApplyStyleSettings(GUIStyle* style)
{
    const LayoutItemKind kind = LayoutItemKindOf(this);
    if (kind == LayoutItemKind::Group || kind == LayoutItemKind::ScrollGroup)
        static_cast<GUILayoutGroup*>(this)->GroupApplyStyleSettings(style);
    else
        EntryApplyStyleSettings(style);
}

void GUILayoutEntry::ApplyOptions(BrannocArray* options)
{
    const LayoutItemKind kind = LayoutItemKindOf(this);
    if (kind == LayoutItemKind::Group || kind == LayoutItemKind::ScrollGroup)
        static_cast<GUILayoutGroup*>(this)->GroupApplyOptions(options);
    else
        EntryApplyOptions(options);
}

BrannocString* GUILayoutEntry::EntryToString()
{
    const std::string className =
        std::string(brannoc_class_get_namespace(klass)) + "." + brannoc_class_get_name(klass);
    BrannocString* styleName = m_Style != nullptr ? m_Style->name() : brannoc::NewString("NULL");
    // The placeholders are numbered out of order, so the class name is printed before the style
    // name. The ranges are start and end, not start and size: an x of 10 with a width of 50 prints
    // as 10-60.
    BrannocString* placed = KorvaString::Format(
        "{1}-{0} (x:{2}-{3}, y:{4}-{5})",
        {styleName, brannoc::NewString(className.c_str()), brannoc::BoxSingle(rect.m_XMin),
         brannoc::BoxSingle(rect.m_XMin + rect.m_Width), brannoc::BoxSingle(rect.m_YMin),
         brannoc::BoxSingle(rect.m_YMin + rect.m_Height)});
    // A plus sign after a range means that the stretch value on that axis is not 0. An entry 50 to
    // 100 wide that stretches is shown as 50-100+.
    const std::string text = LayoutIndent() + brannoc::ToUTF8(placed) + "   -   W: " + LayoutFloatText(minWidth) +
                             "-" + LayoutFloatText(maxWidth) + (stretchWidth != 0 ? "+" : "") +
                             ", H: " + LayoutFloatText(minHeight) + "-" + LayoutFloatText(maxHeight) +
                             (stretchHeight != 0 ? "+" : "");
    return brannoc::NewString(text.c_str());
}

RectOffset* GUILayoutEntry::EntryMargin()
{
    return LayoutNotNull(m_Style)->margin();
}

void GUILayoutEntry::EntrySetHorizontal(float x, float width)
{
    rect.m_XMin = x;
    rect.m_Width = width;
}

void GUILayoutEntry::EntrySetVertical(float y, float height)
{
    rect.m_YMin = y;
    rect.m_Height = height;
}

void GUILayoutEntry::EntryApplyStyleSettings(GUIStyle* style)
{
    // Raises before a field is changed, so a null style leaves the entry as it was.
    LayoutNotNull(style);
    // A fixed size beats the stretch flag of the style: with fixedWidth 80 the entry does not
    // stretch even when stretchWidth is set.
    stretchWidth = style->fixedWidth() == 0.0f && style->stretchWidth() ? 1 : 0;
    stretchHeight = style->fixedHeight() == 0.0f && style->stretchHeight() ? 1 : 0;
    m_Style = style;
}

// Applies the options in array order, so a later one overrides an earlier one. A null array
// changes nothing, while a null element raises after the options before it have taken effect.
void GUILayoutEntry::EntryApplyOptions(BrannocArray* options)
{
    if (options == nullptr)
        return;
    const uintptr_t count = brannoc_array_length(options);
    for (uintptr_t i = 0; i < count; ++i)
    {
        GUILayoutOption* option = LayoutNotNull(LayoutOptionAt(options, i));
        switch (option->type)
        {
        case GUILayoutOption::fixedWidth:
            minWidth = maxWidth = LayoutOptionFloat(option);
            stretchWidth = 0;
            break;
        case GUILayoutOption::fixedHeight:
            minHeight = maxHeight = LayoutOptionFloat(option);
            stretchHeight = 0;
            break;
        case GUILayoutOption::minWidth:
            minWidth = LayoutOptionFloat(option);
            // The limit set last wins and drags the other along. A maximum of 100 followed by a
            // minimum of 150 ends as 150 to 150, while a minimum of 150 followed by a maximum of
            // 100 ends as 100 to 100.
            if (maxWidth < minWidth)
                maxWidth = minWidth;
            break;
        case GUILayoutOption::maxWidth:
            maxWidth = LayoutOptionFloat(option);
            if (minWidth > maxWidth)
                minWidth = maxWidth;
            // A maximum also switches stretching off, since a stretched child in a group is not
            // held to its maximum. A stretch option later in the array can switch it on again.
            stretchWidth = 0;
            break;
        case GUILayoutOption::minHeight:
            minHeight = LayoutOptionFloat(option);
            if (maxHeight < minHeight)
                maxHeight = minHeight;
            break;
        case GUILayoutOption::maxHeight:
            maxHeight = LayoutOptionFloat(option);
            if (minHeight > maxHeight)
                minHeight = maxHeight;
            stretchHeight = 0;
            break;
        case GUILayoutOption::stretchWidth:
            stretchWidth = LayoutOptionInt(option);
            break;
        case GUILayoutOption::stretchHeight:
            stretchHeight = LayoutOptionInt(option);
            break;
        default:
            break;
        }
    }
    // Puts right a pair that was already out of order when the entry was made, such as 100 to 50,
    // which becomes 100 to 100. A maximum of 0 is left alone because the group and word wrap
    // passes read it as not set.
    if (maxWidth != 0.0f && maxWidth < minWidth)
        maxWidth = minWidth;
    if (maxHeight != 0.0f && maxHeight < minHeight)
        maxHeight = minHeight;
}

// ---- GUILayoutGroup

void GUILayoutGroup::Construct(GUILayoutGroup* self)
{
    // The group's own fields are set before the entry's constructor applies the style through them.
    self->entries = brannoc::NewList(GUILayoutEntry::s_Class);
    self->isVertical = true;
    self->resetCoords = false;
    self->spacing = 0.0f;
    self->isWindow = false;
    self->windowID = -1;
    self->cursor = 0;
    // Starting values that the size passes replace as soon as the group has children. In an empty
    // group they stay, and because the child minimum and maximum are equal, the division in the
    // Set passes is skipped.
    self->stretchableCountX = 100;
    self->stretchableCountY = 100;
    self->userSpecifiedWidth = false;
    self->userSpecifiedHeight = false;
    self->childMinWidth = self->childMaxWidth = self->childMinHeight = self->childMaxHeight = 100.0f;
    self->m_Margin = RectOffset::New();
    // Limits of 0 tell the size passes to work the size out from the children. Options applied
    // later put explicit values in their place.
    GUILayoutEntry::Construct(self, 0, 0, 0, 0, GUIStyle::none());
}

GUILayoutGroup* GUILayoutGroup::New()
{
    return NewOfClass(s_Class);
}

GUILayoutGroup* GUILayoutGroup::NewOfClass(BrannocClass* klass)
{
    GUILayoutGroup* group = brannoc::New<GUILayoutGroup>(klass);
    // The class may be one derived from the scroll group, whose constructor sets extra fields and
    // then runs the group's. The plain constructor alone would leave the scroll fields unset. The
    // class passed in must be a group class, as the object is treated as one without a check.
    if (LayoutItemIsA(klass, GUIScrollGroup::s_Class))
        GUIScrollGroup::Construct(static_cast<GUIScrollGroup*>(group));
    else
        Construct(group);
    return group;
}

GUILayoutGroup* GUILayoutGroup::New(GUIStyle* style, BrannocArray* options)
{
    GUILayoutGroup* group = New();
    // A null style raises here, unlike null options, which are accepted. The style goes first
    // because it resets the stretch fields that options may change.
    group->ApplyStyleSettings(style);
    group->ApplyOptions(options);
    return group;
}

int32_t GUILayoutGroup::Count() const
{
    return brannoc::ListCount(entries);
}

GUILayoutEntry* GUILayoutGroup::Child(int32_t index) const
{
    // A null element raises here, so the passes can use the returned child without a check of
    // their own.
    return LayoutNotNull(static_cast<GUILayoutEntry*>(brannoc::ListItem(entries, index)));
}

void GUILayoutGroup::Add(GUILayoutEntry* entry)
{
    brannoc::ListAdd(entries, entry);
}

// Returns the children in the order they were added and moves the cursor on. It relies on the
// caller asking for the same controls in the same order as when the group was filled, and on the
// cursor being reset before the next round.
GUILayoutEntry* GUILayoutGroup::GetNext()
{
    const int32_t count = Count();
    if (cursor < count)
        return Child(cursor++);
    Event* current = Event::current();
    // The cursor counts from 0, so in a group of 3 the first request too many is reported as
    // control 3. The event type is left out of the text when there is no current event.
    const std::string message = "Getting control " + std::to_string(cursor) + "'s position in a group with only " +
                                std::to_string(count) + " controls when doing " +
                                (current != nullptr ? Event::TypeName(current->rawType()) : std::string()) +
                                "\nAborting";
    brannoc::RaiseNew("System", "ArgumentException", message.c_str());
}

BrannocString* GUILayoutGroup::GroupToString()
{
    std::string text = LayoutIndent() + brannoc::ToUTF8(EntryToString()) + " Margins: " +
                       LayoutFloatText(childMinHeight) + " {\n";
    // The children read this shared counter when they build their own lines, so it is raised
    // around the loop and put back before the closing brace. Groups inside groups add 4 more for
    // each level.
    indent += 4;
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i)
        text += brannoc::ToUTF8(Child(i)->ToString()) + "\n";
    indent -= 4;
    text += LayoutIndent() + "}";
    return brannoc::NewString(text.c_str());
}

// Works out the width limits of the group and its stretch value. The children are measured first
// in either direction, since their limits are the input here. SetHorizontal later uses the child
// sums and the stretch count left behind.
void GUILayoutGroup::GroupCalcWidth()
{
    GUIStyle* style = LayoutNotNull(m_Style);
    const int32_t count = Count();
    if (count == 0)
    {
        RectOffset* padding = style->padding();
        // An empty group is as wide as its padding, for example 8 with 4 on either side. The early
        // return means that limits from options are overwritten and the fixed width of the style
        // is not looked at.
        maxWidth = minWidth = (float)(padding->left() + padding->right());
        return;
    }
    int32_t leftMin = 0, rightMin = 0;
    childMinWidth = childMaxWidth = 0.0f;
    stretchableCountX = 0;
    bool first = true;
    if (isVertical)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = Child(i);
            child->CalcWidth();
            RectOffset* m = child->margin();
            // A space has extent only along the direction of its group, so in a vertical group it
            // adds nothing to the width or the margins. Its stretch value is still counted below.
            if (!LayoutIsSpace(child))
            {
                const int32_t left = m->left(), right = m->right();
                if (first)
                {
                    leftMin = left;
                    rightMin = right;
                    first = false;
                }
                else
                {
                    leftMin = std::min(left, leftMin);
                    rightMin = std::min(right, rightMin);
                }
                // Children are compared with their margins included. Take one at least 100 wide
                // with margins 4 and 4, and one at least 90 wide with margins 10 and 10: the sums
                // are 108 and 110, so 110 is kept.
                childMinWidth = std::max(child->minWidth + (float)(left + right), childMinWidth);
                childMaxWidth = std::max(child->maxWidth + (float)(left + right), childMaxWidth);
            }
            stretchableCountX += child->stretchWidth;
        }
        // The margins shared by the children are taken out again, as they are accounted for below
        // as padding or as the group's own margin. In the example the smallest margins are 4 and
        // 4, so 110 becomes 102.
        childMinWidth -= (float)(leftMin + rightMin);
        childMaxWidth -= (float)(leftMin + rightMin);
    }
    else
    {
        int32_t lastMargin = 0;
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = Child(i);
            child->CalcWidth();
            RectOffset* m = child->margin();
            if (!LayoutIsSpace(child))
            {
                // Neighbouring margins overlap instead of adding up: a right margin of 4 next to a
                // left margin of 6 gives a gap of 6. The left margin of the first child is left
                // out because it belongs to the edge of the group.
                const float gap = first ? 0.0f : (float)std::max(lastMargin, m->left());
                childMinWidth += child->minWidth + spacing + gap;
                childMaxWidth += child->maxWidth + spacing + gap;
                lastMargin = m->right();
                first = false;
            }
            else
            {
                // A space adds just its own size. It leaves lastMargin alone, so the margins of
                // the controls on either side of it still meet.
                childMinWidth += child->minWidth;
                childMaxWidth += child->maxWidth;
            }
            stretchableCountX += child->stretchWidth;
        }
        // Spacing was added once per control, which is one more than there are gaps. Two controls
        // of 50 and 60 with spacing 2 and margins of 4 give 52 + 66 - 2 = 116.
        childMinWidth -= spacing;
        childMaxWidth -= spacing;
        leftMin = Child(0)->margin()->left();
        rightMin = lastMargin;
    }
    float leftPad, rightPad;
    if (style != GUIStyle::none() || userSpecifiedWidth)
    {
        RectOffset* padding = style->padding();
        // Padding and child margins overlap too: the larger of them is used, so padding 6 and
        // margin 4 give 6 and not 10.
        leftPad = (float)std::max(padding->left(), leftMin);
        rightPad = (float)std::max(padding->right(), rightMin);
    }
    else
    {
        // With the empty style the group has no edge of its own. The outer margins of its children
        // become its margin, so that the parent can overlap them with those of its neighbours, and
        // nothing is added to the size.
        m_Margin->set_left(leftMin);
        m_Margin->set_right(rightMin);
        leftPad = rightPad = 0.0f;
    }
    // A minimum set by options is kept as a lower limit, but it grows when the children need more
    // room.
    minWidth = std::max(minWidth, childMinWidth + leftPad + rightPad);
    // A maximum of 0 means that none was given, so it comes from the children and their stretch
    // values are passed up. An explicit maximum turns stretching off. As this pass writes the
    // maximum, running it again on the same group takes the other branch unless the field is set
    // back to 0 first, as ScrollCalcWidth does.
    if (maxWidth == 0.0f)
    {
        stretchWidth += stretchableCountX + (style->stretchWidth() ? 1 : 0);
        maxWidth = childMaxWidth + leftPad + rightPad;
    }
    else
        stretchWidth = 0;
    maxWidth = std::max(maxWidth, minWidth);
    const float fixedWidth = style->fixedWidth();
    // The fixed width of the style comes last so that it overrides both the options and what the
    // children need.
    if (fixedWidth != 0.0f)
    {
        maxWidth = minWidth = fixedWidth;
        stretchWidth = 0;
    }
}

// The same calculation as GroupCalcWidth with the axes exchanged: here a vertical group adds its
// children up and a horizontal one takes the largest.
void GUILayoutGroup::GroupCalcHeight()
{
    GUIStyle* style = LayoutNotNull(m_Style);
    const int32_t count = Count();
    if (count == 0)
    {
        RectOffset* padding = style->padding();
        maxHeight = minHeight = (float)(padding->top() + padding->bottom());
        return;
    }
    int32_t topMin = 0, bottomMin = 0;
    childMinHeight = childMaxHeight = 0.0f;
    stretchableCountY = 0;
    bool first = true;
    if (isVertical)
    {
        int32_t lastMargin = 0;
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = Child(i);
            child->CalcHeight();
            RectOffset* m = child->margin();
            if (!LayoutIsSpace(child))
            {
                const float gap = first ? 0.0f : (float)std::max(lastMargin, m->top());
                // The gaps follow the rule for widths in a horizontal group: spacing plus the
                // larger of the two margins that meet, with no margin before the first control.
                childMinHeight += child->minHeight + spacing + gap;
                childMaxHeight += child->maxHeight + spacing + gap;
                lastMargin = m->bottom();
                first = false;
            }
            else
            {
                childMinHeight += child->minHeight;
                childMaxHeight += child->maxHeight;
            }
            stretchableCountY += child->stretchHeight;
        }
        childMinHeight -= spacing;
        childMaxHeight -= spacing;
        // The outer margins along the direction of the group are the top of its first child and
        // the bottom of its last control that is not a space.
        topMin = Child(0)->margin()->top();
        bottomMin = lastMargin;
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = Child(i);
            child->CalcHeight();
            RectOffset* m = child->margin();
            if (!LayoutIsSpace(child))
            {
                if (first)
                {
                    topMin = m->top();
                    bottomMin = m->bottom();
                    first = false;
                }
                else
                {
                    topMin = std::min(m->top(), topMin);
                    bottomMin = std::min(m->bottom(), bottomMin);
                }
                // The bare heights are compared here, without margins. This differs from the width
                // of a vertical group, where margins are added first and the shared part is taken
                // off afterwards, so the two branches cannot be merged as they stand.
                childMinHeight = std::max(child->minHeight, childMinHeight);
                childMaxHeight = std::max(child->maxHeight, childMaxHeight);
            }
            stretchableCountY += child->stretchHeight;
        }
    }
    float topPad, bottomPad;
    if (style != GUIStyle::none() || userSpecifiedHeight)
    {
        RectOffset* padding = style->padding();
        topPad = (float)std::max(padding->top(), topMin);
        bottomPad = (float)std::max(padding->bottom(), bottomMin);
    }
    else
    {
        m_Margin->set_top(topMin);
        m_Margin->set_bottom(bottomMin);
        topPad = bottomPad = 0.0f;
    }
    minHeight = std::max(minHeight, childMinHeight + topPad + bottomPad);
    // The same rule as for the width: without an explicit maximum the children decide and their
    // stretch values add up, otherwise the group does not stretch vertically.
    if (maxHeight == 0.0f)
    {
        stretchHeight += stretchableCountY + (style->stretchHeight() ? 1 : 0);
        maxHeight = childMaxHeight + topPad + bottomPad;
    }
    else
        stretchHeight = 0;
    maxHeight = std::max(maxHeight, minHeight);
    const float fixedHeight = style->fixedHeight();
    if (fixedHeight != 0.0f)
    {
        maxHeight = minHeight = fixedHeight;
        stretchHeight = 0;
    }
}

// Divides the width given by the parent among the children. It needs the results of GroupCalcWidth
// on the same set of children, namely the child sums, the stretch count and the margin.
void GUILayoutGroup::GroupSetHorizontal(float x, float width)
{
    // Records the rectangle first, since x and width as received belong to the group; the width is
    // changed below to hold the room for the children.
    EntrySetHorizontal(x, width);
    GUIStyle* style = LayoutNotNull(m_Style);
    const int32_t count = Count();
    // With resetCoords the children are placed relative to the left edge of the group, not in the
    // coordinates of its parent.
    float start = resetCoords ? 0.0f : x;
    if (isVertical)
    {
        const bool empty = style == GUIStyle::none();
        RectOffset* padding = empty ? nullptr : style->padding();
        if (empty)
        {
            // The group's margin was taken from its children, and each child adds its own margin
            // below, so the shared part is first given back. With x at 0, width 102 and margins 4
            // and 4, the start is -4 and the room 110; a child with margins of 10 then lands at 6
            // and is 90 wide.
            start -= (float)m_Margin->left();
            width += (float)m_Margin->horizontal();
        }
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = Child(i);
            RectOffset* m = child->margin();
            const float left = empty ? (float)m->left() : (float)std::max(m->left(), padding->left());
            const float right = empty ? (float)m->right() : (float)std::max(m->right(), padding->right());
            const float avail = width - right - left;
            // A stretching child takes the whole room, others are held to their limits. With 200
            // available, a child of 50 to 120 gets 120, or 200 if it stretches.
            child->SetHorizontal(start + left,
                                 child->stretchWidth != 0 ? avail
                                                          : LayoutClamp(avail, child->minWidth, child->maxWidth));
        }
        return;
    }
    if (style != GUIStyle::none())
    {
        RectOffset* padding = style->padding();
        float left = (float)padding->left(), right = (float)padding->right();
        // The first and last child are read only when there are any, because an empty group has no
        // element to look up.
        if (count > 0)
        {
            left = std::max(left, (float)Child(0)->margin()->left());
            right = std::max(right, (float)Child(count - 1)->margin()->right());
        }
        start += left;
        width -= left + right;
    }
    width -= spacing * (float)(count - 1);
    // The fraction by which the children grow from minimum to maximum. With child sums of 100 and
    // 200 and a width of 150 it is 0.5, so children of 40 to 100 and 60 to 100 become 70 and 80.
    // Equal sums would divide by zero and use 0 instead; too little room also gives 0, and the
    // children keep their minimum.
    const float t = childMinWidth == childMaxWidth
                        ? 0.0f
                        : LayoutClamp((width - childMinWidth) / (childMaxWidth - childMinWidth), 0.0f, 1.0f);
    // Room beyond the maximum goes to the stretching children in proportion to their stretch
    // value. With a width of 260, a child maximum of 200 and a count of 3, each unit is worth 20,
    // so a child with stretch 2 grows by 40.
    const float perStretch =
        width > childMaxWidth && stretchableCountX > 0 ? (width - childMaxWidth) / (float)stretchableCountX : 0.0f;
    int32_t lastMargin = 0;
    bool first = true;
    for (int32_t i = 0; i < count; ++i)
    {
        GUILayoutEntry* child = Child(i);
        const float size =
            child->minWidth + (child->maxWidth - child->minWidth) * t + perStretch * (float)child->stretchWidth;
        if (!LayoutIsSpace(child))
        {
            RectOffset* m = child->margin();
            // The first control gets no left margin here: it is part of the edge already added to
            // start, or lies outside in the margin of an empty style group.
            start += (float)std::max(first ? 0 : m->left(), lastMargin);
            lastMargin = m->right();
            first = false;
        }
        // Children get whole numbers, while start goes on with the exact values so that rounding
        // errors do not add up. Three sizes of 33.4 from 0 begin at 0, 33 and 67, where adding
        // rounded sizes would put the third at 66.
        child->SetHorizontal(LayoutNearest(start), LayoutNearest(size));
        start += size + spacing;
    }
}

// The vertical counterpart of GroupSetHorizontal. It relies on the child sums and stretch count
// from GroupCalcHeight, so that pass must have run first.
void GUILayoutGroup::GroupSetVertical(float y, float height)
{
    EntrySetVertical(y, height);
    const int32_t count = Count();
    // Nothing is left to place once the rectangle is stored. Leaving here also allows the code
    // below to read the first and last child without a test.
    if (count == 0)
        return;
    GUIStyle* style = LayoutNotNull(m_Style);
    float start = resetCoords ? 0.0f : y;
    if (!isVertical)
    {
        const bool empty = style == GUIStyle::none();
        RectOffset* padding = empty ? nullptr : style->padding();
        if (empty)
        {
            // Gives the shared margins back, as in the horizontal pass, because each child adds
            // its own top and bottom margin below.
            start -= (float)m_Margin->top();
            height += (float)m_Margin->vertical();
        }
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = Child(i);
            RectOffset* m = child->margin();
            const float top = empty ? (float)m->top() : (float)std::max(m->top(), padding->top());
            const float bottom = empty ? (float)m->bottom() : (float)std::max(m->bottom(), padding->bottom());
            const float avail = height - bottom - top;
            child->SetVertical(start + top, child->stretchHeight != 0
                                                ? avail
                                                : LayoutClamp(avail, child->minHeight, child->maxHeight));
        }
        return;
    }
    if (style != GUIStyle::none())
    {
        RectOffset* padding = style->padding();
        const float top = (float)std::max(padding->top(), Child(0)->margin()->top());
        const float bottom = (float)std::max(padding->bottom(), Child(count - 1)->margin()->bottom());
        start += top;
        height -= top + bottom;
    }
    height -= spacing * (float)(count - 1);
    // Rows whose minimum equals their maximum give 0 here and can grow only by stretching. Three
    // rows of 20 in a height of 100, one of them with stretch 1, leave 40 over, so that row
    // becomes 60.
    const float t = childMinHeight == childMaxHeight
                        ? 0.0f
                        : LayoutClamp((height - childMinHeight) / (childMaxHeight - childMinHeight), 0.0f, 1.0f);
    const float perStretch = height > childMaxHeight && stretchableCountY > 0
                                 ? (height - childMaxHeight) / (float)stretchableCountY
                                 : 0.0f;
    int32_t lastMargin = 0;
    bool first = true;
    for (int32_t i = 0; i < count; ++i)
    {
        GUILayoutEntry* child = Child(i);
        const float size =
            child->minHeight + (child->maxHeight - child->minHeight) * t + perStretch * (float)child->stretchHeight;
        if (!LayoutIsSpace(child))
        {
            RectOffset* m = child->margin();
            start += (float)std::max(first ? 0 : m->top(), lastMargin);
            lastMargin = m->bottom();
            first = false;
        }
        // Rounded for the child only; the running position keeps its fraction for the next row.
        child->SetVertical(LayoutNearest(start), LayoutNearest(size));
        start += size + spacing;
    }
}

void GUILayoutGroup::GroupApplyStyleSettings(GUIStyle* style)
{
    // Raises on a null style before its margin is read below.
    EntryApplyStyleSettings(style);
    RectOffset* m = style->margin();
    // The numbers are copied into the group's own object instead of keeping a reference to the
    // style's margin. The size passes write to m_Margin when the group has the empty style, and
    // those writes must not reach the style.
    m_Margin->set_left(m->left());
    m_Margin->set_right(m->right());
    m_Margin->set_top(m->top());
    m_Margin->set_bottom(m->bottom());
}

void GUILayoutGroup::GroupApplyOptions(BrannocArray* options)
{
    if (options == nullptr)
        return;
    // The size and stretch options are handled as for a plain entry. The loop below goes over the
    // same array again for what only a group keeps.
    EntryApplyOptions(options);
    const uintptr_t count = brannoc_array_length(options);
    for (uintptr_t i = 0; i < count; ++i)
    {
        GUILayoutOption* option = LayoutNotNull(LayoutOptionAt(options, i));
        switch (option->type)
        {
        case GUILayoutOption::fixedWidth:
        case GUILayoutOption::minWidth:
        case GUILayoutOption::maxWidth:
            userSpecifiedHeight = true;
            break;
        case GUILayoutOption::fixedHeight:
        case GUILayoutOption::minHeight:
        case GUILayoutOption::maxHeight:
            userSpecifiedWidth = true;
            break;
        case GUILayoutOption::spacing:
            // The option holds a boxed int although the field is a float, so it cannot be read
            // with LayoutOptionFloat.
            spacing = (float)LayoutOptionInt(option);
            break;
        default:
            break;
        }
    }
}

// ---- GUIScrollGroup

void GUIScrollGroup::Construct(GUIScrollGroup* self)
{
    // The scroll fields are set before the group's constructor runs. The bar styles start as null
    // and have to be assigned by the creator of the group before a pass needs to measure a bar,
    // which raises on a null style.
    self->calcMinWidth = self->calcMaxWidth = self->calcMinHeight = self->calcMaxHeight = 0.0f;
    self->clientWidth = self->clientHeight = 0.0f;
    self->allowHorizontalScroll = true;
    self->allowVerticalScroll = true;
    self->needsHorizontalScrollbar = false;
    self->needsVerticalScrollbar = false;
    self->horizontalScrollbar = nullptr;
    self->verticalScrollbar = nullptr;
    GUILayoutGroup::Construct(self);
}

GUIScrollGroup* GUIScrollGroup::New()
{
    return static_cast<GUIScrollGroup*>(GUILayoutGroup::NewOfClass(s_Class));
}

// Measures the content without the limits of the view. If horizontal scrolling is off, the limits
// are left in place and the group is measured like a plain one.
void GUIScrollGroup::ScrollCalcWidth()
{
    const float savedMin = minWidth, savedMax = maxWidth;
    // Cleared so that GroupCalcWidth works from the content alone; the limits from options are
    // kept aside and put back below.
    if (allowHorizontalScroll)
        minWidth = maxWidth = 0.0f;
    GroupCalcWidth();
    // The true content size is remembered here, before the fields are changed to describe the
    // view. ScrollSetHorizontal compares it with the width it receives.
    calcMinWidth = minWidth;
    calcMaxWidth = maxWidth;
    if (allowHorizontalScroll)
    {
        // Content that can scroll does not have to fit, so the view asks its parent for 32 at
        // most. Content 300 wide gives calcMinWidth 300 and minWidth 32, or 100 if the options
        // asked for a minimum of 100.
        if (minWidth > 32.0f)
            minWidth = 32.0f;
        if (savedMin != 0.0f)
            minWidth = savedMin;
        if (savedMax != 0.0f)
        {
            maxWidth = savedMax;
            stretchWidth = 0;
        }
    }
}

void GUIScrollGroup::ScrollSetHorizontal(float x, float width)
{
    // The room for the content is what remains beside the vertical bar: 200 with a bar of 15 and a
    // left margin of 1 leaves 184.
    const float avail = needsVerticalScrollbar ? width - LayoutNotNull(verticalScrollbar)->fixedWidth() -
                                                     (float)verticalScrollbar->margin()->left()
                                               : width;
    // The content is wider than the view: it is laid out at its full minimum width and a
    // horizontal bar is requested, which the height passes then allow for.
    if (allowHorizontalScroll && avail < calcMinWidth)
    {
        needsHorizontalScrollbar = true;
        minWidth = calcMinWidth;
        maxWidth = calcMaxWidth;
        GroupSetHorizontal(x, calcMinWidth);
        // GroupSetHorizontal has stored the content width in rect, so the width of the view is put
        // back. A view of 200 on content of 300 ends with a rect width of 200 and a clientWidth of
        // 300.
        rect.m_Width = width;
        clientWidth = calcMinWidth;
        return;
    }
    needsHorizontalScrollbar = false;
    if (allowHorizontalScroll)
    {
        minWidth = calcMinWidth;
        maxWidth = calcMaxWidth;
    }
    GroupSetHorizontal(x, avail);
    rect.m_Width = width;
    clientWidth = avail;
}

// Like ScrollCalcWidth for the vertical axis, with room for the horizontal bar added. It depends
// on ScrollSetHorizontal having decided about that bar.
void GUIScrollGroup::ScrollCalcHeight()
{
    const float savedMin = minHeight, savedMax = maxHeight;
    if (allowVerticalScroll)
        minHeight = maxHeight = 0.0f;
    GroupCalcHeight();
    calcMinHeight = minHeight;
    calcMaxHeight = maxHeight;
    if (needsHorizontalScrollbar)
    {
        // Added after calcMinHeight was stored, so that value stays the height of the content
        // alone. ScrollSetVertical takes the bar off the height it receives before comparing the
        // two.
        const float bar = LayoutNotNull(horizontalScrollbar)->fixedHeight() + (float)horizontalScrollbar->margin()->top();
        minHeight += bar;
        maxHeight += bar;
    }
    if (allowVerticalScroll)
    {
        if (minHeight > 32.0f)
            minHeight = 32.0f;
        if (savedMin != 0.0f)
            minHeight = savedMin;
        if (savedMax != 0.0f)
        {
            maxHeight = savedMax;
            stretchHeight = 0;
        }
    }
}

// Places the content vertically. If it is too tall for the view, it may first be laid out again in
// a narrower width, because a vertical bar takes room from the content.
void GUIScrollGroup::ScrollSetVertical(float y, float height)
{
    float avail = height;
    if (needsHorizontalScrollbar)
        avail -= LayoutNotNull(horizontalScrollbar)->fixedHeight() + (float)horizontalScrollbar->margin()->top();
    if (allowVerticalScroll && avail < calcMinHeight)
    {
        if (!needsHorizontalScrollbar && !needsVerticalScrollbar)
        {
            clientWidth = rect.m_Width - LayoutNotNull(verticalScrollbar)->fixedWidth() -
                          (float)verticalScrollbar->margin()->left();
            // Keeps the width from dropping under what the content needs. ScrollSetHorizontal then
            // finds enough room, so the second layout does not ask for a horizontal bar as well.
            if (clientWidth < calcMinWidth)
                clientWidth = calcMinWidth;
            const float keptWidth = rect.m_Width;
            ScrollSetHorizontal(rect.m_XMin, clientWidth);
            // The heights are computed again since wrapped text can become taller in the narrower
            // width; calcMinHeight used below comes from this second run.
            ScrollCalcHeight();
            // The second horizontal pass stored the reduced width in rect. The view keeps its full
            // width, and only the content gives way to the bar.
            rect.m_Width = keptWidth;
        }
        const float keptMin = minHeight, keptMax = maxHeight;
        minHeight = calcMinHeight;
        maxHeight = calcMaxHeight;
        GroupSetVertical(y, calcMinHeight);
        minHeight = keptMin;
        maxHeight = keptMax;
        // As on the horizontal axis, rect describes the view and clientHeight the content. A view
        // 100 high on content of 250 ends with 100 and 250.
        rect.m_Height = height;
        clientHeight = calcMinHeight;
        return;
    }
    if (allowVerticalScroll)
    {
        minHeight = calcMinHeight;
        maxHeight = calcMaxHeight;
    }
    GroupSetVertical(y, avail);
    rect.m_Height = height;
    clientHeight = avail;
}

// ---- GUIWordWrapSizer

GUIWordWrapSizer* GUIWordWrapSizer::New(GUIStyle* style, GUIContent* content, BrannocArray* options)
{
    GUIWordWrapSizer* sizer = brannoc::New<GUIWordWrapSizer>(s_Class);
    // Limits of 0 mark what the content has still to decide, so the options applied next stand out
    // as nonzero values.
    GUILayoutEntry::Construct(sizer, 0, 0, 0, 0, style != nullptr ? style : GUIStyle::none());
    sizer->m_Content = GUIContent::New(content);
    sizer->ApplyOptions(options);
    // The heights from the options are saved because WrapCalcHeight overwrites minHeight and
    // maxHeight. Without the copy, a second pass could not tell a requested height from a measured
    // one.
    sizer->forcedMinHeight = sizer->minHeight;
    sizer->forcedMaxHeight = sizer->maxHeight;
    return sizer;
}

void GUIWordWrapSizer::WrapCalcWidth()
{
    // The text is measured only if a limit is missing. A maximum of 100 alone leaves the minimum
    // at 0, so the minimum comes from the content and the maximum stays 100.
    if (minWidth != 0.0f && maxWidth != 0.0f)
        return;
    float contentMin = 0.0f, contentMax = 0.0f;
    LayoutNotNull(m_Style)->CalcMinMaxWidth(m_Content, &contentMin, &contentMax);
    if (minWidth == 0.0f)
        minWidth = contentMin;
    if (maxWidth == 0.0f)
        maxWidth = contentMax;
}

void GUIWordWrapSizer::WrapCalcHeight()
{
    if (forcedMinHeight != 0.0f && forcedMaxHeight != 0.0f)
        return;
    // Uses the width stored by SetHorizontal, so calling it earlier would measure the text at an
    // old width or at 0.
    const float height = LayoutNotNull(m_Style)->CalcHeight(m_Content, rect.m_Width);
    // Reads the saved limits and not the current ones, so the height is measured again each time
    // the pass runs, as when a scroll group narrows its content. With a forced maximum of 60 and a
    // text height of 45, the limits become 45 and 60.
    minHeight = forcedMinHeight != 0.0f ? forcedMinHeight : height;
    maxHeight = forcedMaxHeight != 0.0f ? forcedMaxHeight : height;
}
}

namespace KorvaEngine
{
namespace
{
// Value arguments reach a thunk as pointers to the value and are read through them, while object
// arguments are the reference itself and are only cast. Mixing the two up would read wrong memory.
float LayoutArgFloat(void** args, int i)
{
    return *static_cast<float*>(args[i]);
}

void LayoutAddField(BrannocClass* klass, const char* name, BrannocType* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name, .type = type, .attributes = BRANNOC_FIELD_PUBLIC, .offset = offset});
}

// The eight virtual members, in their slot order; a derived class names the base's methods it overrides.
struct LayoutVirtuals
{
    BrannocMethod* toString;
    BrannocMethod* getMargin;
    BrannocMethod* calcWidth;
    BrannocMethod* calcHeight;
    BrannocMethod* setHorizontal;
    BrannocMethod* setVertical;
    BrannocMethod* applyStyleSettings;
    BrannocMethod* applyOptions;
};

BrannocMethod* LayoutVirtual(BrannocClass* klass, brannoc::MethodDesc desc, BrannocMethod* base)
{
    // The description is a copy, so the flag and the override are set without touching the
    // caller's. Without a base the method is virtual but names nothing it overrides.
    desc.flags |= brannoc::kMethodVirtual;
    if (base != nullptr)
        desc.overrides = {base};
    return brannoc::AddMethod(klass, desc);
}

// Registers the same thunks for each class. They call the dispatching methods of GUILayoutEntry,
// which find the right version from the object, so a derived class needs no thunks of its own.
// Calls between native methods take that route too and do not look at the runtime's virtual
// methods. The returned methods serve as base for the next class down.
LayoutVirtuals LayoutAddVirtuals(BrannocClass* klass, const LayoutVirtuals* base, BrannocType* offsetType,
                                 BrannocType* styleType, BrannocType* optionsType)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    LayoutVirtuals made{};
    made.toString = LayoutVirtual(klass,
                                  {.name = "ToString",
                                   .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                       return static_cast<GUILayoutEntry*>(self)->ToString();
                                   },
                                   .returnType = brannoc_class_get_type(core.String)},
                                  base != nullptr ? base->toString
                                                  : brannoc_class_get_method_from_name(core.Object, "ToString", 0));
    made.getMargin = LayoutVirtual(klass,
                                   {.name = "get_margin",
                                    .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                        return static_cast<GUILayoutEntry*>(self)->margin();
                                    },
                                    .returnType = offsetType},
                                   base != nullptr ? base->getMargin : nullptr);
    made.calcWidth = LayoutVirtual(klass,
                                   {.name = "CalcWidth",
                                    .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                        static_cast<GUILayoutEntry*>(self)->CalcWidth();
                                        return nullptr;
                                    }},
                                   base != nullptr ? base->calcWidth : nullptr);
    made.calcHeight = LayoutVirtual(klass,
                                    {.name = "CalcHeight",
                                     .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                         static_cast<GUILayoutEntry*>(self)->CalcHeight();
                                         return nullptr;
                                     }},
                                    base != nullptr ? base->calcHeight : nullptr);
    made.setHorizontal = LayoutVirtual(klass,
                                       {.name = "SetHorizontal",
                                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                            static_cast<GUILayoutEntry*>(self)->SetHorizontal(LayoutArgFloat(args, 0),
                                                                                              LayoutArgFloat(args, 1));
                                            return nullptr;
                                        },
                                        .parameters = {floatType, floatType}},
                                       base != nullptr ? base->setHorizontal : nullptr);
    made.setVertical = LayoutVirtual(klass,
                                     {.name = "SetVertical",
                                      .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                          static_cast<GUILayoutEntry*>(self)->SetVertical(LayoutArgFloat(args, 0),
                                                                                          LayoutArgFloat(args, 1));
                                          return nullptr;
                                      },
                                      .parameters = {floatType, floatType}},
                                     base != nullptr ? base->setVertical : nullptr);
    made.applyStyleSettings = LayoutVirtual(klass,
                                            {.name = "ApplyStyleSettings",
                                             .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                                 static_cast<GUILayoutEntry*>(self)->ApplyStyleSettings(
                                                     static_cast<GUIStyle*>(args[0]));
                                                 return nullptr;
                                             },
                                             .parameters = {styleType}},
                                            base != nullptr ? base->applyStyleSettings : nullptr);
    made.applyOptions = LayoutVirtual(klass,
                                      {.name = "ApplyOptions",
                                       .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                           static_cast<GUILayoutEntry*>(self)->ApplyOptions(
                                               static_cast<BrannocArray*>(args[0]));
                                           return nullptr;
                                       },
                                       .parameters = {optionsType}},
                                      base != nullptr ? base->applyOptions : nullptr);
    return made;
}
}

// Registers the classes from base to derived, since each definition needs its parent and each set
// of virtual methods needs that of its base. Rect, GUIStyle, RectOffset and GUIContent must be
// registered already, because their types are taken at the start.
void RegisterGUILayoutEntries(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    BrannocType* rectType = brannoc_class_get_type(Rect::s_Class);
    BrannocType* styleType = brannoc_class_get_type(GUIStyle::s_Class);
    BrannocType* offsetType = brannoc_class_get_type(RectOffset::s_Class);
    BrannocType* contentType = brannoc_class_get_type(GUIContent::s_Class);

    // GUILayoutOption and its Type.
    GUILayoutOption::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                            .name = "GUILayoutOption",
                                                            .flags = brannoc::kClassSealed,
                                                            .size = sizeof(GUILayoutOption)});
    GUILayoutOption::s_TypeClass = DefineEnum(image, "GUILayoutOption/Type");
    // The position in this list is the value of the member, from fixedWidth as 0 to spacing as 13.
    // The order has to agree with the constants of GUILayoutOption used in the switches. The align
    // members and equalSize are not handled by those switches and have no effect there.
    const char* const typeNames[] = {"fixedWidth", "fixedHeight",   "minWidth",   "maxWidth",    "minHeight",
                                     "maxHeight",  "stretchWidth",  "stretchHeight", "alignStart", "alignMiddle",
                                     "alignEnd",   "alignJustify", "equalSize",  "spacing"};
    for (int32_t i = 0; i < (int32_t)(sizeof(typeNames) / sizeof(typeNames[0])); ++i)
        brannoc::AddEnumMember(GUILayoutOption::s_TypeClass, typeNames[i], i);
    BrannocType* optionType = brannoc_class_get_type(GUILayoutOption::s_Class);
    BrannocType* optionsType = brannoc_class_get_type(brannoc_array_class_get(GUILayoutOption::s_Class, 1));
    LayoutAddField(GUILayoutOption::s_Class, "type", brannoc_class_get_type(GUILayoutOption::s_TypeClass),
                   brannoc::FieldOffset(&GUILayoutOption::type));
    LayoutAddField(GUILayoutOption::s_Class, "value", objectType, brannoc::FieldOffset(&GUILayoutOption::value));
    brannoc::AddMethod(GUILayoutOption::s_Class,
                       {.name = ".ctor",
                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                            GUILayoutOption* option = static_cast<GUILayoutOption*>(self);
                            // The enum arrives as a pointer to its int, the value as an object
                            // reference that is stored without a check.
                            option->type = *static_cast<int32_t*>(args[0]);
                            option->value = static_cast<BrannocObject*>(args[1]);
                            return nullptr;
                        },
                        .parameters = {brannoc_class_get_type(GUILayoutOption::s_TypeClass), objectType}});
    (void)optionType;

    // GUILayoutEntry
    GUILayoutEntry::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUILayoutEntry", .size = sizeof(GUILayoutEntry)});
    // The fields are registered at their offsets in the native struct, so scripts and native code
    // work on the same memory. A changed field type has to be changed here as well.
    BrannocClass* entry = GUILayoutEntry::s_Class;
    LayoutAddField(entry, "minWidth", floatType, brannoc::FieldOffset(&GUILayoutEntry::minWidth));
    LayoutAddField(entry, "maxWidth", floatType, brannoc::FieldOffset(&GUILayoutEntry::maxWidth));
    LayoutAddField(entry, "minHeight", floatType, brannoc::FieldOffset(&GUILayoutEntry::minHeight));
    LayoutAddField(entry, "maxHeight", floatType, brannoc::FieldOffset(&GUILayoutEntry::maxHeight));
    LayoutAddField(entry, "rect", rectType, brannoc::FieldOffset(&GUILayoutEntry::rect));
    LayoutAddField(entry, "stretchWidth", intType, brannoc::FieldOffset(&GUILayoutEntry::stretchWidth));
    LayoutAddField(entry, "stretchHeight", intType, brannoc::FieldOffset(&GUILayoutEntry::stretchHeight));
    brannoc::AddField(entry, {.name = "m_Style", .type = styleType, .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(&GUILayoutEntry::m_Style)});
    brannoc::AddField(entry, {.name = "kDummyRect", .type = rectType,
                              .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC,
                              .staticAddress = &GUILayoutEntry::kDummyRect});
    brannoc::AddField(entry, {.name = "indent", .type = intType,
                              .attributes = BRANNOC_FIELD_FAMILY | BRANNOC_FIELD_STATIC,
                              .staticAddress = &GUILayoutEntry::indent});
    brannoc::AddMethod(entry, {.name = ".ctor",
                               .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                   GUIStyle* style = static_cast<GUIStyle*>(args[4]);
                                   GUILayoutEntry::Construct(static_cast<GUILayoutEntry*>(self),
                                                             LayoutArgFloat(args, 0), LayoutArgFloat(args, 1),
                                                             LayoutArgFloat(args, 2), LayoutArgFloat(args, 3),
                                                             style != nullptr ? style : GUIStyle::none());
                                   return nullptr;
                               },
                               .parameters = {floatType, floatType, floatType, floatType, styleType}});
    brannoc::AddMethod(entry, {.name = ".ctor",
                               .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                   GUILayoutEntry* made = static_cast<GUILayoutEntry*>(self);
                                   GUILayoutEntry::Construct(made, LayoutArgFloat(args, 0), LayoutArgFloat(args, 1),
                                                             LayoutArgFloat(args, 2), LayoutArgFloat(args, 3),
                                                             static_cast<GUIStyle*>(args[4]));
                                   made->ApplyOptions(static_cast<BrannocArray*>(args[5]));
                                   return nullptr;
                               },
                               .parameters = {floatType, floatType, floatType, floatType, styleType, optionsType}});
    brannoc::AddMethod(entry, {.name = "get_style",
                               .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                   return static_cast<GUILayoutEntry*>(self)->style();
                               },
                               .returnType = styleType});
    brannoc::AddMethod(entry, {.name = "set_style",
                               .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                   static_cast<GUILayoutEntry*>(self)->set_style(static_cast<GUIStyle*>(args[0]));
                                   return nullptr;
                               },
                               .parameters = {styleType}});
    const LayoutVirtuals entryVirtuals = LayoutAddVirtuals(entry, nullptr, offsetType, styleType, optionsType);

    // GUILayoutGroup
    GUILayoutGroup::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUILayoutGroup", .parent = entry, .size = sizeof(GUILayoutGroup)});
    BrannocClass* group = GUILayoutGroup::s_Class;
    // The list type must be built from the same entry class that GUILayoutGroup::Construct passes
    // to NewList, or the field would declare another type than the object it holds.
    LayoutAddField(group, "entries", brannoc_class_get_type(brannoc::GenericListClass(entry)),
                   brannoc::FieldOffset(&GUILayoutGroup::entries));
    LayoutAddField(group, "isVertical", boolType, brannoc::FieldOffset(&GUILayoutGroup::isVertical));
    LayoutAddField(group, "resetCoords", boolType, brannoc::FieldOffset(&GUILayoutGroup::resetCoords));
    LayoutAddField(group, "spacing", floatType, brannoc::FieldOffset(&GUILayoutGroup::spacing));
    LayoutAddField(group, "isWindow", boolType, brannoc::FieldOffset(&GUILayoutGroup::isWindow));
    LayoutAddField(group, "windowID", intType, brannoc::FieldOffset(&GUILayoutGroup::windowID));
    LayoutAddField(group, "cursor", intType, brannoc::FieldOffset(&GUILayoutGroup::cursor));
    LayoutAddField(group, "stretchableCountX", intType, brannoc::FieldOffset(&GUILayoutGroup::stretchableCountX));
    LayoutAddField(group, "stretchableCountY", intType, brannoc::FieldOffset(&GUILayoutGroup::stretchableCountY));
    LayoutAddField(group, "userSpecifiedWidth", boolType, brannoc::FieldOffset(&GUILayoutGroup::userSpecifiedWidth));
    LayoutAddField(group, "userSpecifiedHeight", boolType,
                   brannoc::FieldOffset(&GUILayoutGroup::userSpecifiedHeight));
    LayoutAddField(group, "childMinWidth", floatType, brannoc::FieldOffset(&GUILayoutGroup::childMinWidth));
    LayoutAddField(group, "childMaxWidth", floatType, brannoc::FieldOffset(&GUILayoutGroup::childMaxWidth));
    LayoutAddField(group, "childMinHeight", floatType, brannoc::FieldOffset(&GUILayoutGroup::childMinHeight));
    LayoutAddField(group, "childMaxHeight", floatType, brannoc::FieldOffset(&GUILayoutGroup::childMaxHeight));
    brannoc::AddField(group, {.name = "m_Margin", .type = offsetType, .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(&GUILayoutGroup::m_Margin)});
    brannoc::AddMethod(group, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                   GUILayoutGroup::Construct(static_cast<GUILayoutGroup*>(self));
                                   return nullptr;
                               }});
    brannoc::AddMethod(group, {.name = ".ctor",
                               .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                   GUILayoutGroup* made = static_cast<GUILayoutGroup*>(self);
                                   // The group is fully built with the empty style first, since
                                   // applying a style writes to the margin object made there.
                                   // Style and options then follow in the same order as in
                                   // GUILayoutGroup::New.
                                   GUILayoutGroup::Construct(made);
                                   made->ApplyStyleSettings(static_cast<GUIStyle*>(args[0]));
                                   made->ApplyOptions(static_cast<BrannocArray*>(args[1]));
                                   return nullptr;
                               },
                               .parameters = {styleType, optionsType}});
    const LayoutVirtuals groupVirtuals = LayoutAddVirtuals(group, &entryVirtuals, offsetType, styleType, optionsType);
    brannoc::AddMethod(group, {.name = "Add",
                               .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                   static_cast<GUILayoutGroup*>(self)->Add(static_cast<GUILayoutEntry*>(args[0]));
                                   return nullptr;
                               },
                               .parameters = {brannoc_class_get_type(entry)}});
    brannoc::AddMethod(group, {.name = "ResetCursor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                   static_cast<GUILayoutGroup*>(self)->ResetCursor();
                                   return nullptr;
                               }});
    brannoc::AddMethod(group, {.name = "GetNext",
                               .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                   return static_cast<GUILayoutGroup*>(self)->GetNext();
                               },
                               .returnType = brannoc_class_get_type(entry)});

    // GUIScrollGroup: the four passes.
    GUIScrollGroup::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUIScrollGroup", .parent = group, .size = sizeof(GUIScrollGroup)});
    BrannocClass* scroll = GUIScrollGroup::s_Class;
    const struct
    {
        const char* name;
        BrannocType* type;
        size_t offset;
    } scrollFields[] = {
        {"calcMinWidth", floatType, brannoc::FieldOffset(&GUIScrollGroup::calcMinWidth)},
        {"calcMaxWidth", floatType, brannoc::FieldOffset(&GUIScrollGroup::calcMaxWidth)},
        {"calcMinHeight", floatType, brannoc::FieldOffset(&GUIScrollGroup::calcMinHeight)},
        {"calcMaxHeight", floatType, brannoc::FieldOffset(&GUIScrollGroup::calcMaxHeight)},
        {"clientWidth", floatType, brannoc::FieldOffset(&GUIScrollGroup::clientWidth)},
        {"clientHeight", floatType, brannoc::FieldOffset(&GUIScrollGroup::clientHeight)},
        {"allowHorizontalScroll", boolType, brannoc::FieldOffset(&GUIScrollGroup::allowHorizontalScroll)},
        {"allowVerticalScroll", boolType, brannoc::FieldOffset(&GUIScrollGroup::allowVerticalScroll)},
        {"needsHorizontalScrollbar", boolType, brannoc::FieldOffset(&GUIScrollGroup::needsHorizontalScrollbar)},
        {"needsVerticalScrollbar", boolType, brannoc::FieldOffset(&GUIScrollGroup::needsVerticalScrollbar)},
        {"horizontalScrollbar", styleType, brannoc::FieldOffset(&GUIScrollGroup::horizontalScrollbar)},
        {"verticalScrollbar", styleType, brannoc::FieldOffset(&GUIScrollGroup::verticalScrollbar)},
    };
    for (const auto& field : scrollFields)
        LayoutAddField(scroll, field.name, field.type, field.offset);
    brannoc::AddMethod(scroll, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                    GUIScrollGroup::Construct(static_cast<GUIScrollGroup*>(self));
                                    return nullptr;
                                }});
    // The scroll group overrides the methods of the group, not those of the entry. The result is
    // not kept because no class registered here derives from it.
    LayoutAddVirtuals(scroll, &groupVirtuals, offsetType, styleType, optionsType);

    // GUIWordWrapSizer
    GUIWordWrapSizer::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                             .name = "GUIWordWrapSizer",
                                                             .parent = entry,
                                                             .flags = brannoc::kClassSealed,
                                                             .size = sizeof(GUIWordWrapSizer)});
    BrannocClass* wrap = GUIWordWrapSizer::s_Class;
    brannoc::AddField(wrap, {.name = "m_Content", .type = contentType, .attributes = BRANNOC_FIELD_PRIVATE,
                             .offset = brannoc::FieldOffset(&GUIWordWrapSizer::m_Content)});
    LayoutAddField(wrap, "forcedMinHeight", floatType, brannoc::FieldOffset(&GUIWordWrapSizer::forcedMinHeight));
    LayoutAddField(wrap, "forcedMaxHeight", floatType, brannoc::FieldOffset(&GUIWordWrapSizer::forcedMaxHeight));
    brannoc::AddMethod(wrap, {.name = ".ctor",
                              .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                  GUIWordWrapSizer* sizer = static_cast<GUIWordWrapSizer*>(self);
                                  GUIStyle* style = static_cast<GUIStyle*>(args[0]);
                                  // Repeats the steps of GUIWordWrapSizer::New on an object the
                                  // runtime has already allocated. A change to the order or the
                                  // saved heights has to be made in both places.
                                  GUILayoutEntry::Construct(sizer, 0, 0, 0, 0, style != nullptr ? style : GUIStyle::none());
                                  sizer->m_Content = GUIContent::New(static_cast<GUIContent*>(args[1]));
                                  sizer->ApplyOptions(static_cast<BrannocArray*>(args[2]));
                                  sizer->forcedMinHeight = sizer->minHeight;
                                  sizer->forcedMaxHeight = sizer->maxHeight;
                                  return nullptr;
                              },
                              .parameters = {styleType, contentType, optionsType}});
    LayoutAddVirtuals(wrap, &entryVirtuals, offsetType, styleType, optionsType);
}
}

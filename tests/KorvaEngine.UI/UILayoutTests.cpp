// Layout groups, the grid, layout elements and fitters in whole players: each layout built in code on an overlay
// canvas, laid out by one frame on the recording device and read back from the children's rect transforms; and
// headless on Mesa, a fitted vertical stack of images and a horizontal line that follows a text's width, kept as
// PNG files. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KorvaEngine.UI/AspectRatioFitter.h"
#include "KorvaEngine.UI/ContentSizeFitter.h"
#include "KorvaEngine.UI/GridLayoutGroup.h"
#include "KorvaEngine.UI/HorizontalLayoutGroup.h"
#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/LayoutElement.h"
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine.UI/VerticalLayoutGroup.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/Font.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/TextRendering/Font.h"
#include "UIPlayerScene.h"

namespace
{
using Anchor = KE::TextAnchor;

// Where a layout put a child: the inset from the parent's left and top edges and the size, read from anchors on
// those edges (left for x, top for y), the anchored position and the size delta.
struct Placed
{
    // The y value grows downwards from the parent's top edge, so the rows below can be read as a
    // page: {65, 0, 50, 0} is 65 from the left, at the top, 50 wide and 0 high.
    float x, y, width, height;
};

// Stateless helpers shared by both fixtures. Everything is static and works on the objects passed
// in or on the one registry that GraphicScene gives out, so the fixtures can inherit it next to
// their own base class without storing anything.
struct LayoutScene
{
    // Goes from the native component to its script-side wrapper. The tests use both sides: the
    // wrapper for the script properties, the native rect where a change should come from outside
    // the script API.
    static KE::RectTransform* RectOf(Korva::GameObject& gameObject)
    {
        return GraphicWrapper<KE::RectTransform>(gameObject.QueryComponent<UI::RectTransform>());
    }

    template<class T>
    static T* AddUI(Korva::GameObject& gameObject)
    {
        // The cast is unchecked. It holds because the object was created from T's own class, so T
        // must be the exact type whose s_Class is used.
        return static_cast<T*>(GraphicScene::Add(gameObject, T::s_Class));
    }

    // A child with a layout element giving the six sizes (min, preferred, flexible width, then height).
    static KUI::LayoutElement* MakeChild(const char* name, Korva::GameObject& parent, std::array<float, 6> sizes,
                                         Korva::GameObject** made = nullptr)
    {
        // The 7 x 9 start size matches no size expected of a placed child, so a child the layout
        // failed to touch shows up as a mismatch. The test for skipped children relies on the same
        // numbers to see that a rect was left alone.
        Korva::GameObject& child = GraphicScene::MakeRect(name, &parent, 7.0f, 9.0f);
        if (made != nullptr)
            *made = &child;
        auto* element = AddUI<KUI::LayoutElement>(child);
        // A negative value (kNone) means the element says nothing for that size. It adds nothing
        // to the sums: three children with a preferred width of 50 and no minimum give a minimum
        // width of 20, which is the two gaps of 10 alone.
        element->set_minWidth(sizes[0]);
        element->set_preferredWidth(sizes[1]);
        element->set_flexibleWidth(sizes[2]);
        element->set_minHeight(sizes[3]);
        element->set_preferredHeight(sizes[4]);
        element->set_flexibleHeight(sizes[5]);
        return element;
    }

    // Undoes the pivot to get plain edges. With the pivot in the centre, a child 50 x 50 at
    // anchored position (90, -25) comes out as x = 90 - 25 = 65 and y = 25 - 25 = 0.
    static Placed PlacedOf(KE::RectTransform* rect)
    {
        // The formula below holds only when both anchors sit on the left and top edges, because
        // only then is the size delta the size itself. Checking them here also proves that the
        // group took over the child's anchors.
        const KE::Vector2 min = rect->anchorMin(), max = rect->anchorMax();
        EXPECT_EQ(0.0f, min.x);
        EXPECT_EQ(0.0f, max.x);
        EXPECT_EQ(1.0f, min.y);
        EXPECT_EQ(1.0f, max.y);
        const KE::Vector2 size = rect->sizeDelta(), pos = rect->anchoredPosition(), pivot = rect->pivot();
        // The anchored position points at the pivot and its y axis goes up, so y is negated, and
        // the part of the height above the pivot, 1 - pivot.y, is taken off to reach the top edge.
        return {pos.x - size.x * pivot.x, -pos.y - size.y * (1.0f - pivot.y), size.x, size.y};
    }

    // Compares with a tolerance since several rows share 130 units among three children, which no
    // float holds exactly. The checks don't stop the test, so one bad child still lets the others
    // report.
    static void ExpectPlaced(KE::RectTransform* rect, const Placed& expected)
    {
        const Placed got = PlacedOf(rect);
        EXPECT_NEAR(expected.x, got.x, 1e-3f) << "x";
        EXPECT_NEAR(expected.y, got.y, 1e-3f) << "y";
        EXPECT_NEAR(expected.width, got.width, 1e-3f) << "width";
        EXPECT_NEAR(expected.height, got.height, 1e-3f) << "height";
    }

    // The group's reported min, preferred and flexible width, then height.
    static std::array<float, 6> Totals(KUI::LayoutGroup* group)
    {
        // The order matches the six sizes MakeChild takes, so a row's totals and its children read
        // the same way.
        return {group->minWidth(),  group->preferredWidth(),  group->flexibleWidth(),
                group->minHeight(), group->preferredHeight(), group->flexibleHeight()};
    }

    // Tells how many rebuilds wait right now. A frame works them off, so the number is only
    // meaningful after a change and before the next Frame().
    static int32_t Queued() { return GraphicScene::Registry()->m_LayoutRebuildQueue->Count(); }

    // The rect the first queued rebuild is for, or "" when nothing is queued.
    static std::string QueuedRoot()
    {
        if (Queued() == 0)
            return "";
        // Looks at the first entry only. That is enough to name the layout root a change went to,
        // but it doesn't show whether more entries follow; the callers run a frame afterwards and
        // check for an empty queue.
        return KUI::ICanvasElement::transform(GraphicScene::Registry()->m_LayoutRebuildQueue->get_Item(0))->name();
    }

    // Makes an all-white sprite covering its whole texture, so the colour set on an image is the
    // colour that reaches the picture. Its pixel size is also the image's preferred size: a 64 x
    // 32 sprite makes a group see a width of 64.
    static KE::Sprite* SolidSprite(float width, float height)
    {
        KE::Ref<KE::Texture2D> texture =
            KE::Texture2D::New(int32_t(width), int32_t(height), KE::TextureFormat::ARGB32, false);
        const int32_t count = int32_t(width * height);
        // The script array holds the colours as values in one block, so each slot is addressed by
        // the element size and written in place. The size passed below must be that of the array's
        // element class.
        BrannocArray* colors = brannoc_array_new(brannoc_domain_get(), KE::Color::s_Class, count);
        for (int32_t i = 0; i < count; ++i)
            *reinterpret_cast<KE::Color*>(brannoc_array_addr_with_size(colors, (int32_t)sizeof(KE::Color), i)) =
                KE::Color(1, 1, 1, 1);
        texture->SetPixels(colors);
        texture->Apply(false, false);
        KE::Rect rect(0, 0, width, height);
        KE::Vector2 pivot(0.5f, 0.5f);
        KE::Vector4 borders(0, 0, 0, 0);
        return KE::Sprite::INTERNAL_CALL_Create(texture.Get(), &rect, &pivot, 100.0f, 0, KE::SpriteMeshType::FullRect,
                                                &borders)
            .Get();
    }

    // The 10 x 10 start rect is meant to be replaced by the group the image is put in. The object
    // comes back through the last argument for callers that need its rect or want to add a layout
    // element to it.
    static KUI::Image* MakeImage(const char* name, Korva::GameObject& parent, KE::Sprite* sprite,
                                 const KE::Color& color, Korva::GameObject** made = nullptr)
    {
        Korva::GameObject& gameObject = GraphicScene::MakeRect(name, &parent, 10.0f, 10.0f);
        if (made != nullptr)
            *made = &gameObject;
        auto* image = AddUI<KUI::Image>(gameObject);
        image->set_sprite(sprite);
        image->set_color(color);
        return image;
    }

    // Looks the font up among the engine's built-in resources, so the tests that make text depend
    // on those being available in the player.
    static KE::Font* ScriptFont()
    {
        return GraphicWrapper<KE::Font>(GetBuiltinResourceManager().GetResource(ClassID(Font), "Arial.ttf"));
    }

    // Gives the label a font and a size before its string, since a preferred width can't be
    // measured without them. Only the string changes later, so widths within one test are
    // comparable.
    static KUI::Text* MakeText(Korva::GameObject& gameObject, const char* text)
    {
        auto* label = AddUI<KUI::Text>(gameObject);
        label->set_font(ScriptFont());
        label->set_fontSize(20);
        label->set_text(brannoc::NewString(text));
        return label;
    }
};

// Fixture for the tests that read rects back without looking at pixels. The helpers come in
// through protected inheritance, so test bodies call them by their plain names.
class UILayoutTest : public UIGraphicTest, protected LayoutScene
{
protected:
    void SetUp() override
    {
        // Has to be set before the base SetUp runs, because it is an input to that call; set
        // afterwards, it would come too late for the player being started.
        m_BuiltinResources = true;
        UIGraphicTest::SetUp();
    }
};

// Fixture for the tests that render and compare pixels. It adds only the helpers and leaves the
// start of the scene to each test.
class UILayoutFrameTest : public UIGraphicFrameTest, protected LayoutScene
{
};

// Any negative size counts as not given; -1 is the value used throughout.
constexpr float kNone = -1.0f;
// One child's share of the surplus in the force expand rows: 300 units less the preferred 170 (3 x
// 50 + 2 x 10) leaves 130 for three children.
constexpr float kThird = 130.0f / 3.0f;
}

// The line groups' placement and reported sizes: one row per layout, children sized by layout elements.
TEST_F(UILayoutTest, LineGroupsPlaceAndMeasureChildren)
{
    // One layout to build and what it must give. The expected rects are in the order of the
    // children, and the totals are in the order of Totals().
    struct Row
    {
        const char* what;
        bool vertical;
        float width, height;
        std::array<int32_t, 4> padding; // left, right, top, bottom
        float spacing;
        Anchor alignment;
        bool expandWidth, expandHeight;
        std::vector<std::array<float, 6>> children;
        std::vector<Placed> expected;
        std::array<float, 6> totals;
    };
    // Only the width is given, so without expansion such a child ends up 0 high, as in the first
    // row; with the height expanded it takes the holder's full 100.
    const std::array<float, 6> pref50W = {kNone, 50, kNone, kNone, kNone, kNone};
    const std::array<float, 6> pref50H = {kNone, kNone, kNone, kNone, 50, kNone};
    // With a minimum below the preferred size a child can be squeezed. In a width of 100 the two
    // together lie 20 of the 80 units between 80 and 160, so each gets 40 + 0.25 x 40 = 50. Below
    // 80 they stay at 40 and stick out.
    const std::array<float, 6> min40pref80 = {40, 80, kNone, kNone, kNone, kNone};
    // Without expansion the block is aligned as a whole: 170 in 300 leaves 130, so centring starts
    // at 65 and lower alignment at 130. On the cross axis each child is aligned alone: 10 of
    // padding on both sides leaves 80, a flexible child takes it all, a 30 high one starts at 10 +
    // 50 / 2 = 35. Forced expansion counts each child as flexible by at least 1, which is added
    // along the line (3) but not across it (1).
    const Row rows[] = {
        {"centred line without expansion", false, 300, 100, {0, 0, 0, 0}, 10, Anchor::UpperCenter, false, false,
         {pref50W, pref50W, pref50W},
         {{65, 0, 50, 0}, {125, 0, 50, 0}, {185, 0, 50, 0}},
         {20, 170, 0, 0, 0, 0}},
        {"force expand shares the surplus", false, 300, 100, {0, 0, 0, 0}, 10, Anchor::UpperCenter, true, true,
         {pref50W, pref50W, pref50W},
         {{0, 0, 50 + kThird, 100}, {60 + kThird, 0, 50 + kThird, 100}, {120 + 2 * kThird, 0, 50 + kThird, 100}},
         {20, 170, 3, 0, 0, 1}},
        {"between minimum and preferred", false, 100, 50, {0, 0, 0, 0}, 0, Anchor::UpperLeft, true, true,
         {min40pref80, min40pref80},
         {{0, 0, 50, 50}, {50, 0, 50, 50}},
         {80, 160, 2, 0, 0, 1}},
        {"narrower than the minimums overflows", false, 60, 50, {0, 0, 0, 0}, 0, Anchor::UpperLeft, true, true,
         {min40pref80, min40pref80},
         {{0, 0, 40, 50}, {40, 0, 40, 50}},
         {80, 160, 2, 0, 0, 1}},
        {"lower left, no expansion: content at the bottom", true, 100, 300, {0, 0, 0, 0}, 10, Anchor::LowerLeft, true,
         false,
         {pref50H, pref50H, pref50H},
         {{0, 130, 100, 50}, {0, 190, 100, 50}, {0, 250, 100, 50}},
         {0, 0, 1, 20, 170, 0}},
        {"lower left with expansion fills the height", true, 100, 300, {0, 0, 0, 0}, 10, Anchor::LowerLeft, true, true,
         {pref50H, pref50H, pref50H},
         {{0, 0, 100, 50 + kThird}, {0, 60 + kThird, 100, 50 + kThird}, {0, 120 + 2 * kThird, 100, 50 + kThird}},
         {0, 0, 1, 20, 170, 3}},
        {"cross axis: flexible fills, inflexible aligned in the padding", false, 200, 100, {10, 10, 10, 10}, 0,
         Anchor::MiddleCenter, false, false,
         {{kNone, 50, kNone, kNone, 30, 1}, {kNone, 50, kNone, kNone, 30, kNone}},
         {{50, 10, 50, 80}, {100, 35, 50, 30}},
         {20, 120, 0, 20, 50, 1}},
        {"padding and spacing around one child", false, 200, 100, {5, 15, 20, 10}, 10, Anchor::UpperLeft, false, false,
         {{kNone, 40, kNone, kNone, 30, kNone}},
         {{5, 20, 40, 30}},
         {20, 60, 0, 30, 60, 0}},
        {"no children: no spacing taken off", false, 200, 100, {5, 15, 20, 10}, 10, Anchor::UpperLeft, false, false,
         {},
         {},
         {20, 20, 0, 30, 30, 0}},
    };
    // One canvas serves all rows. It has no layout group, so each holder keeps the size given to
    // it and the rows don't disturb each other.
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Korva::GameObject& holder = MakeRect(row.what, &canvas, row.width, row.height);
        // The two group types are siblings, so one arm is cast to the shared base to give the
        // conditional expression a common type.
        KUI::HorizontalOrVerticalLayoutGroup* group =
            row.vertical ? static_cast<KUI::HorizontalOrVerticalLayoutGroup*>(AddUI<KUI::VerticalLayoutGroup>(holder))
                         : AddUI<KUI::HorizontalLayoutGroup>(holder);
        group->set_padding(KE::RectOffset::New(row.padding[0], row.padding[1], row.padding[2], row.padding[3]));
        group->set_spacing(row.spacing);
        group->set_childAlignment(row.alignment);
        group->set_childForceExpandWidth(row.expandWidth);
        group->set_childForceExpandHeight(row.expandHeight);
        std::vector<KE::RectTransform*> children;
        // Children are made in row order, and that order is also the order of placement, so index
        // i in the vector belongs to expected rect i.
        for (const auto& sizes : row.children)
        {
            Korva::GameObject* child = nullptr;
            MakeChild("Child", holder, sizes, &child);
            children.push_back(RectOf(*child));
        }
        // Neither the totals nor the rects are valid before this; the layout pass in the frame
        // measures the children and then places them.
        Frame();
        const std::array<float, 6> totals = Totals(group);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(row.totals[i], totals[i], 1e-3f) << "total " << i;
        // For the row without children this loop does nothing and the totals carry the check: the
        // width must be 5 + 15 = 20, where taking off one gap too many would give 10.
        for (size_t i = 0; i < children.size(); ++i)
        {
            SCOPED_TRACE(i);
            ExpectPlaced(children[i], row.expected[i]);
        }
    }
}

// Children that take no part: inactive, ignored by an enabled or a disabled layout element, a plain transform.
// They are neither measured nor placed and keep their rects.
TEST_F(UILayoutTest, ChildCollectionSkipsWhatTakesNoPart)
{
    // One way for a child to stand aside. The function builds it under the given parent and
    // returns it, so the test can look at its rect later.
    struct Row
    {
        const char* what;
        std::function<Korva::GameObject&(Korva::GameObject& parent)> makeMiddle;
    };
    // Each middle child that has a layout element asks for a width of 40, so counting it by
    // mistake would change both the total and the place of the last child.
    const Row rows[] = {
        {"inactive",
         [](Korva::GameObject& parent) -> Korva::GameObject& {
             Korva::GameObject* made = nullptr;
             MakeChild("Middle", parent, {kNone, 40, kNone, kNone, kNone, kNone}, &made);
             GraphicWrapper<KE::GameObject>(made)->SetActive(false);
             return *made;
         }},
        {"ignored by an enabled element",
         [](Korva::GameObject& parent) -> Korva::GameObject& {
             Korva::GameObject* made = nullptr;
             MakeChild("Middle", parent, {kNone, 40, kNone, kNone, kNone, kNone}, &made)->set_ignoreLayout(true);
             return *made;
         }},
        {"ignored by a disabled element",
         [](Korva::GameObject& parent) -> Korva::GameObject& {
             Korva::GameObject* made = nullptr;
             KUI::LayoutElement* element = MakeChild("Middle", parent, {kNone, 40, kNone, kNone, kNone, kNone}, &made);
             element->set_ignoreLayout(true);
             // Switching the element off must not bring the child back into the layout: the ignore
             // flag counts even on a disabled element.
             element->set_enabled(false);
             return *made;
         }},
        {"plain transform",
         [](Korva::GameObject& parent) -> Korva::GameObject& {
             // Created with a plain Transform in place of a rect transform, so there is no rect a
             // group could place and the query for one further down gives null.
             Korva::GameObject& made = CreateGameObjectWithHideFlags("Middle", true, 0, "Transform", nullptr);
             made.QueryComponent<Transform>()->SetParent(parent.QueryComponent<Transform>());
             return made;
         }},
    };
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Korva::GameObject& holder = MakeRect(row.what, &canvas, 200, 100);
        auto* group = AddUI<KUI::HorizontalLayoutGroup>(holder);
        group->set_padding(KE::RectOffset::New(5, 5, 0, 0));
        group->set_spacing(10);
        group->set_childForceExpandWidth(false);
        group->set_childForceExpandHeight(false);
        Korva::GameObject* first = nullptr;
        Korva::GameObject* last = nullptr;
        MakeChild("First", holder, {kNone, 40, kNone, kNone, kNone, kNone}, &first);
        // Made between the other two so that it also lies between them in the child order. A child
        // wrongly taken in would push the last one from 55 to 105.
        Korva::GameObject& middle = row.makeMiddle(holder);
        MakeChild("Last", holder, {kNone, 40, kNone, kNone, kNone, kNone}, &last);
        UI::RectTransform* middleRect = middle.QueryComponent<UI::RectTransform>();
        // A position no layout here would give, so any write by the group is noticed. The plain
        // transform has no rect and skips this.
        if (middleRect != nullptr)
            middleRect->SetAnchoredPosition(Vector2f(3.0f, 4.0f));
        Frame();
        // Padding 5 + 5, two children of 40 and one gap of 10. With the middle child counted it
        // would be 150.
        EXPECT_EQ(100.0f, group->preferredWidth());
        EXPECT_EQ(2, group->rectChildren()->Count());
        ExpectPlaced(RectOf(*first), {5, 0, 40, 0});
        // 5 of padding + 40 + one gap of 10; a second gap for the skipped child would show here.
        ExpectPlaced(RectOf(*last), {55, 0, 40, 0});
        if (middleRect != nullptr)
        {
            // Size, position and anchors are all as they were made. Centre anchors are the telling
            // part, as a placed child has its anchors moved to the left and top edges.
            EXPECT_EQ(Vector2f(7.0f, 9.0f), middleRect->GetSizeDelta());
            EXPECT_EQ(Vector2f(3.0f, 4.0f), middleRect->GetAnchoredPosition());
            EXPECT_EQ(Vector2f(0.5f, 0.5f), middleRect->GetAnchorMin());
        }
    }
}

// What marks a group's layout: only real changes, the life-cycle hooks, children, animation and (for a root
// group) its own size.
TEST_F(UILayoutTest, GroupDirtyMarks)
{
    // A vertical group holds a grid, so the same cases can tell a root group, whose own rect is
    // queued, from an inner one, whose changes go up to the root.
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& outer = MakeRect("Outer", &canvas, 200, 200);
    auto* line = AddUI<KUI::VerticalLayoutGroup>(outer);
    Korva::GameObject& inner = MakeRect("Inner", &outer, 100, 100);
    auto* grid = AddUI<KUI::GridLayoutGroup>(inner);
    // Building the scene queues rebuilds of its own. They have to be worked off first, or every
    // case below would seem to have caused one.
    Frame();
    ASSERT_EQ(0, Queued());
    // Kept from before the first case, which hands the very same object back; a new object counts
    // as a change even if its values are equal.
    KE::RectOffset* padding = line->padding();
    // The cases run in order on the same two groups and build on each other. Each "same" case
    // repeats the value the group holds at that moment, so it must stay ahead of the "new" case
    // that changes it.
    const struct
    {
        const char* what;
        std::function<void()> apply;
        const char* queued; // the root rect queued, "" for nothing
    } cases[] = {
        {"same padding object", [&] { line->set_padding(padding); }, ""},
        {"new padding object", [&] { line->set_padding(KE::RectOffset::New()); }, "Outer"},
        {"same alignment", [&] { line->set_childAlignment(Anchor::UpperLeft); }, ""},
        {"new alignment", [&] { line->set_childAlignment(Anchor::MiddleRight); }, "Outer"},
        {"same spacing", [&] { line->set_spacing(0.0f); }, ""},
        {"new spacing", [&] { line->set_spacing(4.0f); }, "Outer"},
        {"same expand width", [&] { line->set_childForceExpandWidth(true); }, ""},
        {"new expand width", [&] { line->set_childForceExpandWidth(false); }, "Outer"},
        {"same expand height", [&] { line->set_childForceExpandHeight(true); }, ""},
        {"new expand height", [&] { line->set_childForceExpandHeight(false); }, "Outer"},
        {"same grid settings",
         [&] {
             // Six setters share one case because a single mark from any of them would already
             // fill the queue. The values are the ones a fresh grid has.
             grid->set_startCorner(KUI::GridLayoutGroup::Corner::UpperLeft);
             grid->set_startAxis(KUI::GridLayoutGroup::Axis::Horizontal);
             grid->set_cellSize(KE::Vector2(100, 100));
             grid->set_spacing(KE::Vector2(0, 0));
             grid->set_constraint(KUI::GridLayoutGroup::Constraint::Flexible);
             grid->set_constraintCount(2);
         },
         ""},
        {"new cell size, inner group: its root", [&] { grid->set_cellSize(KE::Vector2(50, 100)); }, "Outer"},
        {"new constraint count", [&] { grid->set_constraintCount(0); }, "Outer"},
        {"disabled", [&] { grid->set_enabled(false); }, "Outer"},
        {"enabled", [&] { grid->set_enabled(true); }, "Outer"},
        {"children changed", [&] { MakeRect("Added", &outer, 10, 10); }, "Outer"},
        {"animation applied", [&] { static_cast<KE::EventSystems::UIBehaviour*>(line)->CallSlot(
                                      KE::EventSystems::UIBehaviour::kOnDidApplyAnimationProperties); },
         "Outer"},
        {"root group's size", [&] { outer.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(220, 200)); },
         "Outer"},
        {"inner group's size", [&] { RectOf(inner)->set_sizeDelta(KE::Vector2(120, 100)); }, ""},
        {"disabled group: no property marks",
         [&] {
             // Disabling marks the layout by itself. The frame after it takes that mark away, so
             // only a mark from the spacing setter could be left when the queue is read.
             line->set_enabled(false);
             Frame();
             line->set_spacing(9.0f);
         },
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.apply();
        // Read before the frame, while the mark is still waiting.
        EXPECT_EQ(c.queued, QueuedRoot());
        Frame();
        // Stops the whole test when something is left over, as the next case would otherwise be
        // blamed for it.
        ASSERT_EQ(0, Queued());
    }
    // The last case left this group disabled, and it still counts as a root: what decides is
    // whether a group sits above it.
    EXPECT_TRUE(line->isRootLayoutGroup());
    // A disabled group parent still makes the inner group no root.
    EXPECT_FALSE(grid->isRootLayoutGroup());
}

// The grid: counts, corners, start axis, alignment and the degenerate cell, one row each.
TEST_F(UILayoutTest, GridPlacesCells)
{
    using Grid = KUI::GridLayoutGroup;
    // One grid and its expected cells. Only positions are listed per child, since every cell must
    // have the row's cell size.
    struct Row
    {
        const char* what;
        float width, height;
        int children;
        Grid::Constraint constraint;
        int32_t count;
        Grid::Corner corner;
        Grid::Axis axis;
        Anchor alignment;
        KE::Vector2 cell, gap;
        std::array<int32_t, 4> padding;
        std::vector<std::array<float, 2>> expected; // x, y of each child
        std::array<float, 4> totals;                // min and preferred width, min and preferred height
    };
    const KE::Vector2 cell(100, 100), noGap(0, 0);
    const std::array<int32_t, 4> noPadding = {0, 0, 0, 0};
    // In a width of 250 two cells of 100 fit, so five children need three rows. A flexible grid
    // reports one column as minimum width and prefers a near-square shape: 300 for five children,
    // 200 for two. Starting from the lower right mirrors the cells inside the used 200 x 300
    // block, not the holder, so the first is at (100, 200). Fixed columns with gaps give 3 x 100 +
    // 2 x 5 = 310 and 3 + 7 + 2 x 100 + 10 = 220.
    const Row rows[] = {
        {"flexible fills rows of two", 250, 400, 5, Grid::Constraint::Flexible, 2, Grid::Corner::UpperLeft,
         Grid::Axis::Horizontal, Anchor::UpperLeft, cell, noGap, noPadding,
         {{0, 0}, {100, 0}, {0, 100}, {100, 100}, {0, 200}},
         {100, 300, 300, 300}},
        {"from the lower right", 250, 400, 5, Grid::Constraint::Flexible, 2, Grid::Corner::LowerRight,
         Grid::Axis::Horizontal, Anchor::UpperLeft, cell, noGap, noPadding,
         {{100, 200}, {0, 200}, {100, 100}, {0, 100}, {100, 0}},
         {100, 300, 300, 300}},
        {"three fixed columns", 400, 400, 6, Grid::Constraint::FixedColumnCount, 3, Grid::Corner::UpperLeft,
         Grid::Axis::Horizontal, Anchor::UpperLeft, cell, KE::Vector2(5, 10), {0, 0, 3, 7},
         {{0, 3}, {105, 3}, {210, 3}, {0, 113}, {105, 113}, {210, 113}},
         {310, 310, 220, 220}},
        {"two fixed rows", 400, 400, 4, Grid::Constraint::FixedRowCount, 2, Grid::Corner::UpperLeft,
         Grid::Axis::Horizontal, Anchor::UpperLeft, cell, noGap, noPadding,
         {{0, 0}, {100, 0}, {0, 100}, {100, 100}},
         {200, 200, 200, 200}},
        {"vertical start axis fills columns", 250, 300, 5, Grid::Constraint::Flexible, 2, Grid::Corner::UpperLeft,
         Grid::Axis::Vertical, Anchor::UpperLeft, cell, noGap, noPadding,
         {{0, 0}, {0, 100}, {0, 200}, {100, 0}, {100, 100}},
         {100, 300, 300, 300}},
        {"middle centre centres the used block", 400, 400, 2, Grid::Constraint::Flexible, 2, Grid::Corner::UpperLeft,
         Grid::Axis::Horizontal, Anchor::MiddleCenter, cell, noGap, noPadding,
         {{100, 150}, {200, 150}},
         {100, 200, 100, 100}},
        {"empty cells stay finite", 100, 100, 3, Grid::Constraint::Flexible, 2, Grid::Corner::UpperLeft,
         Grid::Axis::Horizontal, Anchor::UpperLeft, noGap, noGap, noPadding,
         {{0, 0}, {0, 0}, {0, 0}},
         {0, 0, 0, 0}},
    };
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Korva::GameObject& holder = MakeRect(row.what, &canvas, row.width, row.height);
        auto* grid = AddUI<Grid>(holder);
        grid->set_constraint(row.constraint);
        grid->set_constraintCount(row.count);
        grid->set_startCorner(row.corner);
        grid->set_startAxis(row.axis);
        grid->set_childAlignment(row.alignment);
        grid->set_cellSize(row.cell);
        grid->set_spacing(row.gap);
        grid->set_padding(KE::RectOffset::New(row.padding[0], row.padding[1], row.padding[2], row.padding[3]));
        std::vector<KE::RectTransform*> children;
        // The cells have no layout elements; a grid gives each child the cell size and overwrites
        // the 7 x 9 they start with.
        for (int i = 0; i < row.children; ++i)
            children.push_back(RectOf(MakeRect("Cell", &holder, 7, 9)));
        Frame();
        const float totals[4] = {grid->minWidth(), grid->preferredWidth(), grid->minHeight(), grid->preferredHeight()};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(row.totals[i], totals[i], 1e-3f) << "total " << i;
        // A grid reports no flexible size at all (-1), unlike the line groups, which report 0 when
        // nothing in them is flexible.
        EXPECT_EQ(-1.0f, grid->flexibleWidth());
        EXPECT_EQ(-1.0f, grid->flexibleHeight());
        for (size_t i = 0; i < children.size(); ++i)
        {
            SCOPED_TRACE(i);
            ExpectPlaced(children[i], {row.expected[i][0], row.expected[i][1], row.cell.x, row.cell.y});
        }
    }
}

// A fixed constraint count below 1 lays out as a count of 1, for both constraints and both start axes.
TEST_F(UILayoutTest, GridConstraintCountBelowOneActsAsOne)
{
    using Grid = KUI::GridLayoutGroup;
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& holder = MakeRect("Grid", &canvas, 300, 300);
    auto* grid = AddUI<Grid>(holder);
    // Width and height differ so that mixed-up axes would change the numbers: one column of four
    // cells needs 20 x 120, one row 80 x 30.
    grid->set_cellSize(KE::Vector2(20, 30));
    std::vector<KE::RectTransform*> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(RectOf(MakeRect("Cell", &holder, 7, 9)));
    // Lays the same grid out with the given count and returns ten numbers, the two preferred sizes
    // and the position of each of the four cells, so that whole layouts can be compared at once.
    auto layout = [&](int32_t count) {
        grid->set_constraintCount(count);
        Frame();
        std::vector<float> values = {grid->preferredWidth(), grid->preferredHeight()};
        for (KE::RectTransform* child : children)
        {
            const Placed placed = PlacedOf(child);
            values.insert(values.end(), {placed.x, placed.y});
        }
        return values;
    };
    for (Grid::Constraint constraint : {Grid::Constraint::FixedColumnCount, Grid::Constraint::FixedRowCount})
        for (Grid::Axis axis : {Grid::Axis::Horizontal, Grid::Axis::Vertical})
        {
            grid->set_constraint(constraint);
            grid->set_startAxis(axis);
            // The reference is made anew for each constraint and axis, and the counts 0 and -2 are
            // held against it.
            const std::vector<float> asOne = layout(1);
            for (int32_t count : {0, -2})
            {
                SCOPED_TRACE(testing::Message() << "constraint " << int(constraint) << " axis " << int(axis)
                                                << " count " << count);
                // Compared exactly: a count below 1 must go through the same arithmetic as 1, so
                // there is no rounding to allow for.
                EXPECT_EQ(asOne, layout(count));
                // The property keeps what was set. The lower limit applies only while laying out,
                // so reading the count back still gives 0 or -2.
                EXPECT_EQ(count, grid->constraintCount());
            }
        }
}

// A layout element's values over an image's, in a group; moving it rebuilds the group it left and the one it
// joined.
TEST_F(UILayoutTest, LayoutElementOverridesAndMoves)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    KE::Sprite* sprite = SolidSprite(64, 32);
    // The seen width is checked twice, in the group's total and on the image's own rect, so
    // measuring and placing have to agree.
    const struct
    {
        const char* what;
        float preferredWidth;
        float seen;
    } cases[] = {
        {"preferred width 120 wins over the sprite's 64", 120, 120},
        {"all values -1 change nothing", kNone, 64},
        {"a negative value never wins", -5, 64},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Korva::GameObject& holder = MakeRect(c.what, &canvas, 300, 100);
        auto* group = AddUI<KUI::HorizontalLayoutGroup>(holder);
        // Without this the image would take the whole 300 and its width would say nothing about
        // the preferred one.
        group->set_childForceExpandWidth(false);
        Korva::GameObject* imageObject = nullptr;
        MakeImage("Image", holder, sprite, KE::Color(1, 1, 1, 1), &imageObject);
        // The layout element sits on the same object as the image, so two components offer a width
        // there and the layout has to choose between them.
        AddUI<KUI::LayoutElement>(*imageObject)->set_preferredWidth(c.preferredWidth);
        Frame();
        EXPECT_EQ(c.seen, group->preferredWidth());
        EXPECT_EQ(c.seen, PlacedOf(RectOf(*imageObject)).width);
    }

    Korva::GameObject& left = MakeRect("Left", &canvas, 300, 100);
    Korva::GameObject& right = MakeRect("Right", &canvas, 300, 100);
    // Only the width expansion is turned off. The height still expands, which is why all the rects
    // below are 100 high.
    for (Korva::GameObject* holder : {&left, &right})
        AddUI<KUI::HorizontalLayoutGroup>(*holder)->set_childForceExpandWidth(false);
    Korva::GameObject* mover = nullptr;
    Korva::GameObject* stay = nullptr;
    Korva::GameObject* other = nullptr;
    MakeChild("Mover", left, {kNone, 30, kNone, kNone, kNone, kNone}, &mover);
    MakeChild("Stay", left, {kNone, 40, kNone, kNone, kNone, kNone}, &stay);
    MakeChild("Other", right, {kNone, 50, kNone, kNone, kNone, kNone}, &other);
    Frame();
    ExpectPlaced(RectOf(*stay), {30, 0, 40, 100});
    // No layout is marked by hand here. The move itself has to queue both groups: the left one to
    // close the gap, the right one to make room. The child lands behind the one already there, at
    // x 50.
    RectOf(*mover)->SetParent(KE::Ref<KE::Transform>(RectOf(right)), false);
    Frame();
    // Had the left group not been rebuilt, this child would still be at x 30.
    ExpectPlaced(RectOf(*stay), {0, 0, 40, 100});
    ExpectPlaced(RectOf(*other), {0, 0, 50, 100});
    ExpectPlaced(RectOf(*mover), {50, 0, 30, 100});
}

// The content size fitter in the layout pass; the aspect ratio fitter at once, never with a size that is not
// finite.
TEST_F(UILayoutTest, FittersSizeTheirOwnRect)
{
    using Fit = KUI::ContentSizeFitter::FitMode;
    using Aspect = KUI::AspectRatioFitter::AspectMode;
    Korva::GameObject& canvas = MakeCanvas("Canvas");

    // A text's preferred width, after each change of its string.
    Korva::GameObject& label = MakeRect("Label", &canvas, 10, 30);
    KUI::Text* text = MakeText(label, "Hi");
    auto* fitter = AddUI<KUI::ContentSizeFitter>(label);
    // The vertical fit stays unset, so the height of 30 must come through unchanged.
    fitter->set_horizontalFit(Fit::PreferredSize);
    // Goes from short to long and back to short, so the rect has to shrink as well as grow.
    for (const char* string : {"Hi", "A much longer line", "Mid"})
    {
        SCOPED_TRACE(string);
        text->set_text(brannoc::NewString(string));
        Frame();
        // Without this, a text that measures nothing would pass the comparison below as 0 against
        // 0.
        EXPECT_GT(text->preferredWidth(), 0.0f);
        EXPECT_FLOAT_EQ(text->preferredWidth(), RectOf(label)->rect().width());
        EXPECT_EQ(30.0f, RectOf(label)->rect().height());
    }

    // Unconstrained on both axes leaves the rect; MinSize takes the content's minimum.
    Korva::GameObject& loose = MakeRect("Loose", &canvas, 77, 33);
    // The fitter added next is left as it is made, with no fit chosen on either axis, so the
    // text's size must not reach the rect.
    MakeText(loose, "Some text");
    AddUI<KUI::ContentSizeFitter>(loose);
    Korva::GameObject& column = MakeRect("Column", &canvas, 50, 10);
    auto* columnGroup = AddUI<KUI::VerticalLayoutGroup>(column);
    columnGroup->set_spacing(5);
    // Minimum and preferred heights differ so the two modes can't be confused: 30 + 40 + 5 of
    // spacing is 75, while the preferred sizes would give 125.
    MakeChild("A", column, {kNone, kNone, kNone, 30, 60, kNone});
    MakeChild("B", column, {kNone, kNone, kNone, 40, 60, kNone});
    AddUI<KUI::ContentSizeFitter>(column)->set_verticalFit(Fit::MinSize);
    Frame();
    EXPECT_EQ(KE::Vector2(77, 33), RectOf(loose)->sizeDelta());
    EXPECT_EQ(75.0f, RectOf(column)->rect().height());
    EXPECT_EQ(50.0f, RectOf(column)->rect().width());

    // The aspect fitter, applied as soon as it is set; in a 200 x 100 parent for the parent modes.
    Korva::GameObject& parent = MakeRect("Parent", &canvas, 200, 100);
    const float inf = std::numeric_limits<float>::infinity();
    // The ratio is width over height, so 300 wide at ratio 2 is 150 high. In the 200 x 100 parent
    // a square fits inside at 100 and covers it at 200. Where the ratio would lead to a division
    // by zero or an infinite size, the start size has to stay.
    const struct
    {
        const char* what;
        Aspect mode;
        float ratio;
        KE::Vector2 startSize;
        KE::Vector2 size;
    } cases[] = {
        {"width controls height", Aspect::WidthControlsHeight, 2, KE::Vector2(300, 10), KE::Vector2(300, 150)},
        {"height controls width", Aspect::HeightControlsWidth, 2, KE::Vector2(10, 100), KE::Vector2(200, 100)},
        {"fit in parent", Aspect::FitInParent, 1, KE::Vector2(10, 10), KE::Vector2(100, 100)},
        {"envelope parent", Aspect::EnvelopeParent, 1, KE::Vector2(10, 10), KE::Vector2(200, 200)},
        {"ratio 0, width controls height: kept", Aspect::WidthControlsHeight, 0, KE::Vector2(30, 20),
         KE::Vector2(30, 20)},
        {"ratio 0, envelope: kept", Aspect::EnvelopeParent, 0, KE::Vector2(30, 20), KE::Vector2(30, 20)},
        {"infinite ratio, height controls width: kept", Aspect::HeightControlsWidth, inf, KE::Vector2(30, 20),
         KE::Vector2(30, 20)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Korva::GameObject& fitted = MakeRect(c.what, &parent, c.startSize.x, c.startSize.y);
        UI::RectTransform* native = fitted.QueryComponent<UI::RectTransform>();
        // An offset that shows whether the fitter moved the rect: the parent modes reset it, the
        // others must leave it.
        native->SetAnchoredPosition(Vector2f(5.0f, 6.0f));
        auto* aspect = AddUI<KUI::AspectRatioFitter>(fitted);
        // The ratio goes in before the mode. The other way round, the mode would resize the rect
        // with the ratio it found there, and the rows that expect the start size could no longer
        // be met.
        aspect->set_aspectRatio(c.ratio);
        aspect->set_aspectMode(c.mode);
        // Read without a frame in between, which is what proves that the fitter acts inside the
        // setter.
        const KE::Rect rect = RectOf(fitted)->rect();
        EXPECT_EQ(c.size, KE::Vector2(rect.width(), rect.height()));
        const bool parentMode = c.mode == Aspect::FitInParent || c.mode == Aspect::EnvelopeParent;
        // The ratio test leaves out the envelope row with ratio 0. There nothing is applied, so it
        // keeps its offset like the other modes.
        if (parentMode && c.ratio == 1)
        {
            // Stretched anchors at the centre pivot: centred on the parent.
            EXPECT_EQ(KE::Vector2(0, 0), RectOf(fitted)->anchoredPosition());
            EXPECT_EQ(KE::Vector2(-c.size.x / 2, -c.size.y / 2), KE::Vector2(rect.x(), rect.y()));
        }
        else
            EXPECT_EQ(KE::Vector2(5, 6), RectOf(fitted)->anchoredPosition());
    }

    // A size change is followed at once; only disabling queues a layout rebuild (here, of the group above it).
    Korva::GameObject& grouped = MakeRect("Grouped", &canvas, 100, 100);
    // The group exists to be the layout root that a rebuild would be queued for; without it the
    // last check would have nothing to name.
    AddUI<KUI::VerticalLayoutGroup>(grouped)->set_childForceExpandHeight(false);
    Korva::GameObject& follower = MakeRect("Follower", &grouped, 100, 10);
    Frame();
    auto* aspect = AddUI<KUI::AspectRatioFitter>(follower);
    // Clears whatever adding the component queued, so the counts of 0 below speak only for the
    // changes made after it.
    Frame();
    aspect->set_aspectMode(Aspect::WidthControlsHeight);
    aspect->set_aspectRatio(4);
    // Width 100 at ratio 4. No frame has run since the mode and ratio were set.
    EXPECT_EQ(25.0f, RectOf(follower)->rect().height());
    EXPECT_EQ(0, Queued());
    // Width and height are both set, but the height of 25 doesn't last: the fitter answers the
    // size change with 60 / 4 = 15 before the call returns.
    RectOf(follower)->set_sizeDelta(KE::Vector2(60, 25));
    EXPECT_EQ(15.0f, RectOf(follower)->rect().height());
    EXPECT_EQ(0, Queued());
    aspect->set_enabled(false);
    EXPECT_EQ("Grouped", QueuedRoot());
}

// On Mesa: a vertical group fitted to its content stacks three images, the middle one sized by a layout element.
TEST_F(UILayoutFrameTest, FittedVerticalStackOfImages)
{
    // The scene is set up first, as the canvas is drawn over what the camera renders; its black is
    // what the samples outside the images expect.
    StartOverCameraScene();
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& stack = MakeRect("Stack", &canvas, 100, 10);
    auto* group = AddUI<KUI::VerticalLayoutGroup>(stack);
    // Padding above and below only. The background shows in these strips, so the samples at y 222
    // and 34 are black although they lie inside the stack.
    group->set_padding(KE::RectOffset::New(0, 0, 4, 4));
    // The stack starts 10 high and grows to its content, which is what makes the whole picture
    // depend on the fitter.
    AddUI<KUI::ContentSizeFitter>(stack)->set_verticalFit(KUI::ContentSizeFitter::FitMode::PreferredSize);
    KE::Sprite* sprite = SolidSprite(32, 32);
    MakeImage("Red", stack, sprite, KE::Color(1, 0, 0, 1));
    Korva::GameObject* middle = nullptr;
    MakeImage("Green", stack, sprite, KE::Color(0, 1, 0, 1), &middle);
    // Lifts the green image from the sprite's 32 to 120, while the other two keep the sprite's
    // height.
    AddUI<KUI::LayoutElement>(*middle)->set_preferredHeight(120);
    MakeImage("Blue", stack, sprite, KE::Color(0, 0, 1, 1));
    playerframe::Picture picture;
    // Without a picture there is nothing to sample, so the test stops here.
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/layout_fitted_stack.png", picture));

    // 4 + 32 + 120 + 32 + 4 high, centred: y 32..224 from the bottom (red 188..220, green 68..188, blue 36..68),
    // x 78..178.
    EXPECT_EQ(192.0f, RectOf(stack)->rect().height());
    // The points sit in pairs a few pixels to either side of an edge, such as 218 and 222 around
    // the top of red at 220, or 75 and 80 around the left side at 78. An edge that moves by more
    // than that turns one of the two wrong.
    const struct
    {
        int x, y;
        std::array<int, 3> rgb;
    } samples[] = {
        {128, 222, {0, 0, 0}},   {128, 218, {255, 0, 0}}, {128, 190, {255, 0, 0}}, {128, 186, {0, 255, 0}},
        {128, 70, {0, 255, 0}},  {128, 66, {0, 0, 255}},  {128, 38, {0, 0, 255}},  {128, 34, {0, 0, 0}},
        {80, 128, {0, 255, 0}},  {176, 128, {0, 255, 0}}, {75, 128, {0, 0, 0}},    {181, 128, {0, 0, 0}},
    };
    for (const auto& s : samples)
    {
        const auto p = picture.At(s.x, s.y);
        // Compares red, green and blue with a small tolerance for rounding in the rendering.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(s.rgb[c], p[c], 3) << s.x << "," << s.y << " channel " << c;
    }
}

// On Mesa: in a horizontal line without expansion, a text takes its preferred width and the image after it moves
// in the frame the string changes.
TEST_F(UILayoutFrameTest, LineFollowsTextWidth)
{
    StartOverCameraScene();
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& line = MakeRect("Line", &canvas, 240, 40);
    auto* group = AddUI<KUI::HorizontalLayoutGroup>(line);
    // With expansion off on both axes nothing is stretched: the text gets just its preferred width
    // and the images stay at 32, so the last image's place depends on the text alone.
    group->set_childForceExpandWidth(false);
    group->set_childForceExpandHeight(false);
    KE::Sprite* sprite = SolidSprite(32, 32);
    MakeImage("Before", line, sprite, KE::Color(1, 0, 0, 1));
    // Child order decides the places, so the label has to be made between the two images.
    Korva::GameObject& label = MakeRect("Label", &line, 10, 10);
    KUI::Text* text = MakeText(label, "ab");
    Korva::GameObject* after = nullptr;
    MakeImage("After", line, sprite, KE::Color(0, 0, 1, 1), &after);

    // The line's left edge is at x 8, its top at y 148 from the bottom; the images are 32 high.
    auto check = [&](const char* file, const char* string) -> float {
        // Sets the string, renders, compares rects and pixels and returns the text's width for the
        // comparison at the end. It works on the same objects each time, so the second call tests
        // a change and not a fresh layout.
        SCOPED_TRACE(string);
        text->set_text(brannoc::NewString(string));
        playerframe::Picture picture;
        // One frame only: measuring the new string, moving the image and drawing it all have to
        // happen in the frame that follows the change.
        if (!RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + "/" + file, picture))
        {
            // The fatal ASSERT macros need a function that returns nothing, so the failure is
            // recorded by hand and a width of 0 is returned.
            ADD_FAILURE() << "no frame";
            return 0.0f;
        }
        const float width = text->preferredWidth();
        EXPECT_FLOAT_EQ(width, RectOf(label)->rect().width());
        // Line edge, first image and text width, rounded to a whole pixel because the text's width
        // need not be one. A width of 20.4 would give 60.
        const int afterLeft = int(std::lround(8 + 32 + width));
        // The same place in the line's own coordinates, so without the 8 and without rounding.
        EXPECT_NEAR(32 + width, PlacedOf(RectOf(*after)).x, 1e-3f);
        // Inside the first image, which covers x 8 to 40 and y 116 to 148, and which must stay put
        // whatever the text does.
        const auto before = picture.At(20, 130);
        EXPECT_NEAR(255, before[0], 3);
        EXPECT_NEAR(0, before[2], 3);
        // Two pixels in from the left edge, far enough that the rounding above can't put the
        // sample on the wrong side.
        const auto inside = picture.At(afterLeft + 2, 130);
        EXPECT_NEAR(255, inside[2], 3) << "x " << afterLeft + 2;
        EXPECT_NEAR(0, inside[0], 3);
        // Two pixels past the right edge of the 32 wide image. Black here shows that it moved
        // without being stretched.
        const auto outside = picture.At(afterLeft + 34, 130);
        // A sum of zero means that each of the three channels is zero.
        EXPECT_EQ(0, outside[0] + outside[1] + outside[2]) << "x " << afterLeft + 34;
        return width;
    };
    const float shortWidth = check("layout_line_short.png", "ab");
    const float longWidth = check("layout_line_long.png", "abcdefgh");
    // Guards against a width that never changes, with which both calls could pass on their own.
    // Six more letters at this size must add clearly more than 20 units.
    EXPECT_GT(longWidth, shortWidth + 20);
}

// KorvaEngine.GUILayoutEntry, GUILayoutGroup, GUIScrollGroup and GUIWordWrapSizer over the real engine assembly,
// with styles made in code: a whole tree solved as the layout does it against rectangles worked out by hand, the
// margin, space, spacing, stretch and rounding rules, the options, and the scroll and word-wrap passes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUILayoutUtility.h"
#include "KorvaEngine/GUIStyle.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Input/GUIEventManager.h"
#include "ObjectModelTestSupport.h"

namespace KE = KorvaEngine;

namespace
{
// Text measures without a font: a text 300 wide at most and 40 at least, 20 high per line when wrapped at a width.
void LayoutTestMinMaxWidth(void*, KE::GUIContent*, float* minWidth, float* maxWidth)
{
    *minWidth = 40;
    *maxWidth = 300;
}

float LayoutTestHeight(void*, KE::GUIContent*, float width)
{
    return width > 0 ? 20.0f * std::ceil(300.0f / width) : 0.0f;
}

class GUILayoutSolverTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        brannoc_add_internal_call("KorvaEngine.GUIStyle::Internal_CalcMinMaxWidth",
                                  (const void*)&LayoutTestMinMaxWidth);
        brannoc_add_internal_call("KorvaEngine.GUIStyle::Internal_CalcHeight", (const void*)&LayoutTestHeight);
        if (GetGUIEventManagerPtr() == nullptr)
        {
            InitGUIEventManager();
            m_StartedQueue = true;
        }
        InitGUIState();
        KE::GUILayoutEntry::indent = 0;
    }
    void TearDown() override
    {
        CleanupGUIState();
        if (m_StartedQueue)
            CleanupGUIEventManager();
        ObjectScriptTest::TearDown();
    }

    // A style with the margin on all four sides; stretch width as given.
    static KE::GUIStyle* Style(const char* name, int margin, bool stretchWidth = true)
    {
        KE::GUIStyle* style = KE::GUIStyle::New();
        style->set_name(brannoc::NewString(name));
        KE::RectOffset* m = style->margin();
        m->set_left(margin);
        m->set_right(margin);
        m->set_top(margin);
        m->set_bottom(margin);
        style->set_stretchWidth(stretchWidth);
        return style;
    }
    static KE::GUILayoutEntry* Entry(float minWidth, float maxWidth, float minHeight, float maxHeight,
                                     KE::GUIStyle* style)
    {
        return KE::GUILayoutEntry::New(minWidth, maxWidth, minHeight, maxHeight, style);
    }
    static KE::GUILayoutGroup* Group(bool vertical, std::initializer_list<KE::GUILayoutEntry*> children)
    {
        KE::GUILayoutGroup* group = KE::GUILayoutGroup::New();
        group->isVertical = vertical;
        for (KE::GUILayoutEntry* child : children)
            group->Add(child);
        return group;
    }
    static BrannocArray* Options(std::initializer_list<KE::GUILayoutOption*> options)
    {
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::GUILayoutOption::s_Class, options.size());
        uintptr_t i = 0;
        for (KE::GUILayoutOption* option : options)
            *reinterpret_cast<KE::GUILayoutOption**>(brannoc_array_addr_with_size(array, sizeof(void*), i++)) = option;
        return array;
    }
    static KE::GUILayoutOption* Float(int type, float value)
    {
        return KE::GUILayoutOption::New(type, brannoc::BoxSingle(value));
    }
    static KE::GUILayoutOption* Int(int type, int value)
    {
        return KE::GUILayoutOption::New(type, brannoc::BoxInt32(value));
    }
    static void Solve(KE::GUILayoutEntry* root, float width, float height)
    {
        root->CalcWidth();
        root->SetHorizontal(0, std::min(width, root->maxWidth));
        root->CalcHeight();
        root->SetVertical(0, std::min(height, root->maxHeight));
    }
    static void ExpectRect(const KE::GUILayoutEntry* entry, float x, float y, float w, float h)
    {
        EXPECT_EQ(entry->rect.m_XMin, x);
        EXPECT_EQ(entry->rect.m_YMin, y);
        EXPECT_EQ(entry->rect.m_Width, w);
        EXPECT_EQ(entry->rect.m_Height, h);
    }
    static KE::GUIScrollGroup* Scroll(KE::GUILayoutEntry* content)
    {
        KE::GUIScrollGroup* scroll = KE::GUIScrollGroup::New();
        KE::GUIStyle* horizontal = KE::GUIStyle::New();
        horizontal->set_fixedHeight(15);
        horizontal->margin()->set_top(1);
        KE::GUIStyle* vertical = KE::GUIStyle::New();
        vertical->set_fixedWidth(15);
        vertical->margin()->set_left(1);
        scroll->horizontalScrollbar = horizontal;
        scroll->verticalScrollbar = vertical;
        scroll->Add(content);
        return scroll;
    }

    bool m_StartedQueue = false;
};
}

TEST_F(GUILayoutSolverTest, TreeSolvedAt400x300MatchesTheWorkedRectanglesAndText)
{
    KE::GUIStyle* button = Style("button", 4);
    KE::GUIStyle* wide = Style("button wide", 6);
    KE::GUIStyle* label = Style("label", 4);
    label->set_wordWrap(true);
    KE::GUILayoutEntry* first = Entry(60, 60, 20, 20, button);
    KE::GUILayoutEntry* second = Entry(80, 120, 24, 24, wide);
    KE::GUILayoutEntry* third = Entry(50, 50, 20, 20, button);
    KE::GUILayoutGroup* row = Group(false, {first, second, third});
    KE::GUILayoutEntry* space = Entry(0, 0, 10, 10, KE::GUILayoutUtility::spaceStyle());
    KE::GUIWordWrapSizer* text = KE::GUIWordWrapSizer::New(label, KE::GUIContent::New(brannoc::NewString("words")),
                                                           nullptr);
    KE::GUILayoutEntry* content = Entry(500, 500, 100, 100, nullptr);
    KE::GUIScrollGroup* scroll = Scroll(content);
    KE::GUILayoutGroup* root = Group(true, {row, space, text, scroll});

    Solve(root, 400, 300);

    // The row's stretching buttons share the 150 pixels beyond their maximum; collapsed gaps 6 and 6.
    ExpectRect(root, 0, 0, 400, 178);
    ExpectRect(row, 4, 0, 392, 24);
    ExpectRect(first, 4, 0, 110, 20);
    ExpectRect(second, 120, 2, 170, 24);
    ExpectRect(third, 296, 0, 100, 20);
    ExpectRect(space, 0, 24, 0, 10);
    ExpectRect(text, 4, 38, 392, 20);
    ExpectRect(scroll, 0, 62, 400, 116);
    ExpectRect(content, 0, 62, 500, 100);
    EXPECT_TRUE(scroll->needsHorizontalScrollbar);
    EXPECT_EQ(scroll->clientWidth, 500);
    EXPECT_EQ(scroll->clientHeight, 100);

    std::ifstream golden(KORVA_LAYOUT_GOLDEN_TREE);
    ASSERT_TRUE(golden.good());
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(Utf8(root->ToString()), expected.str());
    EXPECT_EQ(KE::GUILayoutEntry::indent, 0);
}

TEST_F(GUILayoutSolverTest, MarginsSpacesSpacingStretchAndRounding)
{
    KE::GUIStyle* four = Style("four", 4);
    KE::GUIStyle* six = Style("six", 6);
    KE::GUIStyle* plain = Style("plain", 0, false);
    KE::GUIStyle* space = KE::GUILayoutUtility::spaceStyle();

    // Two buttons with margins 4 and 6: side by side the gap collapses and the outer margins move up.
    KE::GUILayoutGroup* across = Group(false, {Entry(60, 60, 20, 20, four), Entry(80, 80, 24, 24, six)});
    across->CalcWidth();
    across->CalcHeight();
    EXPECT_EQ(across->childMinWidth, 60 + 80 + 6);
    EXPECT_EQ(across->m_Margin->left(), 4);
    EXPECT_EQ(across->m_Margin->right(), 6);
    EXPECT_EQ(across->minHeight, 24) << "vertical margins do not count across";
    KE::GUILayoutGroup* stacked = Group(true, {Entry(60, 60, 20, 20, four), Entry(80, 80, 24, 24, six)});
    stacked->CalcWidth();
    EXPECT_EQ(stacked->childMinWidth, std::max(60 + 8, 80 + 12) - 8);
    EXPECT_EQ(stacked->m_Margin->left(), 4);
    EXPECT_EQ(stacked->m_Margin->right(), 4);

    // A styled group takes the larger of padding and margin per side instead of passing margins up.
    KE::GUIStyle* padded = Style("padded", 0);
    padded->padding()->set_left(2);
    padded->padding()->set_right(9);
    KE::GUILayoutGroup* boxed = Group(false, {Entry(60, 60, 20, 20, four), Entry(80, 80, 24, 24, six)});
    boxed->ApplyStyleSettings(padded);
    boxed->CalcWidth();
    EXPECT_EQ(boxed->minWidth, 146 + 4 + 9);
    EXPECT_EQ(boxed->m_Margin->left(), 0);

    // A space between two buttons: the gap still collapses across it, the space adds its width.
    KE::GUILayoutEntry* left = Entry(60, 60, 20, 20, four);
    KE::GUILayoutEntry* gap = Entry(10, 10, 0, 0, space);
    KE::GUILayoutEntry* right = Entry(80, 80, 24, 24, six);
    KE::GUILayoutGroup* spaced = Group(false, {left, gap, right});
    spaced->CalcWidth();
    EXPECT_EQ(spaced->childMinWidth, 60 + 10 + 6 + 80);
    spaced->SetHorizontal(0, spaced->minWidth);
    EXPECT_EQ(left->rect.m_XMin, 0);
    EXPECT_EQ(gap->rect.m_XMin, 60);
    EXPECT_EQ(right->rect.m_XMin, 76);

    // Spacing 5 over three children, one a space: +5 twice, -5 once; placement takes 10 and advances 5 each.
    spaced->spacing = 5;
    spaced->CalcWidth();
    EXPECT_EQ(spaced->childMinWidth, 65 + 10 + 91 - 5);
    spaced->SetHorizontal(0, spaced->childMinWidth);
    EXPECT_EQ(left->rect.m_XMin, 0);
    EXPECT_EQ(gap->rect.m_XMin, 65);
    EXPECT_EQ(right->rect.m_XMin, 86);

    // Width 300 over ranges 50..100 and 50..50: t = 1; with the first child's weight 1 it takes the rest.
    KE::GUILayoutEntry* loose = Entry(50, 100, 10, 10, plain);
    KE::GUILayoutEntry* fixed = Entry(50, 50, 10, 10, plain);
    KE::GUILayoutGroup* shares = Group(false, {loose, fixed});
    shares->CalcWidth();
    shares->SetHorizontal(0, 300);
    EXPECT_EQ(loose->rect.m_Width, 100);
    EXPECT_EQ(fixed->rect.m_Width, 50);
    EXPECT_EQ(fixed->rect.m_XMin, 100);
    loose->stretchWidth = 1;
    shares->CalcWidth();
    shares->SetHorizontal(0, 300);
    EXPECT_EQ(loose->rect.m_Width, 250);
    // A maximum left from the last pass counts as set: no stretch. With a free maximum the pass adds the
    // children's weights (and 1 for the empty style's stretch flag) to the group's each time it runs.
    EXPECT_EQ(shares->stretchWidth, 0);
    shares->maxWidth = 0;
    shares->CalcWidth();
    EXPECT_EQ(shares->stretchWidth, 2);
    shares->maxWidth = 0;
    shares->CalcWidth();
    EXPECT_EQ(shares->stretchWidth, 4);

    // Positions to the nearest whole number, halves away from zero; across the stack nothing is rounded.
    struct RoundCase
    {
        float x, placed;
    };
    for (const RoundCase& c : {RoundCase{10.5f, 11}, RoundCase{-10.5f, -11}, RoundCase{10.4f, 10}})
    {
        KE::GUILayoutEntry* child = Entry(20, 20, 10, 10, plain);
        KE::GUILayoutGroup* line = Group(false, {child});
        line->CalcWidth();
        line->SetHorizontal(c.x, 20);
        EXPECT_EQ(child->rect.m_XMin, c.placed) << c.x;
    }
    KE::GUILayoutEntry* column = Entry(20, 40, 10, 10, plain);
    KE::GUILayoutGroup* columns = Group(true, {column});
    columns->CalcWidth();
    columns->SetHorizontal(10.5f, 100);
    EXPECT_EQ(column->rect.m_XMin, 10.5f);
    EXPECT_EQ(column->rect.m_Width, 40) << "clamped to its range: it does not stretch";
    column->stretchWidth = 1;
    columns->SetHorizontal(10.5f, 100);
    EXPECT_EQ(column->rect.m_Width, 100);
}

TEST_F(GUILayoutSolverTest, GroupSizesEmptyGroupsAndFetching)
{
    KE::GUIStyle* plain = Style("plain", 0, false);
    // An empty group: the padding sums.
    KE::GUILayoutGroup* empty = Group(true, {});
    empty->CalcWidth();
    empty->CalcHeight();
    EXPECT_EQ(empty->minWidth, 0);
    EXPECT_EQ(empty->maxHeight, 0);
    KE::GUIStyle* padded = Style("padded", 0);
    padded->padding()->set_left(3);
    padded->padding()->set_right(5);
    padded->padding()->set_top(7);
    padded->padding()->set_bottom(1);
    empty->ApplyStyleSettings(padded);
    empty->CalcWidth();
    empty->CalcHeight();
    EXPECT_EQ(empty->minWidth, 8);
    EXPECT_EQ(empty->maxWidth, 8);
    EXPECT_EQ(empty->minHeight, 8);

    // A fixedWidth option of 200: the range before the pass, no stretch after, the crossed flag.
    for (float need : {150.0f, 250.0f})
    {
        KE::GUILayoutGroup* sized = KE::GUILayoutGroup::New(KE::GUIStyle::none(),
                                                            Options({Float(KE::GUILayoutOption::fixedWidth, 200)}));
        EXPECT_EQ(sized->minWidth, 200);
        EXPECT_EQ(sized->maxWidth, 200);
        EXPECT_TRUE(sized->userSpecifiedHeight);
        EXPECT_FALSE(sized->userSpecifiedWidth);
        sized->Add(Entry(need, need, 10, 10, plain));
        sized->CalcWidth();
        EXPECT_EQ(sized->stretchWidth, 0);
        EXPECT_EQ(sized->minWidth, std::max(200.0f, need));
        EXPECT_EQ(sized->maxWidth, std::max(200.0f, need));
    }
    // A style's fixed width wins over the children.
    KE::GUIStyle* narrow = Style("narrow", 0);
    narrow->set_fixedWidth(120);
    KE::GUILayoutGroup* fixedStyle = Group(true, {Entry(300, 400, 10, 10, plain)});
    fixedStyle->ApplyStyleSettings(narrow);
    fixedStyle->CalcWidth();
    EXPECT_EQ(fixedStyle->minWidth, 120);
    EXPECT_EQ(fixedStyle->maxWidth, 120);
    EXPECT_EQ(fixedStyle->stretchWidth, 0);

    // Construction values.
    KE::GUILayoutGroup* fresh = KE::GUILayoutGroup::New();
    EXPECT_TRUE(fresh->isVertical);
    EXPECT_EQ(fresh->windowID, -1);
    EXPECT_EQ(fresh->stretchableCountX, 100);
    EXPECT_EQ(fresh->childMaxHeight, 100);
    EXPECT_EQ(fresh->style(), KE::GUIStyle::none());
    EXPECT_EQ(KE::GUILayoutEntry::kDummyRect.m_Width, 1);

    // GetNext hands out the children in order; past the end it names the event; ResetCursor starts over.
    KE::GUILayoutEntry* a = Entry(1, 1, 1, 1, plain);
    KE::GUILayoutEntry* b = Entry(1, 1, 1, 1, plain);
    KE::GUILayoutGroup* pair = Group(true, {a, b});
    InputEvent repaint;
    repaint.type = 7;
    GetGUIState().SetEvent(repaint);
    EXPECT_EQ(pair->GetNext(), a);
    EXPECT_EQ(pair->GetNext(), b);
    ExpectRaises([&] { pair->GetNext(); }, "System.ArgumentException",
                 "Getting control 2's position in a group with only 2 controls when doing Repaint\nAborting");
    pair->ResetCursor();
    EXPECT_EQ(pair->GetNext(), a);
}

TEST_F(GUILayoutSolverTest, OptionsOnEntriesAndGroups)
{
    KE::GUIStyle* plain = Style("plain", 0);
    struct Case
    {
        const char* name;
        KE::GUILayoutOption* option;
        float minWidth, maxWidth, minHeight, maxHeight;
        int stretchWidth, stretchHeight;
    };
    using O = KE::GUILayoutOption;
    const Case cases[] = {
        {"fixedWidth", Float(O::fixedWidth, 30), 30, 30, 10, 20, 0, 0},
        {"fixedHeight", Float(O::fixedHeight, 40), 10, 20, 40, 40, 1, 0},
        {"minWidth raises the maximum", Float(O::minWidth, 50), 50, 50, 10, 20, 1, 0},
        {"maxWidth lowers the minimum", Float(O::maxWidth, 5), 5, 5, 10, 20, 0, 0},
        {"minHeight raises the maximum", Float(O::minHeight, 50), 10, 20, 50, 50, 1, 0},
        {"maxHeight lowers the minimum", Float(O::maxHeight, 5), 10, 20, 5, 5, 1, 0},
        {"stretchWidth", Int(O::stretchWidth, 3), 10, 20, 10, 20, 3, 0},
        {"stretchHeight", Int(O::stretchHeight, 2), 10, 20, 10, 20, 1, 2},
        {"alignStart", Int(O::alignStart, 0), 10, 20, 10, 20, 1, 0},
        {"alignMiddle", Int(O::alignMiddle, 0), 10, 20, 10, 20, 1, 0},
        {"alignEnd", Int(O::alignEnd, 0), 10, 20, 10, 20, 1, 0},
        {"alignJustify", Int(O::alignJustify, 0), 10, 20, 10, 20, 1, 0},
        {"equalSize", Int(O::equalSize, 1), 10, 20, 10, 20, 1, 0},
        {"spacing", Int(O::spacing, 3), 10, 20, 10, 20, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KE::GUILayoutEntry* entry = KE::GUILayoutEntry::New(10, 20, 10, 20, plain, Options({c.option}));
        EXPECT_EQ(entry->minWidth, c.minWidth);
        EXPECT_EQ(entry->maxWidth, c.maxWidth);
        EXPECT_EQ(entry->minHeight, c.minHeight);
        EXPECT_EQ(entry->maxHeight, c.maxHeight);
        EXPECT_EQ(entry->stretchWidth, c.stretchWidth);
        EXPECT_EQ(entry->stretchHeight, c.stretchHeight);
    }
    // No array changes nothing; a maximum below the minimum is raised after the loop.
    KE::GUILayoutEntry* untouched = KE::GUILayoutEntry::New(10, 20, 10, 20, plain, nullptr);
    EXPECT_EQ(untouched->maxWidth, 20);
    KE::GUILayoutEntry* crossed =
        KE::GUILayoutEntry::New(30, 20, 40, 0, plain, Options({Int(O::stretchHeight, 0)}));
    EXPECT_EQ(crossed->maxWidth, 30);
    EXPECT_EQ(crossed->maxHeight, 0) << "a free maximum stays 0";
    // A null option, a float read as an int, a null style in the form with options.
    ExpectRaises([&] { KE::GUILayoutEntry::New(0, 0, 0, 0, plain, Options({nullptr})); },
                 "System.NullReferenceException", "Object reference not set to an instance of an object");
    ExpectRaises([&] { KE::GUILayoutEntry::New(0, 0, 0, 0, plain, Options({Float(O::stretchWidth, 1)})); },
                 "System.InvalidCastException", "Specified cast is not valid.");
    ExpectRaises([&] { KE::GUILayoutEntry::New(0, 0, 0, 0, nullptr, nullptr); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object");
    EXPECT_EQ(KE::GUILayoutEntry::New(0, 0, 0, 0, nullptr)->style(), KE::GUIStyle::none());

    // Groups: the crossed flags, spacing as a float, alignment and equal size change nothing.
    KE::GUILayoutGroup* group = KE::GUILayoutGroup::New(
        KE::GUIStyle::none(), Options({Float(O::maxHeight, 90), Int(O::spacing, 3), Int(O::alignMiddle, 0),
                                       Int(O::equalSize, 1)}));
    EXPECT_TRUE(group->userSpecifiedWidth);
    EXPECT_FALSE(group->userSpecifiedHeight);
    EXPECT_EQ(group->spacing, 3.0f);
    EXPECT_EQ(group->maxHeight, 90);
    // The space style never stretches wide, however it was changed.
    KE::GUILayoutUtility::spaceStyle()->set_stretchWidth(true);
    EXPECT_FALSE(KE::GUILayoutUtility::spaceStyle()->stretchWidth());
}

TEST_F(GUILayoutSolverTest, ScrollGroupsAndWordWrap)
{
    using O = KE::GUILayoutOption;
    struct Case
    {
        const char* name;
        float contentMin, placed;
        float reportedMin, clientWidth;
        bool bar;
    };
    const Case cases[] = {
        {"wider content", 500, 200, 32, 500, true},
        {"narrow content", 20, 200, 20, 200, false},
        {"room enough", 500, 600, 32, 600, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KE::GUILayoutEntry* content = Entry(c.contentMin, 500, 100, 100, nullptr);
        KE::GUIScrollGroup* scroll = Scroll(content);
        scroll->CalcWidth();
        EXPECT_EQ(scroll->minWidth, c.reportedMin);
        EXPECT_EQ(scroll->maxWidth, 500);
        scroll->SetHorizontal(0, c.placed);
        EXPECT_EQ(scroll->needsHorizontalScrollbar, c.bar);
        EXPECT_EQ(scroll->rect.m_Width, c.placed);
        EXPECT_EQ(scroll->clientWidth, c.clientWidth);
        EXPECT_EQ(content->rect.m_Width, c.bar ? 500 : c.placed);
        // A needed bar adds its height and top margin to the content's.
        scroll->CalcHeight();
        EXPECT_EQ(scroll->calcMinHeight, 100);
        EXPECT_EQ(scroll->maxHeight, c.bar ? 116 : 100);
        EXPECT_EQ(scroll->minHeight, 32);
    }

    // Fixed-size options are reported as they are, without stretch.
    KE::GUIScrollGroup* sized = Scroll(Entry(500, 500, 300, 300, nullptr));
    sized->ApplyOptions(Options({Float(O::fixedWidth, 150), Float(O::fixedHeight, 80)}));
    sized->CalcWidth();
    sized->CalcHeight();
    EXPECT_EQ(sized->minWidth, 150);
    EXPECT_EQ(sized->maxWidth, 150);
    EXPECT_EQ(sized->stretchWidth, 0);
    EXPECT_EQ(sized->minHeight, 80);
    EXPECT_EQ(sized->maxHeight, 80);
    EXPECT_EQ(sized->stretchHeight, 0);

    // Content taller than the group while no bar was needed: narrowed by the vertical bar, placed again, laid
    // out at its minimum height.
    KE::GUILayoutEntry* tall = Entry(100, 100, 300, 300, nullptr);
    KE::GUIScrollGroup* scroll = Scroll(tall);
    scroll->CalcWidth();
    scroll->SetHorizontal(0, 200);
    EXPECT_EQ(tall->rect.m_Width, 200);
    scroll->CalcHeight();
    scroll->SetVertical(0, 100);
    EXPECT_EQ(scroll->clientWidth, 200 - 15 - 1);
    EXPECT_EQ(tall->rect.m_Width, 184);
    EXPECT_EQ(scroll->rect.m_Width, 200);
    EXPECT_FALSE(scroll->needsHorizontalScrollbar);
    EXPECT_EQ(tall->rect.m_Height, 300);
    EXPECT_EQ(scroll->rect.m_Height, 100);
    EXPECT_EQ(scroll->clientHeight, 300);

    // Word wrap: the height at the placed width; a fixed height at any width; a width option kept.
    KE::GUIStyle* label = Style("label", 0);
    label->set_wordWrap(true);
    KE::GUIContent* words = KE::GUIContent::New(brannoc::NewString("words"));
    KE::GUIWordWrapSizer* wrapped = KE::GUIWordWrapSizer::New(label, words, nullptr);
    EXPECT_NE(wrapped->m_Content, words);
    wrapped->CalcWidth();
    EXPECT_EQ(wrapped->minWidth, 40);
    EXPECT_EQ(wrapped->maxWidth, 300);
    wrapped->SetHorizontal(0, 100);
    wrapped->CalcHeight();
    EXPECT_EQ(wrapped->minHeight, 60);
    EXPECT_EQ(wrapped->maxHeight, 60);
    KE::GUIWordWrapSizer* fixedHeight =
        KE::GUIWordWrapSizer::New(label, words, Options({Float(O::fixedHeight, 40)}));
    for (float width : {50.0f, 300.0f})
    {
        fixedHeight->SetHorizontal(0, width);
        fixedHeight->CalcHeight();
        EXPECT_EQ(fixedHeight->minHeight, 40);
        EXPECT_EQ(fixedHeight->maxHeight, 40);
    }
    KE::GUIWordWrapSizer* capped = KE::GUIWordWrapSizer::New(label, words, Options({Float(O::maxWidth, 250)}));
    capped->CalcWidth();
    EXPECT_EQ(capped->minWidth, 40);
    EXPECT_EQ(capped->maxWidth, 250);
}

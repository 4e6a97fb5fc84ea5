// Sliders, scrollbars and scroll views in whole players drawing on Mesa: an overlay canvas with an event system and
// a touch input module, touches fed through the touch layer, the virtual clock moving a fixed step a read (the
// expectations go by each frame's measured unscaled time). Frames stay as PNG files. Each test runs in a process
// of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/Button.h"
#include "KorvaEngine.UI/ScrollRect.h"
#include "KorvaEngine.UI/Scrollbar.h"
#include "KorvaEngine.UI/Slider.h"
#include "KorvaEngine/Canvas.h"
#include "UITouchPlayerScene.h"

namespace
{
using Dir = KUI::Slider::Direction;

class UIScrollingPlayerTest : public UISelectablePlayerTest
{
protected:
    // A rect under the parent: size, position, anchors and pivot.
    static KE::RectTransform* MakeRect(const char* name, Korva::GameObject& parent, KE::Vector2 size,
                                       KE::Vector2 position = KE::Vector2(0, 0),
                                       KE::Vector2 anchorMin = KE::Vector2(0.5f, 0.5f),
                                       KE::Vector2 anchorMax = KE::Vector2(0.5f, 0.5f),
                                       KE::Vector2 pivot = KE::Vector2(0.5f, 0.5f))
    {
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", nullptr);
        gameObject.QueryComponent<UI::RectTransform>()->SetParent(parent.QueryComponent<Transform>());
        auto* rect = reinterpret_cast<KE::RectTransform*>(
            Scripting::ScriptingWrapperFor(gameObject.QueryComponent<UI::RectTransform>()));
        rect->set_anchorMin(anchorMin);
        rect->set_anchorMax(anchorMax);
        rect->set_pivot(pivot);
        rect->set_sizeDelta(size);
        rect->set_anchoredPosition(position);
        return rect;
    }

    static Korva::GameObject& NativeObject(KE::Component* component) { return NativeOf(component); }

    static KUI::Image* Paint(KE::RectTransform* rect, const KE::Color& color)
    {
        KUI::Image* image = SelPlayerAdd<KUI::Image>(NativeObject(rect), KUI::Image::s_Class);
        image->set_color(color);
        return image;
    }

    // A 200 x 20 slider centred on the canvas (x 28..228 on screen) over a grey track, with a red fill and a blue
    // 20-wide handle as its children.
    KUI::Slider* MakeSlider(Dir direction = Dir::LeftToRight)
    {
        KE::RectTransform* rect = MakeRect("Slider", *m_Canvas, KE::Vector2(200, 20));
        Paint(rect, KE::Color(0.25f, 0.25f, 0.25f, 1));
        m_Fill = MakeRect("Fill", NativeObject(rect), KE::Vector2(0, 0));
        m_FillImage = Paint(m_Fill, KE::Color(1, 0, 0, 1));
        m_Handle = MakeRect("Handle", NativeObject(rect), KE::Vector2(20, 0));
        Paint(m_Handle, KE::Color(0, 0, 1, 1));
        auto* slider = SelPlayerAdd<KUI::Slider>(NativeObject(rect), KUI::Slider::s_Class);
        // The track keeps its colour while pressed.
        slider->set_transition(KUI::Selectable::Transition::None);
        slider->set_direction(direction);
        slider->set_fillRect(m_Fill);
        slider->set_handleRect(m_Handle);
        return slider;
    }

    // The elapsed unscaled time of the frame just run.
    static float FrameSeconds() { return KE::Time::unscaledDeltaTime(); }

    KE::RectTransform* m_Fill = nullptr;
    KUI::Image* m_FillImage = nullptr;
    KE::RectTransform* m_Handle = nullptr;
};

bool Near(const KE::Vector2& expected, const KE::Vector2& got, float tolerance = 1e-4f)
{
    return std::fabs(expected.x - got.x) < tolerance && std::fabs(expected.y - got.y) < tolerance;
}
}

// Values of a slider from 0 to 10 in whole numbers, its range edges and its notifications.
TEST_F(UIScrollingPlayerTest, SliderValues)
{
    KUI::Slider* slider = MakeSlider();
    slider->onValueChanged()->AddListener(SelPlayerDelegate("OnFloat", {brannoc::Core().Single}));
    slider->set_maxValue(10);
    slider->set_wholeNumbers(true);
    Frame();
    SelPlayerHeard().clear();
    const struct
    {
        const char* what;
        std::function<void()> apply;
        float value;
        std::vector<std::string> heard;
    } cases[] = {
        {"3.5 rounds half away", [&] { slider->set_value(3.5f); }, 4, {"4.000000"}},
        {"the same value again", [&] { slider->set_value(4.0f); }, 4, {}},
        {"-2.5 clamps first", [&] { slider->set_value(-2.5f); }, 0, {"0.000000"}},
        {"normalized 1.5 is the maximum", [&] { slider->set_normalizedValue(1.5f); }, 10, {"10.000000"}},
        {"raising the minimum above the value", [&] {
             slider->set_value(2);
             SelPlayerHeard().clear();
             slider->set_minValue(5);
         },
         5, {"5.000000"}},
        {"re-enabling re-clamps without notifying", [&] {
             slider->m_Value = 20;
             slider->set_enabled(false);
             slider->set_enabled(true);
         },
         10, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.apply();
        EXPECT_EQ(c.value, slider->value());
        EXPECT_EQ(c.heard, SelPlayerHeard());
        SelPlayerHeard().clear();
    }
    EXPECT_EQ(1.0f, slider->stepSize());
    slider->set_wholeNumbers(false);
    EXPECT_FLOAT_EQ(0.5f, slider->stepSize());
    // An empty range: normalized 0, an empty fill.
    slider->set_minValue(10);
    EXPECT_EQ(0.0f, slider->normalizedValue());
    EXPECT_EQ(0.0f, m_Fill->anchorMax().x);
}

// Fill and handle anchors by direction and value, and a filled image's amount.
TEST_F(UIScrollingPlayerTest, SliderVisuals)
{
    const struct
    {
        Dir direction;
        float value;
        KE::Vector2 fillMin, fillMax, handle;
    } rows[] = {
        {Dir::LeftToRight, 0.25f, {0, 0}, {0.25f, 1}, {0.25f, 0}},
        {Dir::RightToLeft, 0.25f, {0.75f, 0}, {1, 1}, {0.75f, 0}},
        {Dir::BottomToTop, 0.25f, {0, 0}, {1, 0.25f}, {0, 0.25f}},
        {Dir::TopToBottom, 0.25f, {0, 0.75f}, {1, 1}, {0, 0.75f}},
    };
    KUI::Slider* slider = MakeSlider();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(int(row.direction));
        slider->set_direction(row.direction);
        slider->set_value(row.value);
        EXPECT_TRUE(Near(row.fillMin, m_Fill->anchorMin()));
        EXPECT_TRUE(Near(row.fillMax, m_Fill->anchorMax()));
        EXPECT_TRUE(Near(row.handle, m_Handle->anchorMin()));
        const KE::Vector2 handleMax = m_Handle->anchorMax();
        EXPECT_EQ(slider->axis() == KUI::Slider::Axis::Horizontal ? row.handle.x : 1.0f, handleMax.x);
    }
    // A filled image takes the amount and keeps full anchors.
    KUI::Image* fillImage = m_FillImage;
    fillImage->set_type(KUI::Image::Type::Filled);
    slider->set_direction(Dir::LeftToRight);
    slider->set_value(0.6f);
    EXPECT_FLOAT_EQ(0.6f, fillImage->m_FillAmount);
    EXPECT_TRUE(Near(KE::Vector2(0, 0), m_Fill->anchorMin()));
    EXPECT_TRUE(Near(KE::Vector2(1, 1), m_Fill->anchorMax()));
    // Without fill and handle nothing is driven.
    slider->set_fillRect(nullptr);
    slider->set_handleRect(nullptr);
    m_Handle->set_anchorMin(KE::Vector2(0.1f, 0.2f));
    slider->set_value(0.1f);
    EXPECT_TRUE(Near(KE::Vector2(0.1f, 0.2f), m_Handle->anchorMin()));
}

// A touch pressed on the handle and dragged 50 pixels keeps its grab offset; a touch on the empty track jumps.
TEST_F(UIScrollingPlayerTest, SliderFollowsTouches)
{
    KUI::Slider* slider = MakeSlider();
    slider->set_value(0.25f);
    Frame();
    Frame();
    // The handle's centre is at x 78; pressed 6 pixels right of it, then dragged 50 pixels right.
    Touch(UITouchPhaseBegan, 84, 128);
    EXPECT_FLOAT_EQ(0.25f, slider->value()) << "a press on the handle moves nothing";
    playerframe::Picture dragged;
    Touch(UITouchPhaseMoved, 134, 128, "slider_dragged.png", &dragged);
    EXPECT_NEAR(0.5f, slider->value(), 1e-5f);
    Touch(UITouchPhaseEnded, 134, 128);
    // The fill spans x 28..128 and the handle 118..138.
    const struct
    {
        int x;
        std::array<int, 3> rgb;
    } samples[] = {{30, {255, 0, 0}}, {110, {255, 0, 0}}, {122, {0, 0, 255}}, {136, {0, 0, 255}},
                   {142, {64, 64, 64}}, {226, {64, 64, 64}}, {20, {0, 0, 0}}};
    for (const auto& s : samples)
    {
        const auto p = dragged.At(s.x, 128);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(s.rgb[c], p[c], 3) << "x " << s.x << " channel " << c;
    }

    playerframe::Picture jumped;
    Touch(UITouchPhaseBegan, 188, 128, "slider_jumped.png", &jumped);
    EXPECT_NEAR(0.8f, slider->value(), 1e-5f);
    Touch(UITouchPhaseEnded, 188, 128);
    // The fill reaches x 188, the handle 178..198.
    EXPECT_NEAR(255, jumped.At(170, 128)[0], 3);
    EXPECT_NEAR(255, jumped.At(186, 128)[2], 3);
    EXPECT_NEAR(64, jumped.At(202, 128)[0], 3);
}

// Scrollbar values, anchors and steps.
TEST_F(UIScrollingPlayerTest, ScrollbarValuesAndAnchors)
{
    using SDir = KUI::Scrollbar::Direction;
    KE::RectTransform* rect = MakeRect("Scrollbar", *m_Canvas, KE::Vector2(200, 20));
    KE::RectTransform* handle = MakeRect("Handle", NativeObject(rect), KE::Vector2(0, 0));
    Paint(handle, KE::Color(1, 1, 1, 1));
    auto* bar = SelPlayerAdd<KUI::Scrollbar>(NativeObject(rect), KUI::Scrollbar::s_Class);
    bar->set_handleRect(handle);
    bar->onValueChanged()->AddListener(SelPlayerDelegate("OnFloat", {brannoc::Core().Single}));
    const struct
    {
        SDir direction;
        float value, size;
        float min, max;
    } rows[] = {
        {SDir::LeftToRight, 0.5f, 0.2f, 0.4f, 0.6f},
        {SDir::RightToLeft, 0.5f, 0.2f, 0.4f, 0.6f},
        {SDir::RightToLeft, 0.0f, 0.2f, 0.8f, 1.0f},
        {SDir::BottomToTop, 1.0f, 0.25f, 0.75f, 1.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(int(row.direction));
        bar->set_direction(row.direction);
        bar->set_size(row.size);
        bar->set_value(row.value);
        const int axis = int(bar->axis());
        EXPECT_NEAR(row.min, axis == 0 ? handle->anchorMin().x : handle->anchorMin().y, 1e-5f);
        EXPECT_NEAR(row.max, axis == 0 ? handle->anchorMax().x : handle->anchorMax().y, 1e-5f);
    }
    bar->set_direction(SDir::LeftToRight);
    bar->set_size(1.5f);
    EXPECT_EQ(1.0f, bar->size());
    // Five steps: stored raw, reported stepped; re-setting a value off its step notifies again.
    bar->set_numberOfSteps(5);
    EXPECT_EQ(0.25f, bar->stepSize());
    SelPlayerHeard().clear();
    bar->set_value(0.3f);
    EXPECT_FLOAT_EQ(0.3f, bar->m_Value);
    EXPECT_FLOAT_EQ(0.25f, bar->value());
    bar->set_value(0.3f);
    EXPECT_EQ((std::vector<std::string>{"0.250000", "0.250000"}), SelPlayerHeard());
    bar->set_numberOfSteps(0);
    EXPECT_EQ(0.1f, bar->stepSize());
}

// Size 1: the handle fills the container and a drag does nothing; held beside a smaller handle, the scrollbar pages
// once a frame toward the touch and stops when the handle covers it.
TEST_F(UIScrollingPlayerTest, ScrollbarDragAndPaging)
{
    KE::RectTransform* rect = MakeRect("Scrollbar", *m_Canvas, KE::Vector2(200, 20));
    Paint(rect, KE::Color(0.25f, 0.25f, 0.25f, 1));
    KE::RectTransform* handle = MakeRect("Handle", NativeObject(rect), KE::Vector2(0, 0));
    Paint(handle, KE::Color(1, 1, 1, 1));
    auto* bar = SelPlayerAdd<KUI::Scrollbar>(NativeObject(rect), KUI::Scrollbar::s_Class);
    bar->set_handleRect(handle);
    bar->set_size(1.0f);
    bar->set_value(0.0f);
    Frame();
    Touch(UITouchPhaseBegan, 100, 128);
    Touch(UITouchPhaseMoved, 160, 128);
    EXPECT_EQ(0.0f, bar->value());
    Touch(UITouchPhaseEnded, 160, 128);

    // Handle 0.2 wide at the left (x 28..68); held at x 208 the value grows by 0.2 a page until the handle, at 1
    // (x 188..228), covers the touch.
    bar->set_size(0.2f);
    bar->set_value(0.0f);
    Frame();
    std::vector<float> values;
    Touch(UITouchPhaseBegan, 208, 128);
    values.push_back(bar->value());
    for (int i = 0; i < 7; ++i)
    {
        Frame();
        values.push_back(bar->value());
    }
    EXPECT_GT(values[0], 0.1f) << "paging starts with the press";
    for (size_t i = 1; i < values.size(); ++i)
    {
        const float step = values[i] - values[i - 1];
        EXPECT_TRUE(std::fabs(step) < 1e-5f || std::fabs(step - 0.2f) < 1e-5f) << i << ": " << step;
    }
    EXPECT_NEAR(0.6f, values[2], 0.2f + 1e-5f) << "one page a frame";
    EXPECT_NEAR(1.0f, values.back(), 1e-5f) << "covered: paging stops";
    EXPECT_EQ(values[values.size() - 3], values.back());
    Touch(UITouchPhaseEnded, 208, 128);
    EXPECT_FALSE(bar->isPointerDownAndNotDragging);
    for (int i = 0; i < 2; ++i)
        Frame();
    EXPECT_EQ(nullptr, bar->m_PointerDownRepeat) << "the click repeat has ended";
}

// With automatic navigation, moves along a control's axis change its value and keep the selection.
TEST_F(UIScrollingPlayerTest, NavigationAlongTheAxisChangesTheValue)
{
    KUI::Slider* slider = MakeSlider();
    slider->set_value(0.5f);
    // Neighbours on every side that a move would otherwise select.
    for (const auto& [name, x, y] : std::vector<std::tuple<const char*, float, float>>{
             {"Right", 120, 0}, {"Left", -120, 0}, {"Above", 0, 60}, {"Below", 0, -60}})
        SelPlayerAdd<KUI::Button>(NativeObject(MakeRect(name, *m_Canvas, KE::Vector2(10, 10), KE::Vector2(x, y))),
                                  KUI::Button::s_Class);
    KE::RectTransform* barRect = MakeRect("Scrollbar", *m_Canvas, KE::Vector2(20, 100), KE::Vector2(60, 0));
    KE::RectTransform* barHandle = MakeRect("Handle", NativeObject(barRect), KE::Vector2(0, 0));
    auto* bar = SelPlayerAdd<KUI::Scrollbar>(NativeObject(barRect), KUI::Scrollbar::s_Class);
    bar->set_handleRect(barHandle);
    bar->set_direction(KUI::Scrollbar::Direction::BottomToTop);
    bar->set_value(0.5f);
    Frame();
    auto move = [&](KUI::Selectable* target, ES::MoveDirection direction) {
        m_System->SetSelectedGameObject(target->gameObject().Get());
        ES::AxisEventData* data = ES::AxisEventData::New(m_System);
        data->set_moveDir(direction);
        void* args[] = {data};
        brannoc::CallMethod(KUI::Selectable::s_Slots[KUI::Selectable::kOnMove], target, args);
        EXPECT_EQ(target->gameObject().Get(), m_System->currentSelectedGameObject().Get());
    };
    const struct
    {
        const char* what;
        KUI::Selectable* target;
        ES::MoveDirection direction;
        std::function<float()> value;
        float expected;
    } cases[] = {
        {"slider right", slider, ES::MoveDirection::Right, [&] { return slider->value(); }, 0.6f},
        {"slider left", slider, ES::MoveDirection::Left, [&] { return slider->value(); }, 0.5f},
        {"scrollbar up", bar, ES::MoveDirection::Up, [&] { return bar->value(); }, 0.6f},
        {"scrollbar down", bar, ES::MoveDirection::Down, [&] { return bar->value(); }, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        move(c.target, c.direction);
        EXPECT_NEAR(c.expected, c.value(), 1e-5f);
    }
    // Across the axis the selection moves on.
    m_System->SetSelectedGameObject(slider->gameObject().Get());
    ES::AxisEventData* data = ES::AxisEventData::New(m_System);
    data->set_moveDir(ES::MoveDirection::Up);
    void* args[] = {data};
    brannoc::CallMethod(KUI::Selectable::s_Slots[KUI::Selectable::kOnMove], slider, args);
    EXPECT_NE(slider->gameObject().Get(), m_System->currentSelectedGameObject().Get());
    EXPECT_NEAR(0.5f, slider->value(), 1e-5f);
}

// A vertical elastic view of 400 units over 1,000 units of content (y -172..228 on screen, its top visible), with a
// bound vertical scrollbar at the left, touched with 0.02 s frames.
class UIScrollViewTest : public UIScrollingPlayerTest
{
protected:
    void SetUp() override
    {
        UIScrollingPlayerTest::SetUp();
        if (HasFatalFailure())
            return;
        SetTestFrameSeconds(0.02);
        KE::RectTransform* view = MakeRect("View", *m_Canvas, KE::Vector2(200, 400), KE::Vector2(0, -100));
        Paint(view, KE::Color(0.25f, 0.25f, 0.25f, 1));
        m_Content = MakeRect("Content", NativeObject(view), KE::Vector2(0, 1000), KE::Vector2(0, 0),
                             KE::Vector2(0, 1), KE::Vector2(1, 1), KE::Vector2(0.5f, 1));
        Paint(m_Content, KE::Color(1, 1, 1, 1));
        KE::RectTransform* barRect = MakeRect("Scrollbar", *m_Canvas, KE::Vector2(20, 400), KE::Vector2(-115, -100));
        KE::RectTransform* barHandle = MakeRect("Handle", NativeObject(barRect), KE::Vector2(0, 0));
        Paint(barHandle, KE::Color(0, 0, 1, 1));
        m_Bar = SelPlayerAdd<KUI::Scrollbar>(NativeObject(barRect), KUI::Scrollbar::s_Class);
        m_Bar->set_handleRect(barHandle);
        m_Bar->set_direction(KUI::Scrollbar::Direction::BottomToTop);
        m_Scroll = SelPlayerAdd<KUI::ScrollRect>(NativeObject(view), KUI::ScrollRect::s_Class);
        m_Scroll->m_Content = m_Content;
        m_Scroll->m_Horizontal = false;
        m_Scroll->set_verticalScrollbar(m_Bar);
        Frame();
        Frame();
    }

    float ContentY() const { return m_Content->anchoredPosition().y; }

    KE::RectTransform* m_Content = nullptr;
    KUI::Scrollbar* m_Bar = nullptr;
    KUI::ScrollRect* m_Scroll = nullptr;
};

// Dragged 100 units past its top the content shows the rubber band's 48.35 while held, with the scrollbar's handle
// shrunk by it; a frame without elapsed time in the drag measures no velocity; released, it springs back.
TEST_F(UIScrollViewTest, ElasticOvershootSpringsBack)
{
    EXPECT_EQ(0.0f, ContentY());
    EXPECT_NEAR(0.4f, m_Bar->size(), 1e-5f);
    EXPECT_NEAR(1.0f, m_Bar->value(), 1e-5f);
    Touch(UITouchPhaseBegan, 128, 200);
    // Past the drag threshold first; the drag starts there.
    Touch(UITouchPhaseMoved, 128, 194);
    // 100 units down in a frame without elapsed time (the frame before takes up the clock's last reads).
    SetTestFrameSeconds(0.0);
    Frame();
    Touch(UITouchPhaseMoved, 128, 94);
    EXPECT_EQ(0.0f, FrameSeconds());
    SetTestFrameSeconds(0.02);
    const float expected = -(1.0f - 1.0f / (100.0f * 0.55f / 400.0f + 1.0f)) * 400.0f;
    EXPECT_NEAR(-48.35f, expected, 0.01f);
    playerframe::Picture held;
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        Frame();
        EXPECT_NEAR(expected, ContentY(), 1e-3f);
        EXPECT_NEAR((400.0f + expected) / 1000.0f, m_Bar->size(), 1e-4f);
        EXPECT_NEAR(1.0f, m_Bar->value(), 1e-5f);
        EXPECT_TRUE(std::isfinite(m_Scroll->m_Velocity.y));
    }
    ASSERT_TRUE(CaptureFrame("scroll_overshoot.png", held));
    // The view's top is at y 228 on screen; the content starts about 48 pixels lower, the grey view shows above it.
    EXPECT_NEAR(64, held.At(128, 220)[0], 3);
    EXPECT_NEAR(64, held.At(128, 184)[0], 3);
    EXPECT_NEAR(255, held.At(128, 175)[0], 3);

    Touch(UITouchPhaseEnded, 128, 94);
    float sinceRelease = FrameSeconds();
    float previous = ContentY();
    bool rising = true;
    while (sinceRelease < 0.5f)
    {
        Frame();
        sinceRelease += FrameSeconds();
        ASSERT_TRUE(std::isfinite(ContentY()));
        rising = rising && ContentY() >= previous - 1e-4f;
        previous = ContentY();
    }
    EXPECT_TRUE(rising) << "the spring pulls the content up without overshooting";
    EXPECT_LT(std::fabs(ContentY()), 0.1f) << "after " << sinceRelease << " s";
    Frame();
    EXPECT_NEAR(0.4f, m_Bar->size(), 1e-3f);
}

// A fling keeps the content moving with inertia after the release until it stops; the scrollbar follows.
TEST_F(UIScrollViewTest, FlingContinuesAndStops)
{
    Touch(UITouchPhaseBegan, 128, 60);
    Touch(UITouchPhaseMoved, 128, 66);
    for (int y = 76; y <= 106; y += 10)
        Touch(UITouchPhaseMoved, 128, float(y));
    const float atRelease = ContentY();
    EXPECT_NEAR(40.0f, atRelease, 1e-3f);
    Touch(UITouchPhaseEnded, 128, 106);
    EXPECT_GT(m_Scroll->m_Velocity.y, 100.0f);
    float previous = ContentY();
    int frames = 0;
    while (m_Scroll->m_Velocity != KE::Vector2(0, 0) && frames < 1000)
    {
        Frame();
        ++frames;
        EXPECT_GE(ContentY(), previous - 1e-3f);
        previous = ContentY();
        EXPECT_NEAR(ContentY() <= 600.0f ? ContentY() / 600.0f : 1.0f,
                    1.0f - m_Bar->value(), 0.02f);
    }
    EXPECT_LT(frames, 1000) << "the inertia stops";
    EXPECT_GT(ContentY(), atRelease + 20.0f) << "it moved on after the release";
    EXPECT_LE(ContentY(), 600.0f + 1e-3f);
    const float stopped = ContentY();
    Frame();
    EXPECT_EQ(stopped, ContentY());
}

// Normalized positions: the 0.01 threshold, and a scrollbar that moves the content without oscillating.
TEST_F(UIScrollViewTest, NormalizedPositionAndScrollbarBinding)
{
    m_Scroll->set_verticalNormalizedPosition(0.5f);
    EXPECT_NEAR(300.0f, ContentY(), 1e-3f);
    m_Scroll->set_verticalNormalizedPosition(0.5f);
    EXPECT_NEAR(300.0f, ContentY(), 1e-3f);
    m_Scroll->set_verticalNormalizedPosition(0.5f + 0.005f / 600.0f);
    EXPECT_NEAR(300.0f, ContentY(), 1e-3f) << "a change under 0.01 units is ignored";
    Frame();
    EXPECT_NEAR(0.5f, m_Bar->value(), 1e-4f);
    m_Bar->set_value(0.25f);
    EXPECT_NEAR(450.0f, ContentY(), 1e-2f);
    Frame();
    Frame();
    EXPECT_NEAR(450.0f, ContentY(), 1e-2f);
    EXPECT_NEAR(0.25f, m_Bar->value(), 1e-4f);
}

// The rubber band, the wheel under each movement type and with a disabled axis, inertia's decay, a touch stopping
// the movement, and content smaller than the view.
TEST_F(UIScrollViewTest, GeometryWheelAndInertia)
{
    using Move = KUI::ScrollRect::MovementType;
    EXPECT_NEAR(48.35f, KUI::ScrollRect::RubberDelta(100, 400), 0.01f);
    EXPECT_NEAR(-48.35f, KUI::ScrollRect::RubberDelta(-100, 400), 0.01f);
    EXPECT_LT(KUI::ScrollRect::RubberDelta(1e7f, 400), 400.0f);

    // Unbound: a scrollbar would clamp an unrestricted position back through its value.
    m_Scroll->set_verticalScrollbar(nullptr);
    auto wheel = [&](float y) {
        ES::PointerEventData* data = ES::PointerEventData::New(m_System);
        data->scrollDelta = KE::Vector2(0, y);
        void* args[] = {data};
        brannoc::CallMethod(KUI::ScrollRect::s_Slots[KUI::ScrollRect::kOnScroll], m_Scroll, args);
    };
    const struct
    {
        const char* what;
        Move movement;
        bool vertical;
        float wheelY;
        float expected;
    } cases[] = {
        {"clamped at the top", Move::Clamped, true, 1000, 0},
        {"clamped at the bottom", Move::Clamped, true, -1000, 600},
        {"unrestricted past the bottom", Move::Unrestricted, true, -1000, 1000},
        {"a disabled axis never moves", Move::Unrestricted, false, -1000, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Content->set_anchoredPosition(KE::Vector2(0, 0));
        m_Scroll->m_MovementType = int32_t(c.movement);
        m_Scroll->m_Vertical = c.vertical;
        m_Scroll->StopMovement();
        Frame();
        wheel(c.wheelY);
        EXPECT_NEAR(c.expected, ContentY(), 1e-3f);
        Frame();
        Frame();
        EXPECT_NEAR(c.expected, ContentY(), 1e-3f) << "no spring, no drift";
    }

    // 1000 units/s decays by the rate each second: about 135 after one, 0 once below 1.
    m_Scroll->m_Vertical = true;
    m_Content->set_anchoredPosition(KE::Vector2(0, 0));
    Frame();
    m_Scroll->m_Velocity = KE::Vector2(0, 1000);
    float elapsed = 0.0f;
    while (elapsed < 1.0f)
    {
        Frame();
        elapsed += FrameSeconds();
    }
    EXPECT_NEAR(1000.0f * std::pow(0.135f, elapsed), m_Scroll->m_Velocity.y, 1.0f);
    EXPECT_NEAR(135.0f, m_Scroll->m_Velocity.y, 135.0f * 0.15f);
    // A touch on the content stops it at once.
    ES::PointerEventData* data = ES::PointerEventData::New(m_System);
    void* args[] = {data};
    brannoc::CallMethod(KUI::ScrollRect::s_Slots[KUI::ScrollRect::kOnInitializePotentialDrag], m_Scroll, args);
    EXPECT_EQ(0.0f, m_Scroll->m_Velocity.y);
    m_Scroll->m_Velocity = KE::Vector2(0, 30);
    for (int i = 0; i < 200 && m_Scroll->m_Velocity.y != 0.0f; ++i)
        Frame();
    EXPECT_EQ(0.0f, m_Scroll->m_Velocity.y) << "below 1 unit/s it stops";

    // Content smaller than the view: a full scrollbar, a normalized position of 0 or 1.
    m_Scroll->set_verticalScrollbar(m_Bar);
    m_Scroll->m_MovementType = int32_t(Move::Elastic);
    m_Content->set_sizeDelta(KE::Vector2(0, 200));
    m_Content->set_anchoredPosition(KE::Vector2(0, 0));
    Frame();
    Frame();
    EXPECT_EQ(1.0f, m_Bar->size());
    const float position = m_Scroll->verticalNormalizedPosition();
    EXPECT_TRUE(position == 0.0f || position == 1.0f) << position;
}

// What a slider's pointer handling refuses, the potential drag, and its own rect following a direction change.
TEST_F(UIScrollingPlayerTest, SliderPointerGuardsAndDirection)
{
    KUI::Slider* slider = MakeSlider();
    slider->set_value(0.25f);
    Frame();
    auto press = [&](float x, ES::PointerEventData::InputButton button) {
        ES::PointerEventData* data = ES::PointerEventData::New(m_System);
        data->position = KE::Vector2(x, 128);
        data->button = int32_t(button);
        void* args[] = {data};
        brannoc::CallMethod(KUI::Selectable::s_Slots[KUI::Selectable::kOnPointerDown], slider, args);
    };
    KE::RectTransform* own = reinterpret_cast<KE::RectTransform*>(slider->transform().Get());
    const struct
    {
        const char* what;
        std::function<void()> prepare;
        ES::PointerEventData::InputButton button;
        float value;
    } cases[] = {
        {"the right button", [] {}, ES::PointerEventData::InputButton::Right, 0.25f},
        {"not interactable", [&] { slider->set_interactable(false); }, ES::PointerEventData::InputButton::Left, 0.25f},
        {"a track of size 0", [&] {
             slider->set_interactable(true);
             own->set_sizeDelta(KE::Vector2(0, 20));
         },
         ES::PointerEventData::InputButton::Left, 0.25f},
        {"the left button on the track", [&] { own->set_sizeDelta(KE::Vector2(200, 20)); },
         ES::PointerEventData::InputButton::Left, 0.8f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.prepare();
        press(188, c.button);
        EXPECT_NEAR(c.value, slider->value(), 1e-5f);
    }
    ES::PointerEventData* data = ES::PointerEventData::New(m_System);
    data->useDragThreshold = true;
    void* args[] = {data};
    brannoc::CallMethod(KUI::Slider::s_Slots[KUI::Slider::kOnInitializePotentialDrag], slider, args);
    EXPECT_FALSE(data->useDragThreshold);

    // An axis change transposes the own rect; a reverse change mirrors its pivot on the axis.
    own->set_pivot(KE::Vector2(0.2f, 0.5f));
    slider->SetDirection(Dir::RightToLeft, false);
    EXPECT_TRUE(Near(KE::Vector2(0.2f, 0.5f), own->pivot())) << "without the rect layouts";
    slider->SetDirection(Dir::LeftToRight, false);
    slider->SetDirection(Dir::BottomToTop, true);
    EXPECT_TRUE(Near(KE::Vector2(20, 200), own->sizeDelta()));
    EXPECT_TRUE(Near(KE::Vector2(0.5f, 0.2f), own->pivot()));
    slider->SetDirection(Dir::TopToBottom, true);
    EXPECT_TRUE(Near(KE::Vector2(0.5f, 0.8f), own->pivot()));
    EXPECT_TRUE(Near(KE::Vector2(20, 200), own->sizeDelta()));
}

// The first layout: a view forces the canvases once before its first post-layout rebuild, never during layout.
TEST_F(UIScrollViewTest, LayoutIsForcedOnlyBeforeTheFirstRebuild)
{
    EXPECT_TRUE(m_Scroll->m_HasRebuiltLayout);
    m_Scroll->set_enabled(false);
    EXPECT_FALSE(m_Scroll->m_HasRebuiltLayout);
    m_Scroll->set_enabled(true);
    // Setting a position before any frame forces the canvases, which runs the post-layout rebuild.
    m_Scroll->set_verticalNormalizedPosition(0.5f);
    EXPECT_TRUE(m_Scroll->m_HasRebuiltLayout);
    EXPECT_NEAR(300.0f, ContentY(), 1e-3f);
}

// A clamped view never shows empty space: neither a drag past the top nor velocity toward it moves the content;
// a view scrolling on one axis takes the wheel's larger component for it.
TEST_F(UIScrollViewTest, ClampedDragAndOneAxisWheel)
{
    m_Scroll->m_MovementType = int32_t(KUI::ScrollRect::MovementType::Clamped);
    Touch(UITouchPhaseBegan, 128, 200);
    Touch(UITouchPhaseMoved, 128, 194);
    Touch(UITouchPhaseMoved, 128, 94);
    EXPECT_EQ(0.0f, ContentY());
    Touch(UITouchPhaseEnded, 128, 94);
    m_Scroll->m_Velocity = KE::Vector2(0, -500);
    for (int i = 0; i < 5; ++i)
    {
        Frame();
        EXPECT_EQ(0.0f, ContentY());
    }

    m_Scroll->set_verticalScrollbar(nullptr);
    m_Scroll->m_MovementType = int32_t(KUI::ScrollRect::MovementType::Unrestricted);
    m_Scroll->m_Horizontal = true;
    m_Scroll->m_Vertical = false;
    m_Scroll->m_ScrollSensitivity = 10;
    ES::PointerEventData* data = ES::PointerEventData::New(m_System);
    data->scrollDelta = KE::Vector2(0.5f, 2);
    void* args[] = {data};
    brannoc::CallMethod(KUI::ScrollRect::s_Slots[KUI::ScrollRect::kOnScroll], m_Scroll, args);
    EXPECT_TRUE(Near(KE::Vector2(-20, 0), m_Content->anchoredPosition()));
}

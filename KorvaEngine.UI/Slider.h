#pragma once

// KorvaEngine.UI.Slider: a selectable holding a value between a minimum and a maximum, optionally whole numbers.
// It shows the value through the anchors of a fill and a handle rectangle it does not own (or a filled image's
// amount), takes it from presses and drags in their container and from navigation moves along its axis.
#include <cstdint>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/AxisControl.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
struct Image;

struct Slider : AxisSelectable<Slider>
{
    RectTransform* m_FillRect;
    RectTransform* m_HandleRect;
    int32_t m_Direction;
    float m_MinValue;
    float m_MaxValue;
    bool m_WholeNumbers;
    float m_Value;
    Events::KorvaEvent* m_OnValueChanged; // SliderEvent
    Image* m_FillImage;
    Transform* m_FillTransform;
    RectTransform* m_FillContainerRect;
    Transform* m_HandleTransform;
    RectTransform* m_HandleContainerRect;
    Vector2 m_Offset;
    DrivenRectTransformTracker m_Tracker;

    static BrannocClass* s_Class;
    static BrannocClass* s_DirectionClass;
    static BrannocClass* s_SliderEventClass;
    static constexpr const char* kMenuPath = "UI/Slider";
    static constexpr int32_t kMenuOrder = 34;

    // The virtual methods after those of Selectable, in order.
    enum Slot
    {
        kRebuild,
        kOnDrag,
        kOnInitializePotentialDrag,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();

    Ref<RectTransform> fillRect() const { return Ref<RectTransform>(m_FillRect); }
    void set_fillRect(RectTransform* value);
    Ref<RectTransform> handleRect() const { return Ref<RectTransform>(m_HandleRect); }
    void set_handleRect(RectTransform* value);
    Direction direction() const { return Direction(m_Direction); }
    void set_direction(Direction value);
    float minValue() const { return m_MinValue; }
    void set_minValue(float value);
    float maxValue() const { return m_MaxValue; }
    void set_maxValue(float value);
    bool wholeNumbers() const { return m_WholeNumbers; }
    void set_wholeNumbers(bool value);
    float value() const;
    void set_value(float value) { Set(value, true); }
    float normalizedValue() const;
    void set_normalizedValue(float value);
    Events::KorvaEvent* onValueChanged() const { return m_OnValueChanged; }
    float stepSize() const { return m_WholeNumbers ? 1.0f : (m_MaxValue - m_MinValue) * 0.1f; }
    void SetDirection(Direction direction, bool includeRectLayouts);

    void Rebuild(CanvasUpdate) {}
    void Set(float input, bool sendCallback);
    void OnDrag(EventSystems::PointerEventData* eventData);
    void OnInitializePotentialDrag(EventSystems::PointerEventData* eventData);
    void OnPointerDown(EventSystems::PointerEventData* eventData);


    void UpdateCachedReferences();
    void UpdateVisuals();
    void UpdateDrag(EventSystems::PointerEventData* eventData, Camera* camera);

private:
    // Stores a changed range setting, then re-clamps the value (with notification) and shows it.
    template<class T>
    void SetRange(T& field, T value);
};

void RegisterSlider(BrannocImage* image);
}
}

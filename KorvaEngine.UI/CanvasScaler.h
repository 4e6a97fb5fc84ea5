/*
 * Holds the settings of the scaling policies together with the canvas they act on and the values
 * last sent to it. The Slot enum indexes s_Slots, through which OnEnable, Update and HandleBase
 * reach the Base methods, so script classes can override single steps.
 */
#pragma once

// KorvaEngine.UI.CanvasScaler: sets its root canvas's scale factor and reference pixels per unit every frame by a
// scaling policy.
#include <cstdint>

#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/Canvas.h"

namespace KorvaEngine
{
namespace UI
{
struct CanvasScaler : EventSystems::UIBehaviour
{
    // These numbers are repeated in RegisterCanvasScaler and must agree with it.
    enum class ScaleMode : int32_t
    {
        ConstantPixelSize = 0,
        ScaleWithScreenSize = 1,
        ConstantPhysicalSize = 2
    };
    enum class ScreenMatchMode : int32_t
    {
        MatchWidthOrHeight = 0,
        Expand = 1,
        Shrink = 2
    };
    enum class Unit : int32_t
    {
        Centimeters = 0,
        Millimeters = 1,
        Inches = 2,
        Points = 3,
        Picas = 4
    };

    ScaleMode m_UiScaleMode;
    float m_ReferencePixelsPerUnit;
    float m_ScaleFactor;
    Vector2 m_ReferenceResolution;
    ScreenMatchMode m_ScreenMatchMode;
    // Blend weight: 0 follows the width, 1 the height.
    float m_MatchWidthOrHeight;
    Unit m_PhysicalUnit;
    // Stands in when Screen::dpi reports 0.
    float m_FallbackScreenDPI;
    float m_DefaultSpriteDPI;
    // Used as the scale factor of a world-space canvas.
    float m_DynamicPixelsPerUnit;
    Canvas* m_Canvas;
    // What the setters compare against to skip repeated canvas writes.
    float m_PrevScaleFactor;
    float m_PrevReferencePixelsPerUnit;

    static BrannocClass* s_Class;
    static constexpr float kLogBase = 2.0f;

    // The overridable operations after those of UIBehaviour, in order.
    enum Slot
    {
        kHandle,
        kHandleWorldCanvas,
        kHandleConstantPixelSize,
        kHandleScaleWithScreenSize,
        kHandleConstantPhysicalSize,
        // Must stay last, as it sizes s_Slots.
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();
    // Calls through the scaler's class.
    void CallSlot(Slot slot);

    void OnEnable();
    void OnDisable();
    void Update() { CallSlot(kHandle); }
    void HandleBase();
    void HandleWorldCanvasBase();
    void HandleConstantPixelSizeBase();
    void HandleScaleWithScreenSizeBase();
    void HandleConstantPhysicalSizeBase();
    void SetScaleFactor(float scaleFactor);
    void SetReferencePixelsPerUnit(float referencePixelsPerUnit);
};

void RegisterCanvasScaler(BrannocImage* image);
}
}

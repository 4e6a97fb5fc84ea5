/*
 * Carries a move both as the raw vector and as a single direction; neither setter updates the
 * other, so whoever fills the payload must set both.
 */
#pragma once

// KorvaEngine.EventSystems.AxisEventData: the payload of navigation moves.
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/MoveDirection.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct AxisEventData : BaseEventData
{
    Vector2 m_MoveVector;
    // Kept as an integer and converted to MoveDirection in the accessors.
    int32_t m_MoveDir;

    static BrannocClass* s_Class;
    static BrannocClass* s_MoveDirectionClass;
    static AxisEventData* New(EventSystem* eventSystem);

    Vector2 moveVector() const { return m_MoveVector; }
    void set_moveVector(const Vector2& value) { m_MoveVector = value; }
    MoveDirection moveDir() const { return MoveDirection(m_MoveDir); }
    void set_moveDir(MoveDirection value) { m_MoveDir = int32_t(value); }
};
}
}

#pragma once

// KorvaEngine.EventSystems.MoveDirection: the direction of a navigation move.
#include <cstdint>

namespace KorvaEngine
{
namespace EventSystems
{
enum class MoveDirection : int32_t
{
    Left = 0,
    Up = 1,
    Right = 2,
    Down = 3,
    None = 4
};
}
}

#pragma once

// The script-side value types that the object API passes by reference to the engine, laid out like the engine's.
namespace KorvaEngine
{
struct Vector3
{
    float x, y, z;
};
struct Quaternion
{
    float x, y, z, w;
    static Quaternion identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
};
}

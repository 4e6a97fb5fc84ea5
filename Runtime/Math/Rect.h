#pragma once

// An axis-aligned rectangle: corner (x, y), width and height.
template<class T>
struct RectT
{
    T x = 0;
    T y = 0;
    T width = 0;
    T height = 0;

    RectT() = default;
    RectT(T inX, T inY, T inWidth, T inHeight) : x(inX), y(inY), width(inWidth), height(inHeight) {}

    bool operator==(const RectT& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!=(const RectT& other) const { return !(*this == other); }
};

typedef RectT<float> Rectf;
typedef RectT<int> RectInt;

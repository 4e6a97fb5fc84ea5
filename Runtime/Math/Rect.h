#pragma once

// A rectangle: left, bottom, width and height.
template<class T>
struct RectT
{
    T x = 0;
    T y = 0;
    T width = 0;
    T height = 0;

    RectT() = default;
    RectT(T x_, T y_, T width_, T height_) : x(x_), y(y_), width(width_), height(height_) {}
};

typedef RectT<float> Rectf;
typedef RectT<int> RectInt;

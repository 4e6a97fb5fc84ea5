/*
 * A corner-and-size rectangle whose far edges are computed on request, so changing x or y moves
 * the rectangle without resizing it.
 */
#pragma once

// An axis-aligned rectangle by its corner (x, y) and size.
template<class T>
class RectT
{
public:
    T x, y, width, height;

    constexpr RectT() : x(0), y(0), width(0), height(0) {}
    constexpr RectT(T inX, T inY, T inWidth, T inHeight) : x(inX), y(inY), width(inWidth), height(inHeight) {}

    T GetXMax() const { return x + width; }
    T GetYMax() const { return y + height; }

    // Exact comparison without a tolerance: rectangles that differ by one rounding step are
    // unequal, and a NaN member makes a rectangle unequal even to itself.
    bool operator==(const RectT& r) const { return x == r.x && y == r.y && width == r.width && height == r.height; }
    bool operator!=(const RectT& r) const { return !(*this == r); }

    static const char* GetTypeString();
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
    }
};

template<>
inline const char* RectT<float>::GetTypeString()
{
    return "Rectf";
}

typedef RectT<float> Rectf;
typedef RectT<int> RectInt;

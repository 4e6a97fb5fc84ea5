#pragma once

// The screen rectangles of the game-layout check and which of them a settled screen's check looks at.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace gamelayout
{
struct Rect
{
    float left = 1e30f, bottom = 1e30f, right = -1e30f, top = -1e30f; // pixels, origin at the bottom left
    float nearest = 1e30f, farthest = -1e30f;                        // depth in front of the camera
    bool Empty() const { return left > right; }
    void Add(const Rect& o)
    {
        left = std::min(left, o.left), right = std::max(right, o.right);
        bottom = std::min(bottom, o.bottom), top = std::max(top, o.top);
        nearest = std::min(nearest, o.nearest), farthest = std::max(farthest, o.farthest);
    }
    bool Overlaps(const Rect& o) const
    {
        return left < o.right && o.left < right && bottom < o.top && o.bottom < top;
    }
    float CentreX() const { return (left + right) / 2; }
    float CentreY() const { return (bottom + top) / 2; }
};

using NamedRect = std::pair<std::string, Rect>;

inline bool Inside(const Rect& r, float width, float height)
{
    return r.left >= 0 && r.bottom >= 0 && r.right <= width && r.top <= height;
}

inline bool ReachesScreen(const Rect& r, float width, float height)
{
    return r.right > 0 && r.left < width && r.top > 0 && r.bottom < height;
}

// The indices of the items to check on a screen of width x height: each that reaches into the screen, and each
// named in `mustShow` wherever it lies, so that one pushed off the screen still meets the inside check. Names of
// `mustShow` that no item has go to `absent`.
inline std::vector<size_t> ItemsToCheck(const std::vector<NamedRect>& items, float width, float height,
                                        const std::vector<std::string>& mustShow, std::vector<std::string>& absent)
{
    std::vector<size_t> checked;
    for (size_t i = 0; i < items.size(); ++i)
        if (ReachesScreen(items[i].second, width, height) ||
            std::find(mustShow.begin(), mustShow.end(), items[i].first) != mustShow.end())
            checked.push_back(i);
    for (const std::string& name : mustShow)
        if (std::none_of(items.begin(), items.end(), [&](const NamedRect& item) { return item.first == name; }))
            absent.push_back(name);
    return checked;
}
}

/*
 * Turns the alpha channel of an image into simplified outlines and, on request, a triangle mesh.
 * MakeShape builds a mask of solid pixel corners; contour() then repeatedly traces a loop in
 * m_working and has invmask() flip its inside, so holes and the islands within them surface in
 * turn, while m_reference keeps the unflipped mask. Each loop that is kept becomes a path, which
 * straightens and offsets its outline, stores it, and later simplifies a copy by decimation or
 * refinement. The query methods and Decompose read m_paths, so they have results only after
 * MakeShape.
 */
#include "Runtime/Geometry/SpriteMeshGenerator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <queue>

#include "Runtime/Geometry/Tessellator.h"

namespace spritemesh
{
// Neighbour steps around a cell, index: (dx, dy).
const int kNeighbourX[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
const int kNeighbourY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Indexed by dir() with 4 + 3 * Sign(dx) - Sign(dy). Each entry is the step after the one that
// matches the offset: (-1, 0) is step 0, and its index 1 holds 1. Index 4, the zero offset, holds
// -1.
const int kDirLookup[9] = {0, 1, 2, 7, -1, 3, 6, 5, 4};

inline int Sign(float v)
{
    return v > 0.0f ? 1 : (v < 0.0f ? -1 : 0);
}

// Twice the signed area of the triangle a, b, w.
inline float DoubleArea(const Vector2f& a, const Vector2f& b, const Vector2f& w)
{
    // Positive when w lies left of the line from a to b, with x right and y up: (0,0), (1,0),
    // (0,1) gives 1. The concavity test and both removal costs depend on this sign.
    return (b.x - a.x) * (w.y - a.y) - (b.y - a.y) * (w.x - a.x);
}

// True when a and b are at most `ulps` representable floats apart.
bool WithinUlps(float a, float b, int ulps)
{
    if (a == b)
        return true;
    if (std::isnan(a) || std::isnan(b))
        return false;
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Negative floats have bit patterns that grow with magnitude. This maps them to descending
    // integers, with -0.0 at 0, so that subtracting two patterns counts the floats between them.
    if (ia < 0)
        ia = (int32_t)0x80000000 - ia;
    if (ib < 0)
        ib = (int32_t)0x80000000 - ib;
    // Patterns of opposite sign can differ by more than 32 bits hold, hence the wider type.
    const int64_t d = (int64_t)ia - (int64_t)ib;
    return (d < 0 ? -d : d) <= ulps;
}

float DistanceToSegment(const Vector2f& point, const Vector2f& a, const Vector2f& b)
{
    const Vector2f ab = b - a;
    const float len2 = SqrMagnitude(ab);
    // A segment of zero length gives t = 0, so the result is the distance to a.
    float t = len2 > 0.0f ? Dot(point - a, ab) / len2 : 0.0f;
    t = std::min(1.0f, std::max(0.0f, t));
    return Magnitude(point - (a + ab * t));
}

inline int Wrap(int i, int n)
{
    // The % operator keeps the sign of i, so the second step is needed for negatives: Wrap(-1, 10)
    // is (-1 + 10) % 10 = 9.
    return ((i % n) + n) % n;
}
} // namespace spritemesh

// ---- mask ----

void SpriteMeshGenerator::mask::Resize(uint32_t width, int32_t height)
{
    w = width;
    h = height;
    bitCount = height > 0 ? (size_t)width * (size_t)height : 0;
    // Rounds up to whole words, so the last one may hold spare bits beyond bitCount. They stay
    // zero because the writers reject cells outside the grid.
    bits.assign((bitCount + 31) / 32, 0u);
}

bool SpriteMeshGenerator::mask::tst(int x, int y) const
{
    // Cells outside the grid read as unset, which lets trace() probe all eight neighbours at the
    // border.
    if (x < 0 || y < 0 || (uint32_t)x >= w || y >= h)
        return false;
    const size_t b = (size_t)x + (size_t)y * w;
    return (bits[b >> 5] >> (b & 31)) & 1u;
}

void SpriteMeshGenerator::mask::inv(int x, int y)
{
    if (x < 0 || y < 0 || (uint32_t)x >= w || y >= h)
        return;
    const size_t b = (size_t)x + (size_t)y * w;
    bits[b >> 5] ^= 1u << (b & 31);
}

void SpriteMeshGenerator::mask::rst(int x, int y)
{
    if (x < 0 || y < 0 || (uint32_t)x >= w || y >= h)
        return;
    const size_t b = (size_t)x + (size_t)y * w;
    bits[b >> 5] &= ~(1u << (b & 31));
}

void SpriteMeshGenerator::mask::set(int x, int y)
{
    if (x < 0 || y < 0 || (uint32_t)x >= w || y >= h)
        return;
    const size_t b = (size_t)x + (size_t)y * w;
    bits[b >> 5] |= 1u << (b & 31);
}

bool SpriteMeshGenerator::mask::First(int& x, int& y, size_t fromWord) const
{
    for (size_t i = fromWord; i < bits.size(); ++i)
    {
        if (bits[i] == 0)
            continue;
        // Words ascend and ctz picks the lowest bit, so the cell found is the first in row order:
        // the lowest y, then the lowest x.
        const size_t b = i * 32 + (size_t)__builtin_ctz(bits[i]);
        if (b >= bitCount)
            return false;
        x = (int)(b % w);
        y = (int)(b / w);
        return true;
    }
    return false;
}

SpriteMeshGenerator::mask::mask(const ColorRGBA32* pixels, uint32_t width, int32_t height, uint8_t alphaTolerance,
                                uint32_t extrude)
{
    if (pixels == nullptr || width == 0 || height <= 0)
        return;
    mask solid;
    solid.Resize(width, height);
    bool any = false;
    for (int32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (pixels[(size_t)y * width + x].a > alphaTolerance)
            {
                solid.set((int)x, y);
                any = true;
            }

    // Without any set pixel there is nothing to grow: every distance would stay at its starting value.
    if (extrude != 0 && any)
    {
        const size_t count = (size_t)width * (size_t)height;
        std::vector<uint32_t> distance(count);
        // Larger than any step distance inside the image, which is at most width + height - 2, so
        // a real distance replaces it.
        const uint32_t far = width + (uint32_t)height;
        // Two sweeps give the distance in horizontal and vertical steps to the nearest solid
        // pixel. This one carries it from the top and left neighbours, the next one from the
        // bottom and right.
        for (int32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const size_t i = (size_t)y * width + x;
                uint32_t d = solid.tst((int)x, y) ? 0u : far;
                if (y > 0)
                    d = std::min(d, distance[i - width] + 1);
                if (x > 0)
                    d = std::min(d, distance[i - 1] + 1);
                distance[i] = d;
            }
        // Solid can be grown during this sweep, since the distances no longer read it. With
        // extrude 1 a lone pixel becomes a plus of five.
        for (int32_t y = height - 1; y >= 0; --y)
            for (int64_t xs = (int64_t)width - 1; xs >= 0; --xs)
            {
                const uint32_t x = (uint32_t)xs;
                const size_t i = (size_t)y * width + x;
                uint32_t d = distance[i];
                if (y < height - 1)
                    d = std::min(d, distance[i + width] + 1);
                if (x < width - 1)
                    d = std::min(d, distance[i + 1] + 1);
                distance[i] = d;
                if (d <= extrude)
                    solid.set((int)x, y);
            }
    }

    // The mask holds pixel corners, not pixels, hence one more column and row. Pixel (3, 2) sets
    // (3, 2), (4, 2), (3, 3) and (4, 3), so a traced outline runs along pixel edges.
    Resize(width + 1, height + 1);
    for (int32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (solid.tst((int)x, y))
            {
                this->set((int)x, y);
                this->set((int)x + 1, y);
                this->set((int)x, y + 1);
                this->set((int)x + 1, y + 1);
            }
}

// ---- tracing ----

int SpriteMeshGenerator::dir(const Vector2f& a, const Vector2f& b)
{
    // Gives the step after the one leading from b to a, or -1 when both are equal. trace() uses it
    // as the place to start looking, opt() merely as a direction code.
    const Vector2f d = a - b;
    return spritemesh::kDirLookup[4 + 3 * spritemesh::Sign(d.x) - spritemesh::Sign(d.y)];
}

// Finds the next boundary cell by turning around current, starting just past previous. The eighth
// probe is previous itself, so a dead end turns back; an isolated cell yields false.
bool SpriteMeshGenerator::trace(const Vector2f& previous, const Vector2f& current, Vector2f& next) const
{
    next = Vector2f(-1, -1);
    const int k = dir(previous, current);
    if (k < 0)
        return false;
    for (int i = 0; i < 8; ++i)
    {
        const int d = (k + i) % 8;
        const int x = (int)current.x + spritemesh::kNeighbourX[d];
        const int y = (int)current.y + spritemesh::kNeighbourY[d];
        if (m_working.tst(x, y))
        {
            next = Vector2f((float)x, (float)y);
            return true;
        }
    }
    return false;
}

bool SpriteMeshGenerator::contour(std::vector<vertex>& vertices, int& sign, float& area)
{
    // Each round removes the traced loop from m_working, also when the loop is then rejected, so
    // the search moves on until no cell is set.
    for (;;)
    {
        vertices.clear();
        int sx, sy;
        if (!m_working.First(sx, sy, m_scanWord))
            return false;
        // Nothing before the first set cell is ever set again: later searches start at its word.
        m_scanWord = ((size_t)sx + (size_t)sy * m_working.w) >> 5;
        // Flipping makes hole cells set in m_working. The untouched reference tells them apart:
        // set there means a solid, unset means a hole.
        sign = m_reference.tst(sx, sy) ? '+' : '-';
        area = 0.0f;
        const Vector2f start((float)sx, (float)sy);
        // The cell left of the first set cell is unset or outside the grid, so the trace can begin
        // as if it came from there.
        Vector2f previous((float)(sx - 1), (float)sy), current = start;
        // A closed trace visits no cell more than four times; the bound only guards against a runaway walk.
        const size_t limit = m_working.bitCount * 4 + 8;
        for (size_t step = 0; step < limit; ++step)
        {
            vertices.push_back(vertex(current));
            Vector2f next;
            if (!trace(previous, current, next))
                break;
            // Running shoelace sum. It is added before the test for start so that the closing edge
            // counts too.
            area += (current.x * next.y - current.y * next.x) * 0.5f;
            if (next == start)
                break;
            previous = current;
            current = next;
        }
        invmask(vertices);
        // Drops specks: a single pixel encloses 1 and is skipped, while a block of two by two
        // pixels encloses 4 and is kept.
        if (std::fabs(area) < 4.0f)
            continue;
        // Solids end up with positive and holes with negative signed area. The normals in dec(),
        // the test in inf() and the costs rely on this orientation. The area itself is returned as
        // a magnitude.
        if ((sign == '+' && area < 0.0f) || (sign == '-' && area > 0.0f))
            std::reverse(vertices.begin(), vertices.end());
        area = std::fabs(area);
        return true;
    }
}

// Flips the inside of a loop by parity. Every run of vertices on one row flips the cells between
// the column of the first vertex and the edge; where two edges overlap the flips cancel. With x0 =
// 3, a right edge at 6 flips 3 to 5 and a left edge at 2 flips 2, so 2 to 5 change. The loop must
// be in traced order, before contour() reverses it.
void SpriteMeshGenerator::invmask(const std::vector<vertex>& v)
{
    if (v.empty())
        return;
    const int n = (int)v.size();
    const int x0 = (int)v[0].p.x;
    // The loop is closed, so the row before the first run is that of the last vertex.
    int previousRow = (int)v[n - 1].p.y;
    int i = 0;
    for (;;)
    {
        int runX = (int)v[i].p.x;
        const int runY = (int)v[i].p.y;
        int j = i + 1;
        for (; j < n && (int)v[j].p.y == runY; ++j)
        {
            const int x = (int)v[j].p.x;
            // Where rows ascend the run counts as a right edge and takes its largest x; where they
            // descend it takes its smallest.
            if ((x > runX && previousRow <= runY) || (x < runX && previousRow > runY))
                runX = x;
        }
        const int from = std::min(x0, runX), to = std::max(x0, runX);
        for (int c = from; c < to; ++c)
            m_working.inv(c, runY);
        // The loop enters this row and returns to the row it came from, so the row is a turning
        // point and not a crossing. The second flip undoes the first.
        if (j < n && previousRow != runY && (int)v[j].p.y == previousRow)
            for (int c = from; c < to; ++c)
                m_working.inv(c, runY);
        if (j >= n)
        {
            // Outline cells are cleared outright: parity leaves some of them set, and the next
            // search would find them again.
            for (const vertex& vx : v)
                m_working.rst((int)vx.p.x, (int)vx.p.y);
            return;
        }
        previousRow = runY;
        i = j;
    }
}

// ---- outlines ----

SpriteMeshGenerator::path::path(const std::vector<vertex>& vertices, int width, int height, int sign, float area,
                                float offset)
    : m_path(vertices), m_width(width), m_height(height), m_sign(sign), m_area(area)
{
    opt(offset);
    bbox();
    // Kept as the starting point of simplify(), so that repeated calls with other details do not
    // build on each other.
    m_spath = m_path;
}

// Straightens the pixel staircase: cuts the loop into runs of similar direction, lets fit() pick
// the corners of each run, then moves those corners along their normals. Fewer than three vertices
// are left as they are.
void SpriteMeshGenerator::path::opt(float offset)
{
    const int n = (int)m_path.size();
    if (n < 3)
        return;
    std::vector<int> breaks(1, 0);
    unsigned codes = 0;
    int d = -1;
    for (int i = 0; i < n; ++i)
    {
        const int c = dir(m_path[i].p, m_path[(i + 1) % n].p);
        if (c < 0)
            continue;
        codes |= 1u << c;
        // A straight digital line uses at most two adjacent step directions. A step further than
        // one direction from the first of the run, or a third distinct direction, starts a new run
        // at i.
        if (d < 0)
            d = c;
        else if ((c != (d + 7) % 8 && c != d && c != (d + 1) % 8) || __builtin_popcount(codes) >= 3)
        {
            codes = 0;
            d = -1;
            breaks.push_back(i);
        }
    }
    // fit() stores the end of a run but not its start. The last run wraps to breaks[0], so each
    // break is stored once.
    std::vector<int> kept;
    const int m = (int)breaks.size();
    for (int k = 0; k < m; ++k)
        fit(kept, breaks[k], breaks[(k + 1) % m]);
    std::vector<vertex> straight;
    straight.reserve(kept.size());
    for (int index : kept)
        straight.push_back(m_path[index]);
    m_path.swap(straight);

    // All normals are computed before any vertex moves, because dec() reads the neighbours'
    // positions.
    std::vector<Vector2f> normals(m_path.size());
    for (size_t i = 0; i < m_path.size(); ++i)
        normals[i] = dec((int)i);
    for (size_t i = 0; i < m_path.size(); ++i)
    {
        m_path[i].n = normals[i];
        m_path[i].p += normals[i] * offset;
    }
}

// Keeps the corners needed between first and last, splitting at the vertex that deviates most. The
// first half is handled by recursion and the second by the loop, so indices are appended in path
// order.
void SpriteMeshGenerator::path::fit(std::vector<int>& kept, int first, int last) const
{
    const int n = (int)m_path.size();
    for (;;)
    {
        if (last == first || last == (first + 1) % n)
        {
            kept.push_back(last);
            return;
        }
        const Vector2f f = m_path[first].p, l = m_path[last].p;
        const float a = f.y - l.y, b = l.x - f.x;
        float largest = -1.0f;
        int h = first;
        for (int i = first;; i = (i + 1) % n)
        {
            const float measure = std::fabs((m_path[i].p.x - f.x) * a + (m_path[i].p.y - f.y) * b);
            if (measure > largest)
            {
                largest = measure;
                h = i;
            }
            if (i == last)
                break;
        }
        // The measure is the deviation times the segment length, so this allows half a pixel along
        // the minor axis. From (0,0) to (8,4), the point (4,1) measures 8 against a limit of 4 and
        // forces a split.
        if (largest <= 0.5f * std::max(std::fabs(a), std::fabs(b)))
        {
            kept.push_back(last);
            return;
        }
        fit(kept, first, h);
        first = h;
    }
}

// Unit vertex normal: the normalised sum of both edge normals. Given the orientation set by
// contour(), it points away from the solid, for holes too, so a positive offset enlarges the
// solid. Coinciding neighbours or opposite normals give zero.
Vector2f SpriteMeshGenerator::path::dec(int i) const
{
    const int n = (int)m_path.size();
    if (n < 3)
        return Vector2f(0, 0);
    const Vector2f p = m_path[spritemesh::Wrap(i - 1, n)].p, c = m_path[i].p, q = m_path[(i + 1) % n].p;
    Vector2f a1(-(p.y - c.y), p.x - c.x), a2(-(c.y - q.y), c.x - q.x);
    const float l1 = Magnitude(p - c), l2 = Magnitude(c - q);
    a1 = l1 > Vector2f::epsilon ? a1 / l1 : Vector2f(0, 0);
    a2 = l2 > Vector2f::epsilon ? a2 / l2 : Vector2f(0, 0);
    const Vector2f sum = a1 + a2;
    const float len = Magnitude(sum);
    return len > Vector2f::epsilon ? sum / len : Vector2f(0, 0);
}

void SpriteMeshGenerator::path::bbox()
{
    float minX = FLT_MAX, minY = FLT_MAX, maxX = FLT_MIN, maxY = FLT_MIN;
    for (const vertex& v : m_path)
    {
        minX = std::min(minX, v.p.x);
        minY = std::min(minY, v.p.y);
        maxX = std::max(maxX, v.p.x);
        maxY = std::max(maxY, v.p.y);
    }
    // Offsetting can push vertices past the image, so the bounds are limited to it. clip() later
    // cuts against these bounds.
    auto clampTo = [](float v, float hi) { return v < 0.0f ? 0.0f : (v > hi ? hi : v); };
    m_bounds[0] = clampTo(minX, (float)m_width);
    m_bounds[1] = clampTo(minY, (float)m_height);
    m_bounds[2] = clampTo(maxX, (float)m_width);
    m_bounds[3] = clampTo(maxY, (float)m_height);
}

// ---- simplification ----

void SpriteMeshGenerator::path::simplify(float detail, int mode)
{
    m_path = m_spath;
    const float level = detail >= 0.0f ? std::min(1.0f, detail) : 0.0f;
    // A higher detail value leaves fewer vertices: 40 vertices at 0.75 give a target of 10, and at
    // 1 the target is 0.
    int target = (int)((float)m_path.size() * (1.0f - level));
    if (m_path.size() < 5)
        return;
    if (mode == 1)
        decimate(std::max(target, 5));
    else
        refine(target);
    // Decimation moves vertices outwards and can leave the bounds; refinement only selects
    // existing vertices and needs no cut.
    if (mode == 1 && m_sign == '+')
        clip();
}

// Returns 1 for a vertex that dents into the solid and -1 for one that sticks out. A vertex
// exactly on the line between its neighbours is classed by the direction of that line.
int SpriteMeshGenerator::path::inf(int i) const
{
    const int n = (int)m_path.size();
    const Vector2f p = m_path[spritemesh::Wrap(i - 1, n)].p, v = m_path[i].p, q = m_path[(i + 1) % n].p;
    const float e = spritemesh::DoubleArea(p, q, v);
    const float dy = p.y - q.y;
    const bool concave = e > 0.0f || (e == 0.0f && (dy == 0.0f ? q.x - p.x < 0.0f : dy < 0.0f));
    return concave ? 1 : -1;
}

void SpriteMeshGenerator::path::cve_cost(int i)
{
    const int n = (int)m_path.size();
    const Vector2f p = m_path[spritemesh::Wrap(i - 1, n)].p, v = m_path[i].p, q = m_path[(i + 1) % n].p;
    const float e = spritemesh::DoubleArea(p, q, v);
    // Dropping a dented vertex fills the triangle between it and its neighbours, so the price is
    // twice that area. A negative cost marks a vertex that min_cost() must skip.
    m_path[i].cost = e >= 0.0f ? e + 0.0f : -1.0f;
    m_path[i].dist = 0.0f;
}

// Prices the removal of a protruding vertex without losing solid: both neighbours slide along
// their normals by one common distance t until the line between them passes through v. The cost
// stays -1 when no usable t exists.
void SpriteMeshGenerator::path::cvx_cost(int i)
{
    const int n = (int)m_path.size();
    if (n < 5)
        return;
    vertex& vx = m_path[i];
    const vertex& pv = m_path[spritemesh::Wrap(i - 1, n)];
    const vertex& qv = m_path[(i + 1) % n];
    const Vector2f pp = m_path[spritemesh::Wrap(i - 2, n)].p, qq = m_path[(i + 2) % n].p;
    const Vector2f p = pv.p, q = qv.p, v = vx.p, np = pv.n, nq = qv.n;
    vx.cost = -1.0f;
    vx.dist = 0.0f;
    const float m = Dot(np, nq);
    // Refuses neighbour normals at right angles or wider apart, and those that are practically
    // parallel.
    if (m < 0.0f || spritemesh::WithinUlps(m, 0.0f, 10) || spritemesh::WithinUlps(m, 1.0f, 10))
        return;
    // F, G and H come from requiring that v lies on the moved line: F * t * t - G * t + H = 0. For
    // p (-2,0), v (0,-1), q (2,0) with normals (-0.6,-0.8) and (0.6,-0.8), they are -0.96, 2 and
    // 4, giving t = 1.25 and a moved line at y = -1.
    const float F = np.y * nq.x - nq.y * np.x;
    const float G = (nq.x - np.x) * (v.y - p.y) - (nq.y - np.y) * (v.x - p.x) + np.y * (p.x - q.x) -
                    np.x * (p.y - q.y);
    const float H = (p.x - q.x) * (v.y - p.y) - (p.y - q.y) * (v.x - p.x);
    float t;
    // The equation is nearly linear here, and dividing by F would blow up.
    if (std::fabs(F) < 0.00001f)
    {
        if (std::fabs(G) <= 0.00001f)
            return;
        t = H / G;
        if (t <= -1.0f)
            t = -1.0f;
    }
    else
    {
        const float disc = G * G - 4.0f * F * H;
        if (disc < 0.0f)
            return;
        const float s = std::sqrt(disc);
        const float t1 = (G - s) * 0.5f / F, t2 = (G + s) * 0.5f / F;
        // Takes the shorter of two outward moves, otherwise the larger root, which is rejected
        // below if it is negative.
        t = (t1 > 0.0f && t2 > 0.0f) ? std::min(t1, t2) : std::max(t1, t2);
    }
    if (std::isnan(t) || t < 0.0f)
        return;
    const Vector2f p2 = p + np * t, q2 = q + nq * t;
    // Twice the area gained: four triangles lie between the old outline and the moved one. They
    // wind against the outline, hence the minus sign.
    vx.cost = -(spritemesh::DoubleArea(pp, p, p2) + spritemesh::DoubleArea(p2, p, v) +
                spritemesh::DoubleArea(v, q, q2) + spritemesh::DoubleArea(q2, q, qq));
    vx.dist = t;
}

int SpriteMeshGenerator::path::min_cost() const
{
    float best = FLT_MAX;
    int index = -1;
    for (size_t i = 0; i < m_path.size(); ++i)
    {
        const vertex& v = m_path[i];
        if (v.cost < 0.0f)
            continue;
        // The price includes what earlier removals nearby have added to c, which spreads removals
        // around the outline. The strict comparison lets the first of equal vertices win.
        if (v.cost + v.c < best)
        {
            best = v.cost + v.c;
            index = (int)i;
        }
    }
    return index;
}

bool SpriteMeshGenerator::path::self_intersect(const Vector2f& a, const Vector2f& b) const
{
    const size_t n = m_path.size();
    const Vector2f u = b - a;
    for (size_t k = 0; k < n; ++k)
    {
        const Vector2f e0 = m_path[k].p, e1 = m_path[(k + 1) % n].p;
        // Edges that share an endpoint with the new edge touch it by design and must not count as
        // crossings.
        if (e0 == a || e1 == b || e0 == b || e1 == a)
            continue;
        const double den = (double)u.x * (e1.y - e0.y) - (double)u.y * (e1.x - e0.x);
        if (std::fabs(den) < 0.00001)
            continue;
        const double s = ((double)(a.y - e0.y) * (e1.x - e0.x) - (double)(a.x - e0.x) * (e1.y - e0.y)) / den;
        const double r = ((double)u.x * (a.y - e0.y) - (double)u.y * (a.x - e0.x)) / den;
        // Both parameters lie within the closed range, so merely touching another edge also
        // counts.
        if (s >= 0.0 && s <= 1.0 && r >= 0.0 && r <= 1.0)
            return true;
    }
    return false;
}

// Removes the cheapest vertex whose replacement edges cross nothing, and lists the indices whose
// normals and costs are now stale in m_invalid. Returns false when no vertex can go.
bool SpriteMeshGenerator::path::select()
{
    const int n = (int)m_path.size();
    if (n < 5)
        return false;
    for (int failures = 0; failures <= n;)
    {
        const int v = min_cost();
        if (v < 0)
            return false;
        const int p = spritemesh::Wrap(v - 1, n), q = (v + 1) % n;
        const int pp = spritemesh::Wrap(v - 2, n), qq = (v + 2) % n;
        vertex& vx = m_path[v];
        if (vx.s == 1)
        {
            if (self_intersect(m_path[p].p, m_path[q].p))
            {
                // Takes the vertex out of the running, so the next min_cost() offers another one.
                // The mark lasts until decimate() prices this vertex again.
                vx.cost = -1.0f;
                ++failures;
                continue;
            }
            m_path[p].c += vx.cost;
            m_path[q].c += vx.cost;
            m_invalid.push_back(p);
            m_invalid.push_back(q);
        }
        else
        {
            const float t = vx.dist;
            const Vector2f p2 = m_path[p].p + m_path[p].n * t, q2 = m_path[q].p + m_path[q].n * t;
            if (self_intersect(m_path[pp].p, p2) || self_intersect(p2, q2) || self_intersect(q2, m_path[qq].p))
            {
                vx.cost = -1.0f;
                ++failures;
                continue;
            }
            m_path[p].p = p2;
            m_path[q].p = q2;
            m_path[p].c += vx.cost;
            m_path[q].c += vx.cost;
            m_invalid.insert(m_invalid.end(), {pp, p, q, qq});
        }
        m_path.erase(m_path.begin() + v);
        // Erasing v shifts later vertices down by one. For ten vertices and v = 0, the neighbours
        // 9 and 1 become 8 and 0.
        for (int& index : m_invalid)
            if (index > v)
                --index;
        return true;
    }
    return false;
}

void SpriteMeshGenerator::path::decimate(int target)
{
    m_invalid.clear();
    for (int i = 0; i < (int)m_path.size(); ++i)
        m_invalid.push_back(i);
    for (;;)
    {
        const int before = (int)m_path.size();
        // Normals and classes of all stale vertices are refreshed first, because cvx_cost() reads
        // the normals of the neighbours.
        for (int i : m_invalid)
        {
            m_path[i].n = dec(i);
            m_path[i].s = inf(i);
        }
        for (int i : m_invalid)
        {
            if (m_path[i].s == -1)
                cvx_cost(i);
            else
                cve_cost(i);
        }
        m_invalid.clear();
        const bool removed = select();
        // The count was taken before the removal: with a target of 10, a path of 10 vertices still
        // loses one and ends at 9.
        if (!removed || before <= target)
            break;
    }
    m_invalid.clear();
}

// Measures the stretch of the loop from one vertex to another, wrapping at the end: its number of
// steps and the vertex farthest from the chord. Only from == to leaves farthest at -1.
SpriteMeshGenerator::path_segment SpriteMeshGenerator::path::segment(int from, int to) const
{
    path_segment s = {from, to, -1, 0};
    if (from == to)
        return s;
    const int n = (int)m_path.size();
    const Vector2f a = m_path[from].p, b = m_path[to].p;
    float largest = -1.0f;
    for (int i = from; i != to; i = (i + 1) % n)
    {
        ++s.span;
        const float d = spritemesh::DistanceToSegment(m_path[i].p, a, b);
        if (d >= largest)
        {
            largest = d;
            s.farthest = i;
        }
    }
    return s;
}

// Works the opposite way to decimate(): starts with two far apart vertices and adds back the
// farthest vertex of the longest stretch until the budget is spent. Vertices keep their positions.
void SpriteMeshGenerator::path::refine(int target)
{
    const int n = (int)m_path.size();
    auto farthestFrom = [&](int from) {
        int index = 0;
        float largest = -1.0f;
        for (int i = 0; i < n; ++i)
        {
            const float d = Magnitude(m_path[i].p - m_path[from].p);
            if (d >= largest)
            {
                largest = d;
                index = i;
            }
        }
        return index;
    };
    const int A = farthestFrom(0);
    const int B = farthestFrom(A);
    std::vector<bool> keep(n, false);
    keep[A] = keep[B] = true;

    // Largest span first; of equal spans the one pushed first.
    struct Entry
    {
        path_segment segment;
        int order;
    };
    auto less = [](const Entry& l, const Entry& r) {
        return l.segment.span != r.segment.span ? l.segment.span < r.segment.span : l.order > r.order;
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(less)> heap(less);
    int order = 0;
    auto push = [&](int from, int to) {
        const path_segment s = segment(from, to);
        if (s.farthest != -1)
            heap.push(Entry{s, order++});
    };
    push(A, B);
    push(B, A);
    // The two anchors are already kept, so a target of 10 leaves 8 picks; targets below 5 are
    // treated as 4 and leave 2.
    int budget = (target < 5 ? 4 : target) - 2;
    while (!heap.empty())
    {
        const path_segment s = heap.top().segment;
        heap.pop();
        keep[s.farthest] = true;
        if (--budget <= 0)
            break;
        push(s.from, s.farthest);
        push(s.farthest, s.to);
    }
    std::vector<vertex> kept;
    for (int i = 0; i < n; ++i)
        if (keep[i])
            kept.push_back(m_path[i]);
    m_path.swap(kept);
}

// Cuts the outline against one side of m_bounds after another, each pass working on the result of
// the one before. Vertices created on a side start without the normal and costs of their
// neighbours.
void SpriteMeshGenerator::path::clip()
{
    // Sides in order: x >= min, x <= max, y >= min, y <= max.
    for (int side = 0; side < 4; ++side)
    {
        if (m_path.empty())
            return;
        const bool vertical = side < 2;
        const float bound = side == 0 ? m_bounds[0] : side == 1 ? m_bounds[2] : side == 2 ? m_bounds[1] : m_bounds[3];
        auto inside = [&](const Vector2f& v) {
            const float c = vertical ? v.x : v.y;
            return (side % 2 == 0) ? c >= bound : c <= bound;
        };
        auto crossing = [&](const Vector2f& a, const Vector2f& b) {
            const double m = ((double)b.y - a.y) / ((double)b.x - a.x);
            const double h = (double)a.y - (double)a.x * m;
            if (vertical)
                return Vector2f(bound, (float)(h + m * bound));
            // A segment with equal x has no finite slope, but its crossing with a horizontal side
            // is at that x. For the vertical sides the two ends differ in x, as one is inside and
            // the other is not.
            if (std::isinf(m) || std::isnan(m))
                return Vector2f(a.x, bound);
            return Vector2f((float)((bound - h) / m), bound);
        };
        std::vector<vertex> out;
        Vector2f previous = m_path.back().p;
        for (const vertex& v : m_path)
        {
            const bool curIn = inside(v.p), prevIn = inside(previous);
            if (curIn && prevIn)
                out.push_back(v);
            else if (prevIn && !curIn)
                out.push_back(vertex(crossing(previous, v.p)));
            else if (!prevIn && curIn)
            {
                // The entry point must precede the vertex to keep the outline in order.
                out.push_back(vertex(crossing(previous, v.p)));
                out.push_back(v);
            }
            previous = v.p;
        }
        m_path.swap(out);
    }
}

// ---- generator ----

void SpriteMeshGenerator::MakeShape(const ColorRGBA32* pixels, int width, int height, float detail,
                                    uint8_t alphaTolerance, bool holeDetection, uint32_t extrude, float offset,
                                    int simplifyMode)
{
    m_paths.clear();
    m_reference = mask();
    m_working = mask();
    m_scanWord = 0;
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    m_reference = mask(pixels, (uint32_t)width, height, alphaTolerance, extrude);
    m_working = m_reference;

    const float threshold = (float)width * (float)height * 0.25f;
    float sum = 0.0f;
    std::vector<vertex> vertices;
    int sign;
    float area;
    while (contour(vertices, sign, area))
    {
        // A skipped hole has already been flipped in m_working, so islands inside it are still
        // found.
        if (sign == '-' && !holeDetection)
            continue;
        if (sign == '-' && detail < 0.0f && area < threshold)
            continue;
        m_paths.push_back(path(vertices, width, height, sign, area, offset));
        sum += sign == '+' ? area : -area;
    }
    // Needs every path at its full, unsimplified size, so it has to run after the tracing loop and
    // before the first simplify().
    if (detail < 0.0f)
        detail = evaluateLOD(0.00040690103f, sum);
    for (path& p : m_paths)
    {
        p.simplify(detail, simplifyMode);
        // Snaps to the nearest whole pixel, with halves going up: 2.5 becomes 3 and -2.5 becomes
        // -2.
        for (vertex& v : p.m_path)
            v.p = Vector2f(std::floor(v.p.x + 0.5f), std::floor(v.p.y + 0.5f));
    }
}

float SpriteMeshGenerator::evaluateLOD(float scale, float area) const
{
    float count = 0.0f;
    // A simple loop of n vertices splits into n - 2 triangles, which is what a solid adds here; a
    // hole adds a flat 2.
    for (const path& p : m_paths)
        count += p.m_sign == '-' ? 2.0f : (float)p.m_path.size() - 2.0f;
    // More area per counted triangle gives a lower level. One solid of 42 vertices and area 24576
    // has a count of 40, so the level is about 1 - 10 / 40 = 0.75.
    const float level = 1.0f - scale * area / count;
    // No vertex to count (0 / 0) counts as the lowest level.
    if (!(level >= 0.0f))
        return 0.0f;
    return level > 1.0f ? 1.0f : level;
}

SpriteMeshGenerator::path SpriteMeshGenerator::GetOptimizedPath(size_t index) const
{
    path p = m_paths[index];
    // Works on the copy, so the stored path keeps its collinear vertices.
    ProcessVertices(p.m_path);
    return p;
}

bool SpriteMeshGenerator::FindBounds(Rectf& rect) const
{
    if (m_paths.empty())
        return false;
    // These bounds were taken before simplification, so they do not depend on the detail. With no
    // paths, rect is left untouched.
    float minX = m_paths[0].m_bounds[0], minY = m_paths[0].m_bounds[1];
    float maxX = m_paths[0].m_bounds[2], maxY = m_paths[0].m_bounds[3];
    for (const path& p : m_paths)
    {
        minX = std::min(minX, p.m_bounds[0]);
        minY = std::min(minY, p.m_bounds[1]);
        maxX = std::max(maxX, p.m_bounds[2]);
        maxY = std::max(maxY, p.m_bounds[3]);
    }
    rect = Rectf(minX, minY, maxX - minX, maxY - minY);
    return true;
}

std::vector<std::vector<Vector2f> > SpriteMeshGenerator::GetTessellatorContours() const
{
    std::vector<std::vector<Vector2f> > contours;
    for (const path& p : m_paths)
    {
        std::vector<vertex> copy = p.m_path;
        ProcessVertices(copy);
        if (copy.empty())
            continue;
        contours.emplace_back();
        for (const vertex& v : copy)
            contours.back().push_back(v.p);
    }
    return contours;
}

// Tessellates the outlines and merges equal corners into an indexed list. Without paths the
// outputs keep their old contents; if tessellation fails, both come back empty.
void SpriteMeshGenerator::Decompose(std::vector<Vector2f>* vertices, std::vector<int>* indices) const
{
    if (m_paths.empty())
        return;
    vertices->clear();
    indices->clear();
    Tessellator tess;
    const std::vector<std::vector<Vector2f> > contours = GetTessellatorContours();
    // Solids and holes run in opposite directions, so under a nonzero rule the winding inside a
    // hole sums to 1 - 1 = 0.
    for (const std::vector<Vector2f>& c : contours)
        tess.AddContour(c.data(), sizeof(Vector2f), c.size());
    if (!tess.TessellateNonZero())
        return;
    const std::vector<Vector2f>& corners = tess.GetVertices();
    for (int corner : tess.GetTriangles())
    {
        const Vector2f c = corners[corner];
        int found = -1;
        for (size_t i = 0; i < vertices->size(); ++i)
        {
            const Vector2f& o = (*vertices)[i];
            if (std::fabs(o.x - c.x) <= 0.00001f && std::fabs(o.y - c.y) <= 0.00001f)
            {
                found = (int)i;
                break;
            }
        }
        if (found < 0)
        {
            found = (int)vertices->size();
            vertices->push_back(c);
        }
        indices->push_back(found);
    }
    // Rounding follows the merge, so two corners that round to the same pixel remain separate
    // entries and the indices stay valid.
    for (Vector2f& v : *vertices)
        v = Vector2f(std::floor(v.x + 0.5f), std::floor(v.y + 0.5f));
}

// ---- collinear vertices ----

bool IsStraightLine(const Vector2f& point, const Vector2f& a, const Vector2f& b)
{
    // Measures to the segment, not the endless line, so a spike survives: (5,0) against (0,0) to
    // (3,0) is 2 away.
    return spritemesh::DistanceToSegment(point, a, b) <= 0.0001f;
}

void ProcessVertices(std::vector<SpriteMeshGenerator::vertex>& v)
{
    size_t i = 0;
    while (i + 2 < v.size())
    {
        // After an erase i stays put, so the next vertex is tested against the same start. Of
        // (0,0), (1,0), (2,0), (2,2), only (1,0) goes.
        if (IsStraightLine(v[i + 1].p, v[i].p, v[i + 2].p))
            v.erase(v.begin() + (ptrdiff_t)i + 1);
        else
            ++i;
    }
    // The loop above does not wrap, so the first and last vertices are tested here against their
    // neighbours across the seam.
    if (v.size() >= 3 && IsStraightLine(v[0].p, v.back().p, v[1].p))
        v.erase(v.begin());
    if (v.size() >= 3 && IsStraightLine(v.back().p, v[v.size() - 2].p, v[0].p))
        v.pop_back();
}

#pragma once

// Turns the pixels of a sprite into outline polygons (traced on the pixel-corner grid, straightened, pushed out and
// simplified to a vertex budget) and the outlines into a triangle mesh.
#include <cstdint>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

class SpriteMeshGenerator
{
public:
    struct vertex
    {
        vertex() = default;
        explicit vertex(const Vector2f& pos) : p(pos) {}
        Vector2f p;          // position
        Vector2f n;          // normal
        int s = 0;           // turn: +1 concave, -1 convex (on a counter-clockwise outline)
        float c = 0.0f;      // accumulated cost
        float cost = 0.0f;   // removal cost, -1 when the vertex stays
        float dist = 0.0f;   // push distance of the neighbours when removed
        const Vector2f& GetPos() const { return p; }
    };

    // A bit per cell, cell (x, y) being bit x + y * width.
    struct mask
    {
        mask() = default;
        // The corner grid ((width + 1) x (height + 1)) of the pixels whose alpha exceeds the tolerance, grown by
        // `extrude` pixels (city-block distance) inside the block first.
        mask(const ColorRGBA32* pixels, uint32_t width, int32_t height, uint8_t alphaTolerance, uint32_t extrude);
        void Resize(uint32_t w, int32_t h);
        bool tst(int x, int y) const;
        void inv(int x, int y);
        void rst(int x, int y);
        void set(int x, int y);
        // The first set cell in bit order, searching from word `fromWord`; false when none.
        bool First(int& x, int& y, size_t fromWord = 0) const;

        uint32_t w = 0;
        int32_t h = 0;
        std::vector<uint32_t> bits;
        size_t bitCount = 0;
    };

    struct path_segment
    {
        int from, to, farthest, span;
    };

    struct path
    {
        path() = default;
        path(const std::vector<vertex>& vertices, int width, int height, int sign, float area, float offset);

        // Restarts from the straightened vertices and reduces them to the budget of `detail` (0..1); mode 1 is the
        // cost-based decimation followed by the bounds clip of outer outlines, any other the farthest-point one.
        void simplify(float detail, int mode);

        // Building blocks, public for tests.
        void opt(float offset);
        void fit(std::vector<int>& kept, int first, int last) const;
        Vector2f dec(int i) const;
        void bbox();
        int inf(int i) const;
        void cve_cost(int i);
        void cvx_cost(int i);
        int min_cost() const;
        bool select();
        bool self_intersect(const Vector2f& a, const Vector2f& b) const;
        void decimate(int target);
        void refine(int target);
        path_segment segment(int from, int to) const;
        void clip();

        std::vector<vertex> m_path;
        int m_width = 0, m_height = 0;
        int m_sign = '+';
        float m_area = 0.0f;
        float m_bounds[4] = {0, 0, 0, 0}; // x min, y min, x max, y max
        std::vector<vertex> m_spath;      // straightened vertices
        std::vector<int> m_invalid;       // vertices whose costs the next decimation pass recomputes
    };

    // Pixels are `width` x `height` RGBA colours, rows one after another. `detail` 0..1, or negative for a level
    // chosen from the traced area; `offset` pushes the straightened outlines out along their normals.
    void MakeShape(const ColorRGBA32* pixels, int width, int height, float detail, uint8_t alphaTolerance,
                   bool holeDetection, uint32_t extrude, float offset, int simplifyMode);
    size_t GetPathCount() const { return m_paths.size(); }
    const path& GetPath(size_t index) const { return m_paths[index]; }
    // A copy of outline `index` without collinear vertices.
    path GetOptimizedPath(size_t index) const;
    // False without an outline; else the outlines' bounds together.
    bool FindBounds(Rectf& rect) const;
    float evaluateLOD(float scale, float area) const;
    // Triangulates every outline (holes left open): positions snapped to whole pixels, three indices a triangle,
    // counter-clockwise. Leaves the outputs as they are when there is no outline.
    void Decompose(std::vector<Vector2f>* vertices, std::vector<int>* indices) const;
    // The contours Decompose hands the tessellator: each outline without its collinear vertices.
    std::vector<std::vector<Vector2f> > GetTessellatorContours() const;

    // Tracing steps, public for tests; they work on the working mask.
    static int dir(const Vector2f& a, const Vector2f& b);
    bool trace(const Vector2f& previous, const Vector2f& current, Vector2f& next) const;
    bool contour(std::vector<vertex>& vertices, int& sign, float& area);
    void invmask(const std::vector<vertex>& vertices);
    mask& GetReferenceMask() { return m_reference; }
    mask& GetWorkingMask()
    {
        m_scanWord = 0;
        return m_working;
    }

private:
    std::vector<path> m_paths;
    mask m_reference;
    mask m_working;
    size_t m_scanWord = 0;
};

// Removes the vertices lying on the straight line between their neighbours (the first and last included).
void ProcessVertices(std::vector<SpriteMeshGenerator::vertex>& vertices);
// True when `point` is within 0.0001 of the segment a-b.
bool IsStraightLine(const Vector2f& point, const Vector2f& a, const Vector2f& b);

// The built-in meshes, generated: unit shapes with normals and one set of texture coordinates.
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// Builds each mesh from formulas rather than from a stored model. GenerateBuiltinMesh picks a
// shape by name, and ShapeBuilder's shape methods append its vertices and triangles to four
// growing arrays, which are handed to the mesh once the shape is complete. Vertices go in through
// Add and triangles through Triangle, using the indices Add returned or indices worked out from
// the order of the Add calls. The corner order of a triangle decides its facing: for corners a, b,
// c, Cross(b - a, c - a) points out of the shape.
const float kPi = 3.14159265358979f;

// Shape methods append and never clear, so one builder can join several pieces, as the cube does
// with six faces. Only Add touches the three vertex arrays, which keeps them equal in length and
// aligned by index.
struct ShapeBuilder
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    std::vector<Vector2f> uvs;
    std::vector<uint16_t> indices;

    // Returns the new vertex's index. Indices are 16 bits wide, so a builder can address at most
    // 65536 vertices; the largest shape here, the icosphere, uses 960.
    uint16_t Add(const Vector3f& p, const Vector3f& n, const Vector2f& uv)
    {
        positions.push_back(p);
        normals.push_back(n);
        uvs.push_back(uv);
        return (uint16_t)(positions.size() - 1);
    }
    void Triangle(uint16_t a, uint16_t b, uint16_t c)
    {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }
    // A flat triangle with its own vertices.
    void FlatTriangle(const Vector3f& a, const Vector3f& b, const Vector3f& c)
    {
        // The normal follows from the corner order, so swapping two corners flips both the facing
        // and the shading. The corners must not lie on one line, or the cross product has no
        // direction.
        const Vector3f n = Normalize(Cross(b - a, c - a));
        // C++ leaves the order of these three Add calls open, so the vertices may be stored in any
        // order; each returned index still lands in its own corner's place.
        Triangle(Add(a, n, Vector2f(0, 0)), Add(b, n, Vector2f(1, 0)), Add(c, n, Vector2f(0.5f, 1)));
    }
    // A grid from a corner and two edges, seen from the side of u × v; triangles wind clockwise seen from there.
    void Face(const Vector3f& corner, const Vector3f& u, const Vector3f& v, int columns, int rows)
    {
        const Vector3f n = Normalize(Cross(u, v));
        // Grid indices are counted from here, because earlier pieces may already have filled the
        // arrays.
        const uint16_t first = (uint16_t)positions.size();
        // Both loops include their end value, giving (columns + 1) * (rows + 1) vertices: 121 for
        // the 10 by 10 plane. Columns and rows must be at least 1, since both are divisors below.
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c)
            {
                const float s = (float)c / (float)columns, t = (float)r / (float)rows;
                Add(corner + u * s + v * t, n, Vector2f(s, t));
            }
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
            {
                // The lower corner of one cell; the next row starts columns + 1 further on. For
                // the cube's second face, first is 4 and columns is 1, so the triangles are 4, 5,
                // 6 and 5, 7, 6.
                const uint16_t i = (uint16_t)(first + r * (columns + 1) + c);
                Triangle(i, (uint16_t)(i + 1), (uint16_t)(i + columns + 1));
                Triangle((uint16_t)(i + 1), (uint16_t)(i + columns + 2), (uint16_t)(i + columns + 1));
            }
    }
    // A latitude-longitude sphere of radius 0.5 whose upper half is raised and lower half lowered by stretch.
    void Sphere(int segments, int rings, float stretch)
    {
        const uint16_t first = (uint16_t)positions.size();
        for (int r = 0; r <= rings; ++r)
        {
            // Phi runs from the top pole (row 0) to the bottom pole (last row).
            const float phi = kPi * (float)r / (float)rings;
            // The last column repeats the position of the first with texture u 1 instead of 0, so
            // the texture closes without running backwards across the final segment.
            for (int s = 0; s <= segments; ++s)
            {
                const float theta = 2.0f * kPi * (float)s / (float)segments;
                const Vector3f n(std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta));
                Vector3f p = n * 0.5f;
                // Only the position moves; the normal stays that of the round sphere. No rows are
                // added for a capsule: the existing quads between raised and lowered rows lengthen
                // into its side. With stretch 0.5 the poles land at y 1 and -1, a total height of
                // 2.
                p.y += n.y > 0.0f ? stretch : (n.y < 0.0f ? -stretch : 0.0f);
                Add(p, n, Vector2f((float)s / (float)segments, 1.0f - (float)r / (float)rings));
            }
        }
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s)
            {
                const uint16_t i = (uint16_t)(first + r * (segments + 1) + s);
                const uint16_t below = (uint16_t)(i + segments + 1);
                // In the top row i and i + 1 share the pole's position, so this triangle covers no
                // area there; the same holds for the second triangle in the bottom row. They are
                // kept so that all rows index alike.
                Triangle(i, (uint16_t)(i + 1), below);
                Triangle((uint16_t)(i + 1), (uint16_t)(below + 1), below);
            }
    }
    void Cylinder(int segments)
    {
        const uint16_t first = (uint16_t)positions.size();
        for (int s = 0; s <= segments; ++s)
        {
            const float theta = 2.0f * kPi * (float)s / (float)segments;
            const Vector3f n(std::cos(theta), 0.0f, std::sin(theta));
            // Vertices are added in pairs, top then bottom, so even offsets from first lie on the
            // top rim and odd ones on the bottom. The side loop below relies on this.
            Add(Vector3f(n.x * 0.5f, 1.0f, n.z * 0.5f), n, Vector2f((float)s / (float)segments, 1));
            Add(Vector3f(n.x * 0.5f, -1.0f, n.z * 0.5f), n, Vector2f((float)s / (float)segments, 0));
        }
        for (int s = 0; s < segments; ++s)
        {
            // Step 2 per segment because of the pairs: i and i + 2 are neighbours on the top rim,
            // i + 1 and i + 3 those beneath them.
            const uint16_t i = (uint16_t)(first + 2 * s);
            Triangle(i, (uint16_t)(i + 2), (uint16_t)(i + 1));
            Triangle((uint16_t)(i + 2), (uint16_t)(i + 3), (uint16_t)(i + 1));
        }
        for (float y : {1.0f, -1.0f})
        {
            // The caps get their own rim vertices, as their normals point along y while the side's
            // point outwards; sharing them would smooth the sharp edge away.
            const Vector3f n(0, y, 0);
            const uint16_t centre = Add(Vector3f(0, y, 0), n, Vector2f(0.5f, 0.5f));
            const uint16_t ring = (uint16_t)positions.size();
            for (int s = 0; s <= segments; ++s)
            {
                const float theta = 2.0f * kPi * (float)s / (float)segments;
                const float x = std::cos(theta), z = std::sin(theta);
                Add(Vector3f(x * 0.5f, y, z * 0.5f), n, Vector2f(0.5f + x * 0.5f, 0.5f + z * 0.5f));
            }
            // The rim runs from +x towards +z for both caps, so the bottom one needs the opposite
            // corner order to face down.
            for (int s = 0; s < segments; ++s)
                if (y > 0)
                    Triangle(centre, (uint16_t)(ring + s + 1), (uint16_t)(ring + s));
                else
                    Triangle(centre, (uint16_t)(ring + s), (uint16_t)(ring + s + 1));
        }
    }
    void Icosahedron(int subdivisions)
    {
        // The golden ratio: with it, the twelve points below are the corners of a regular
        // icosahedron, all equally far from the centre.
        const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
        std::vector<Vector3f> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                        {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
        // Twenty faces, three point indices each, ordered so that they face outwards.
        std::vector<int> faces = {0, 11, 5, 0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                  4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9,  4,  3, 4,  2, 3, 2, 6, 3,
                                  6, 8, 3, 8,  9, 4, 9, 5, 2, 4, 11, 6, 2,  10, 8, 6, 7, 9, 8, 1};
        for (Vector3f& p : points)
            p = Normalize(p) * 0.5f;
        // Each level splits every face into four: 20 faces become 80, then 320 at two
        // subdivisions.
        for (int level = 0; level < subdivisions; ++level)
        {
            std::vector<int> next;
            for (size_t f = 0; f < faces.size(); f += 3)
            {
                int mid[3];
                for (int e = 0; e < 3; ++e)
                {
                    // The edge's midpoint lies inside the sphere, so it is pushed out to radius
                    // 0.5. Neighbouring faces each add their own copy of a shared edge's midpoint,
                    // at the same position.
                    points.push_back(Normalize(points[faces[f + e]] + points[faces[f + (e + 1) % 3]]) * 0.5f);
                    mid[e] = (int)points.size() - 1;
                }
                const int a = faces[f], b = faces[f + 1], c = faces[f + 2];
                // Midpoints 0, 1 and 2 lie on edges ab, bc and ca. Three corner triangles and the
                // middle one all keep the parent's winding.
                next.insert(next.end(), {a, mid[0], mid[2], b, mid[1], mid[0], c, mid[2], mid[1], mid[0], mid[1], mid[2]});
            }
            faces.swap(next);
        }
        for (size_t f = 0; f < faces.size(); f += 3)
        {
            // Without subdivision the faces stay flat, each with one normal. Otherwise the normal
            // points away from the centre, so copies of a corner in different faces agree and the
            // surface shades smoothly.
            if (subdivisions == 0)
                FlatTriangle(points[faces[f]], points[faces[f + 1]], points[faces[f + 2]]);
            else
            {
                uint16_t v[3];
                for (int e = 0; e < 3; ++e)
                {
                    const Vector3f& p = points[faces[f + e]];
                    const Vector3f n = Normalize(p);
                    // Longitude and latitude, each shifted and scaled from its angle range into 0
                    // to 1.
                    v[e] = Add(p, n, Vector2f(0.5f + std::atan2(n.z, n.x) / (2.0f * kPi), 0.5f + std::asin(n.y) / kPi));
                }
                Triangle(v[0], v[1], v[2]);
            }
        }
    }
};
}

// Fills the mesh for a known name and returns true; for any other name it returns false and leaves
// the mesh untouched. Names must match exactly, including case, and must not be null.
bool GenerateBuiltinMesh(Mesh& mesh, const char* name)
{
    ShapeBuilder shape;
    if (std::strcmp(name, "Cube.fbx") == 0)
    {
        // The order of the two edges picks the facing: y × x points to -z, whereas x × y on the
        // next line points to +z.
        shape.Face(Vector3f(-0.5f, -0.5f, -0.5f), Vector3f(0, 1, 0), Vector3f(1, 0, 0), 1, 1);  // -z
        shape.Face(Vector3f(-0.5f, -0.5f, 0.5f), Vector3f(1, 0, 0), Vector3f(0, 1, 0), 1, 1);   // +z
        shape.Face(Vector3f(-0.5f, -0.5f, -0.5f), Vector3f(0, 0, 1), Vector3f(0, 1, 0), 1, 1);  // -x
        shape.Face(Vector3f(0.5f, -0.5f, -0.5f), Vector3f(0, 1, 0), Vector3f(0, 0, 1), 1, 1);   // +x
        shape.Face(Vector3f(-0.5f, -0.5f, -0.5f), Vector3f(1, 0, 0), Vector3f(0, 0, 1), 1, 1);  // -y
        shape.Face(Vector3f(-0.5f, 0.5f, -0.5f), Vector3f(0, 0, 1), Vector3f(1, 0, 0), 1, 1);   // +y
    }
    else if (std::strcmp(name, "Sphere.fbx") == 0 || std::strcmp(name, "New-Sphere.fbx") == 0)
        shape.Sphere(24, 16, 0.0f);
    else if (std::strcmp(name, "Capsule.fbx") == 0 || std::strcmp(name, "New-Capsule.fbx") == 0)
        shape.Sphere(24, 16, 0.5f);
    else if (std::strcmp(name, "Cylinder.fbx") == 0 || std::strcmp(name, "New-Cylinder.fbx") == 0)
        shape.Cylinder(24);
    else if (std::strcmp(name, "Plane.fbx") == 0 || std::strcmp(name, "New-Plane.fbx") == 0)
        shape.Face(Vector3f(-5, 0, -5), Vector3f(0, 0, 10), Vector3f(10, 0, 0), 10, 10);
    else if (std::strcmp(name, "Quad.fbx") == 0)
        shape.Face(Vector3f(-0.5f, -0.5f, 0), Vector3f(0, 1, 0), Vector3f(1, 0, 0), 1, 1);
    else if (std::strcmp(name, "icosahedron.fbx") == 0)
        shape.Icosahedron(0);
    else if (std::strcmp(name, "icosphere.fbx") == 0)
        shape.Icosahedron(2);
    else if (std::strcmp(name, "pyramid.fbx") == 0)
    {
        const Vector3f top(0, 0.5f, 0), a(-0.5f, -0.5f, -0.5f), b(0.5f, -0.5f, -0.5f), c(0.5f, -0.5f, 0.5f),
            d(-0.5f, -0.5f, 0.5f);
        // The base faces down, since x × z is -y. The four sides that follow have their own
        // corners, so the pyramid's edges stay sharp.
        shape.Face(a, Vector3f(1, 0, 0), Vector3f(0, 0, 1), 1, 1);
        shape.FlatTriangle(a, top, b);
        shape.FlatTriangle(b, top, c);
        shape.FlatTriangle(c, top, d);
        shape.FlatTriangle(d, top, a);
    }
    else
        return false;
    mesh.SetVertices(shape.positions.data(), shape.positions.size());
    mesh.SetNormals(shape.normals.data(), shape.normals.size());
    mesh.SetUv(0, shape.uvs.data(), shape.uvs.size());
    mesh.SetIndices(shape.indices.data(), (uint32_t)shape.indices.size(), 0, kPrimitiveTriangles);
    mesh.RecalculateBounds();
    return true;
}

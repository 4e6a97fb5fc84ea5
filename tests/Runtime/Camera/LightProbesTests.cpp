/*
 * Checks how a point is matched to a cell of light probes and how the probes at that cell's
 * corners are blended. Small cell sets are built by hand: inner tetrahedra with an inverse matrix,
 * and an outer cell whose matrix yields the coefficients of a polynomial in t. The walk starts at
 * a hint, crosses faces by neighbour index, and hands back cell, weights and step count through
 * reference arguments. Several checks judge the weights by rebuilding the point from them. The
 * value tests reuse the two-cell set for colour space, realtime terms and probe set lookup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Shaders/MaterialTestSupport.h"

namespace
{
// Column-stored inverse of the 3x3 matrix with the given columns, into m[0..8].
void LightProbesTestInverseColumns(const Vector3f& a, const Vector3f& b, const Vector3f& c, float* m)
{
    // Rows are x, y, z and columns are a, b, c. The work is done in double and narrowed only on
    // output. The three vectors must not lie in one plane, since det would be 0 and each entry is
    // divided by it. For (2, 0, 0), (0, 2, 0), (0, 0, 2) det is 8 and each diagonal entry is 4 / 8
    // = 0.5.
    const double A[3][3] = {{a.x, b.x, c.x}, {a.y, b.y, c.y}, {a.z, b.z, c.z}};
    const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                       A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                       A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    double inv[3][3];
    inv[0][0] = (A[1][1] * A[2][2] - A[1][2] * A[2][1]) / det;
    inv[0][1] = (A[0][2] * A[2][1] - A[0][1] * A[2][2]) / det;
    inv[0][2] = (A[0][1] * A[1][2] - A[0][2] * A[1][1]) / det;
    inv[1][0] = (A[1][2] * A[2][0] - A[1][0] * A[2][2]) / det;
    inv[1][1] = (A[0][0] * A[2][2] - A[0][2] * A[2][0]) / det;
    inv[1][2] = (A[0][2] * A[1][0] - A[0][0] * A[1][2]) / det;
    inv[2][0] = (A[1][0] * A[2][1] - A[1][1] * A[2][0]) / det;
    inv[2][1] = (A[0][1] * A[2][0] - A[0][0] * A[2][1]) / det;
    inv[2][2] = (A[0][0] * A[1][1] - A[0][1] * A[1][0]) / det;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            m[col * 3 + row] = (float)inv[row][col];
}

// Measures from corner i3: the matrix takes p - positions[i3] to the weights of i0, i1 and i2, and
// the weight of i3 is 1 minus their sum. The order of the indices matters, because weight k and
// neighbors[k] both belong to corner k. Neighbours stay as constructed for the caller to fill in.
Tetrahedron LightProbesTestInnerCell(const std::vector<Vector3f>& positions, int i0, int i1, int i2, int i3)
{
    Tetrahedron cell;
    cell.indices[0] = i0;
    cell.indices[1] = i1;
    cell.indices[2] = i2;
    cell.indices[3] = i3;
    const Vector3f& c3 = positions[i3];
    LightProbesTestInverseColumns(positions[i0] - c3, positions[i1] - c3, positions[i2] - c3, cell.matrix);
    return cell;
}

// Two tetrahedra sharing the face (1, 2, 3); their other faces are open.
LightProbeData LightProbesTestTwoCells()
{
    LightProbeData data;
    data.m_Positions = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 2), Vector3f(2, 2, 2)};
    data.m_HullRays.assign(5, Vector3f(0, 0, 0));
    // neighbors[3] is the cell across the face opposite the fourth corner. Both cells name the
    // shared corners 1, 2, 3 first, so the shared face is face 3 in each. The links must point
    // both ways for the walk to go either way.
    Tetrahedron a = LightProbesTestInnerCell(data.m_Positions, 1, 2, 3, 0);
    a.neighbors[3] = 1;
    // Corner 4 is (2, 2, 2). For (1.2, 1.2, 1.2) cell 0 gives 0.6, 0.6, 0.6 and -0.8, while this
    // cell gives 0.2, 0.2, 0.2 and 0.4.
    Tetrahedron b = LightProbesTestInnerCell(data.m_Positions, 1, 2, 3, 4);
    b.neighbors[3] = 0;
    data.m_Tetrahedra = {a, b};
    return data;
}

// p from the weights and the corners, to check weights without restating how they are found.
Vector3f LightProbesTestBlend(const Vector3f* corners, const Vector4f& w, int count)
{
    const float ws[4] = {w.x, w.y, w.z, w.w};
    Vector3f p(0, 0, 0);
    for (int i = 0; i < count; ++i)
        p = p + corners[i] * ws[i];
    return p;
}

void LightProbesTestExpectNear(const Vector3f& a, const Vector3f& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}
}

TEST(LightProbesWalk, FindsTheEnclosingCellFromTheHintAndByNeighbours)
{
    const LightProbeData data = LightProbesTestTwoCells();
    struct Case
    {
        Vector3f p;
        int hint;
        int cell;
        int steps;
    };
    const Case cases[] = {
        {Vector3f(0.3f, 0.3f, 0.3f), 0, 0, 0}, // right hint: no move
        {Vector3f(1.2f, 1.2f, 1.2f), 1, 1, 0},
        {Vector3f(1.2f, 1.2f, 1.2f), 0, 1, 1}, // reached by the neighbour across face 3
        {Vector3f(0.3f, 0.3f, 0.3f), 1, 0, 1},
        {Vector3f(1.2f, 1.2f, 1.2f), 7, 1, 1}, // a hint outside starts at cell 0
        {Vector3f(1.2f, 1.2f, 1.2f), -1, 1, 1},
    };
    for (const Case& c : cases)
    {
        // steps starts at -1, which no case expects, so a count that was never written shows up.
        int hint = c.hint, steps = -1;
        Vector4f w;
        float t = 0;
        data.GetLightProbeInterpolationWeights(c.p, hint, w, t, steps);
        EXPECT_EQ(hint, c.cell) << c.hint;
        EXPECT_EQ(steps, c.steps) << c.hint;
        // Weights that are non-negative, sum to 1 and rebuild p are the one barycentric solution
        // for a point in the cell, so these checks together settle them without repeating the
        // matrix.
        EXPECT_TRUE(w.x >= 0 && w.y >= 0 && w.z >= 0 && w.w >= 0);
        const Tetrahedron& cell = data.m_Tetrahedra[hint];
        const Vector3f corners[4] = {data.m_Positions[cell.indices[0]], data.m_Positions[cell.indices[1]],
                                     data.m_Positions[cell.indices[2]], data.m_Positions[cell.indices[3]]};
        LightProbesTestExpectNear(LightProbesTestBlend(corners, w, 4), c.p, 1e-5f);
        EXPECT_NEAR(w.x + w.y + w.z + w.w, 1.0f, 1e-6f);
    }
}

TEST(LightProbesWalk, SharedFaceOscillationAndOpenFacesStopTheWalk)
{
    LightProbeData data = LightProbesTestTwoCells();
    // On the shared face: the fourth weight is exactly 0 and the first cell reached keeps it.
    int hint = 0, steps = -1;
    Vector4f w;
    float t = 0;
    // (1, 0.5, 0.5) gives 0.5, 0.25, 0.25 and 1 - 1 = 0. These values are exact in binary, hence
    // EXPECT_EQ. A zero weight counts as inside, so the walk does not cross face 3.
    data.GetLightProbeInterpolationWeights(Vector3f(1.0f, 0.5f, 0.5f), hint, w, t, steps);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(w.w, 0.0f);
    EXPECT_EQ(w.x, 0.5f);

    // Past an open face the walk stops where it is, with that cell's (negative) weights.
    hint = 0;
    // The weights are -0.5, 0.25, 0.25 and 1, so the smallest belongs to corner 0, and face 0 has
    // no neighbour.
    data.GetLightProbeInterpolationWeights(Vector3f(-1, 0.5f, 0.5f), hint, w, t, steps);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(w.x, -0.5f) << "negative weights are kept";

    // Every face leading to the other cell: 0 -> 1 -> 0 bounces and stops with the current cell.
    for (Tetrahedron& cell : data.m_Tetrahedra)
        for (int& n : cell.neighbors)
            n = &cell == &data.m_Tetrahedra[0] ? 1 : 0;
    // Cell 0 sees (-1, -1, -1) as -0.5 three times and 2.5, cell 1 as 0.75 three times and -1.25.
    // Neither encloses the point and neither has an open face, so the walk has to end by itself,
    // here after two moves.
    hint = 0;
    data.GetLightProbeInterpolationWeights(Vector3f(-1, -1, -1), hint, w, t, steps);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(steps, 2);

    // No cells: hint -1, zero weights.
    LightProbeData empty;
    // A leftover hint must not survive when there is no cell to index, so 3 becomes -1.
    hint = 3;
    empty.GetLightProbeInterpolationWeights(Vector3f(0, 0, 0), hint, w, t, steps);
    EXPECT_EQ(hint, -1);
    EXPECT_EQ(w.x + w.y + w.z + w.w, 0.0f);
}

// The face to cross is the one opposite the smallest weight, and on a tie the higher index wins.
// (-1, -1, 0, 0) gives 1 and (-1, -1, -1, -1) gives 3, while (-2, -1, -1, -1) gives 0 because -2
// is smallest on its own.
TEST(LightProbesWalk, TiesGoToTheLaterCorner)
{
    struct Case
    {
        Vector4f w;
        int face;
    };
    const Case cases[] = {
        {Vector4f(-1, 0, 0, 0), 0},   {Vector4f(-1, -1, 0, 0), 1}, {Vector4f(-1, -1, -1, 0), 2},
        {Vector4f(-1, -1, -1, -1), 3}, {Vector4f(0, -1, 0, 0), 1},  {Vector4f(0, -1, -1, 0), 2},
        {Vector4f(0, 0, -1, -1), 3},   {Vector4f(0, 0, 0, -1), 3},  {Vector4f(-2, -1, -1, -1), 0},
        {Vector4f(0, 0, -2, -1), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LightProbesNeighborOppositeSmallestWeight(c.w), c.face)
            << c.w.x << " " << c.w.y << " " << c.w.z << " " << c.w.w;
}

TEST(LightProbesOuterCells, QuadraticAndCubicRoots)
{
    struct Quadratic
    {
        float a, b, c, t;
    };
    // The root taken is (-b + sqrt(b^2 - 4ac)) / 2a. For a negative a that is the smaller root, so
    // -t^2 + 4 gives -2 and not 2. The 5e-6 row can tell the linear branch from a full solve: the
    // true root lies about 5.6e-6 below 1.5, more than EXPECT_FLOAT_EQ allows.
    const Quadratic quadratics[] = {
        {0.0f, 2.0f, -3.0f, 1.5f},      // |a| < 1e-5, |b| > 1e-5: -c/b
        {5e-6f, 2.0f, -3.0f, 1.5f},
        {0.0f, 5e-6f, 3.0f, 0.0f},      // both tiny
        {1.0f, 0.0f, 1.0f, 0.0f},       // no real root
        {1.0f, -3.0f, 2.0f, 2.0f},      // (sqrt(1) + 3) / 2
        {-1.0f, 0.0f, 4.0f, -2.0f},     // (sqrt(16) - 0) / -2
    };
    for (const Quadratic& q : quadratics)
        EXPECT_FLOAT_EQ(LightProbesSolveQuadratic(q.a, q.b, q.c), q.t) << q.a << " " << q.b << " " << q.c;

    struct Cubic
    {
        double a, b, c, t;
    };
    // The leading coefficient is an implied 1, so a, b, c belong to t^2, t and 1. The last row is
    // t(t^2 + 3), whose one real root is 0.
    const Cubic cubics[] = {
        {-2.0, 1.0, -2.0, 2.0},  // (t - 2)(t^2 + 1): D >= 0
        {-6.0, 11.0, -6.0, 3.0}, // (t - 1)(t - 2)(t - 3): D < 0, the largest root
        {0.0, 0.0, 8.0, -2.0},   // t^3 + 8: the first cube root vanishes
        {3.0, 3.0, 1.0, -1.0},   // (t + 1)^3: both vanish
        {0.0, 3.0, 0.0, 0.0},
    };
    for (const Cubic& c : cubics)
    {
        const double t = LightProbesSolveCubic(c.a, c.b, c.c);
        EXPECT_NEAR(t, c.t, 1e-9) << c.a << " " << c.b << " " << c.c;
        // std::pow gives NaN for a negative base with a fractional exponent, which makes cube
        // roots of negative terms delicate. This check names that failure directly.
        EXPECT_FALSE(std::isnan(t));
    }
}

TEST(LightProbesOuterCells, BarycentricProjectionOnEachAxis)
{
    const Vector3f weights(0.2f, 0.5f, 0.3f);
    struct Case
    {
        Vector3f q0, q1, q2;
    };
    // Barycentric weights survive dropping one axis as long as the flattened triangle does not
    // collapse to a line, so the normal decides which axis can go. The second triangle of each
    // pair swaps q0 and q2, which reverses the normal while the weights must still match. The last
    // triangle is tilted, with a normal of about (1.44, -5.98, 0.55).
    const Case cases[] = {
        {Vector3f(1, 0, 0), Vector3f(1, 2, 0), Vector3f(1, 0, 3)}, // faces x
        {Vector3f(1, 0, 3), Vector3f(1, 2, 0), Vector3f(1, 0, 0)},
        {Vector3f(0, 1, 0), Vector3f(2, 1, 0), Vector3f(0, 1, 3)}, // faces y: the sign of ny turns
        {Vector3f(0, 1, 3), Vector3f(2, 1, 0), Vector3f(0, 1, 0)},
        {Vector3f(0, 0, 1), Vector3f(2, 0, 1), Vector3f(0, 3, 1)}, // faces z
        {Vector3f(0, 3, 1), Vector3f(2, 0, 1), Vector3f(0, 0, 1)},
        {Vector3f(0, 0, 0), Vector3f(2, 0.5f, 0.2f), Vector3f(0.1f, 0.3f, 3)},
    };
    for (const Case& c : cases)
    {
        // For the first row p is (1, 1, 0.9), and 0.2, 0.5, 0.3 must come back from it.
        const Vector3f p = c.q0 * weights.x + c.q1 * weights.y + c.q2 * weights.z;
        const Vector3f w = LightProbeUtils::BarycentricCoordinates3DTriangle(c.q0, c.q1, c.q2, p);
        LightProbesTestExpectNear(w, weights, 1e-5f);
    }
}

namespace
{
// One inner tetrahedron over the face z = 0 and the outer cell below that face, its rays `rays`.
LightProbeData LightProbesTestHullCell(int fourthIndex, const Vector3f rays[3])
{
    LightProbeData data;
    data.m_Positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    data.m_HullRays = {rays[0], rays[1], rays[2], Vector3f(0, 0, 1)};
    Tetrahedron inner = LightProbesTestInnerCell(data.m_Positions, 0, 1, 2, 3);
    // The inner cell has its apex at index 3, so neighbors[3] leads down through z = 0 to the
    // outer cell. The outer cell's neighbors[3] leads back.
    inner.neighbors[3] = 1;
    Tetrahedron outer;
    outer.indices[0] = 0;
    outer.indices[1] = 1;
    outer.indices[2] = 2;
    // -1 marks an outer cell solved as a cubic, and -2 is passed for parallel rays, where a
    // quadratic is enough.
    outer.indices[3] = fourthIndex;
    outer.neighbors[3] = 0;
    // det(q1 - q0, q2 - q0, p - q0) as a polynomial in t, each coefficient affine in p, made monic.
    const Vector3f& p0 = data.m_Positions[0];
    // With q_i = p_i + t * rays[i] the moved edges are e1 + t d1 and e2 + t d2. Their cross
    // product is the normal n0 + n1 t + n2 t^2, and p lies in the plane of the moved triangle when
    // that normal dotted with p - q0 is 0.
    const Vector3f e1 = data.m_Positions[1] - p0, e2 = data.m_Positions[2] - p0;
    const Vector3f d1 = rays[1] - rays[0], d2 = rays[2] - rays[0];
    const Vector3f n0 = Cross(e1, e2), n1 = Cross(e1, d2) + Cross(d1, e2), n2 = Cross(d1, d2);
    // k0 + k1 t + k2 t^2 + k3 t^3 with k_i = N_i . p + c_i.
    const Vector3f N[4] = {n0, n1, n2, Vector3f(0, 0, 0)};
    // These are the parts of -normal . q0 sorted by power of t. q0 itself contains t, so rays[0]
    // lifts each product by one power, which is where t^3 comes from. That term does not depend on
    // p, so N[3] is zero.
    const float constant[4] = {-Dot(n0, p0), -Dot(n1, p0) - Dot(n0, rays[0]), -Dot(n2, p0) - Dot(n1, rays[0]),
                               -Dot(n2, rays[0])};
    // Monic cubic (divide by k3), or the quadratic k2 t^2 + k1 t + k0 when the rays are parallel.
    const bool cubic = fourthIndex == -1;
    // Parallel rays make n2 zero and with it constant[3], so there is nothing to divide by. For
    // the spreading rays used below, n2 is (0, 0, 0.54) and constant[3] is 0.54.
    const float scale = cubic ? 1.0f / constant[3] : 1.0f;
    const int row[3] = {cubic ? 2 : 2, 1, 0}; // a, b, c from k2, k1, k0
    for (int r = 0; r < 3; ++r)
    {
        // The 12 floats are four columns of three rows, so the matrix applied to (p, 1) gives (a,
        // b, c).
        const Vector3f& n = N[row[r]];
        outer.matrix[0 + r] = n.x * scale;
        outer.matrix[3 + r] = n.y * scale;
        outer.matrix[6 + r] = n.z * scale;
        outer.matrix[9 + r] = constant[row[r]] * scale;
    }
    data.m_Tetrahedra = {inner, outer};
    return data;
}
}

TEST(LightProbesOuterCells, OutsideTheHullTheFourthWeightIsZeroAndBehindTheFaceTheWalkMovesInward)
{
    const Vector3f down[3] = {Vector3f(0, 0, -1), Vector3f(0, 0, -1), Vector3f(0, 0, -1)};
    // With equal rays (0, 0, -1) the polynomial shrinks to z + t, so z = -0.5 gives t = 0.5. In
    // the triangle at that depth p has the weights 0.5, 0.2, 0.3.
    const LightProbeData parallel = LightProbesTestHullCell(-2, down);
    int hint = 1, steps = 0;
    Vector4f w;
    float t = 0;
    parallel.GetLightProbeInterpolationWeights(Vector3f(0.2f, 0.3f, -0.5f), hint, w, t, steps);
    EXPECT_EQ(hint, 1);
    EXPECT_EQ(steps, 0);
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_NEAR(w.x, 0.5f, 1e-6f);
    EXPECT_NEAR(w.y, 0.2f, 1e-6f);
    EXPECT_NEAR(w.z, 0.3f, 1e-6f);
    EXPECT_EQ(w.w, 0.0f);

    // Behind the hull face: (0, 0, 0, -1), then across face 3 into the tetrahedron.
    Vector4f outerWeights;
    // Here z + t = 0 gives t = -0.2, so the point is on the inner side of the face. The -1 in w
    // makes corner 3 the smallest weight and so steers the walk through neighbors[3].
    parallel.GetTetrahedronWeights(1, Vector3f(0.2f, 0.3f, 0.2f), outerWeights, t);
    EXPECT_EQ(outerWeights.x, 0.0f);
    EXPECT_EQ(outerWeights.w, -1.0f);
    EXPECT_LT(t, 0.0f);
    hint = 1;
    parallel.GetLightProbeInterpolationWeights(Vector3f(0.2f, 0.3f, 0.2f), hint, w, t, steps);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(steps, 1);

    // Spreading rays: a cubic in t; the weights rebuild the point in the triangle the rays reach.
    const Vector3f spread[3] = {Vector3f(-0.3f, -0.3f, -1), Vector3f(0.4f, -0.2f, -1), Vector3f(-0.1f, 0.5f, -1)};
    const LightProbeData cubic = LightProbesTestHullCell(-1, spread);
    // Each ray falls by 1 per unit of t, so the triangle at z = -0.8 is reached at t = 0.8. The
    // inner cell gives p a fourth weight of -0.8, its smallest, and the walk leaves through face
    // 3.
    const Vector3f p(0.3f, 0.2f, -0.8f);
    hint = 0;
    cubic.GetLightProbeInterpolationWeights(p, hint, w, t, steps);
    EXPECT_EQ(hint, 1);
    EXPECT_EQ(w.w, 0.0f);
    EXPECT_GT(t, 0.0f);
    const Vector3f q[3] = {cubic.m_Positions[0] + spread[0] * t, cubic.m_Positions[1] + spread[1] * t,
                           cubic.m_Positions[2] + spread[2] * t};
    LightProbesTestExpectNear(LightProbesTestBlend(q, w, 3), p, 1e-4f);
    EXPECT_TRUE(w.x >= 0 && w.y >= 0 && w.z >= 0);
}

namespace
{
// Each slot gets its own value, so swapped coefficients show.
SphericalHarmonicsL2 LightProbesTestProbe(float base)
{
    SphericalHarmonicsL2 sh;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        sh.sh[i] = base + 0.01f * (float)i;
    return sh;
}

// Five coefficient sets go with the five positions, with bases 0.2 to 1.0 in index order. The
// caller owns the object and must delete it.
LightProbes* LightProbesTestObject()
{
    LightProbes* probes = new LightProbes(kMemDefault, kCreateObjectDefault);
    probes->GetData() = LightProbesTestTwoCells();
    for (int i = 0; i < 5; ++i)
        probes->GetBakedCoefficients().push_back(LightProbesTestProbe(0.2f * (float)(i + 1)));
    return probes;
}

Hash128 LightProbesTestHash(uint64_t high, uint64_t low)
{
    Hash128 hash;
    hash.u64[0] = high;
    hash.u64[1] = low;
    return hash;
}
}

TEST(LightProbesValues, BlendBakedRealtimeAndGammaOnce)
{
    LightProbes* probes = LightProbesTestObject();
    ColorSpaceScope linear(1);
    const Vector3f p(0.3f, 0.4f, 0.5f);
    int hint = 1;
    Vector4f w;
    float t = 0;
    SphericalHarmonicsL2 sh;
    // Cell 1 gives p a fourth weight of -0.2, so the walk moves to cell 0, where the weights are
    // 0.15, 0.2, 0.25 and 0.4.
    probes->GetInterpolatedLightProbe(p, 1.0f, hint, w, t, sh);
    EXPECT_EQ(hint, 0);
    SphericalHarmonicsL2 expected;
    expected.SetZero();
    const float ws[4] = {w.x, w.y, w.z, w.w};
    // Same order as the indices of cell 0, since weight i belongs to corner i and not to probe i.
    const int corners[4] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i)
        expected.AddWeighted(probes->GetBakedCoefficients()[corners[i]], ws[i]);
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_NEAR(sh.sh[i], expected.sh[i], 1e-5f) << i;

    // Gamma space: the blend is converted once, which differs from converting each corner.
    linear.Set(0);
    hint = 0;
    probes->GetInterpolatedLightProbe(p, 1.0f, hint, w, t, sh);
    SphericalHarmonicsL2 once = expected;
    once.LinearToGammaSpace();
    SphericalHarmonicsL2 perCorner;
    perCorner.SetZero();
    for (int i = 0; i < 4; ++i)
    {
        SphericalHarmonicsL2 corner = probes->GetBakedCoefficients()[corners[i]];
        corner.LinearToGammaSpace();
        perCorner.AddWeighted(corner, ws[i]);
    }
    // The conversion is not linear, so its order against the blend matters. The gap must exceed
    // 1e-3, or the comparison with once could not tell the two orders apart.
    float differs = 0.0f;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
    {
        EXPECT_NEAR(sh.sh[i], once.sh[i], 1e-5f) << i;
        differs = std::max(differs, std::fabs(once.sh[i] - perCorner.sh[i]));
    }
    EXPECT_GT(differs, 1e-3f);
    linear.Set(1);

    // Past the baked array: zero. Realtime L1 terms expand (k 0, 3, 1, 2) times the weight.
    SphericalHarmonicsL2 combined;
    probes->GetCombinedProbe(99, 1.0f, combined);
    for (float v : combined.sh)
        EXPECT_EQ(v, 0.0f);
    dynamic_array<SphericalHarmonicsL1> realtime(kMemDefault);
    realtime.resize_initialized(5, SphericalHarmonicsL1());
    // Channel ch holds 1, 2, 3, 4 times ch + 1, which keeps channels and terms distinguishable
    // after the reorder.
    for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < 4; ++k)
            realtime[2].sh[ch * 4 + k] = (float)(k + 1) * (float)(ch + 1);
    dynamic_array<SphericalHarmonicsL1> wrongSize(kMemDefault);
    wrongSize.resize_initialized(4, SphericalHarmonicsL1());
    // A realtime array needs one entry per baked probe, five here. It is held by address, as the
    // checks below show, so it has to outlive its use by the object.
    probes->SetRealtimeCoefficients(&wrongSize);
    EXPECT_EQ(probes->GetRealtimeCoefficients(), nullptr) << "the wrong size is ignored";
    probes->SetRealtimeCoefficients(&realtime);
    EXPECT_EQ(probes->GetRealtimeCoefficients(), &realtime);
    probes->SetRealtimeCoefficients(&wrongSize);
    EXPECT_EQ(probes->GetRealtimeCoefficients(), &realtime) << "and changes nothing";
    probes->GetCombinedProbe(2, 0.5f, combined);
    const SphericalHarmonicsL2& baked = probes->GetBakedCoefficients()[2];
    for (int ch = 0; ch < 3; ++ch)
    {
        // For ch = 1, f is 1: the stored terms 2, 4, 6, 8 times 0.5 add 1, 2, 3, 4 to coefficients
        // 0, 3, 1, 2. Coefficients 4 to 8 have no L1 counterpart and stay as baked.
        const float f = 0.5f * (float)(ch + 1);
        EXPECT_FLOAT_EQ(combined.GetCoefficient(ch, 0), baked.GetCoefficient(ch, 0) + 1 * f);
        EXPECT_FLOAT_EQ(combined.GetCoefficient(ch, 3), baked.GetCoefficient(ch, 3) + 2 * f);
        EXPECT_FLOAT_EQ(combined.GetCoefficient(ch, 1), baked.GetCoefficient(ch, 1) + 3 * f);
        EXPECT_FLOAT_EQ(combined.GetCoefficient(ch, 2), baked.GetCoefficient(ch, 2) + 4 * f);
        for (int k = 4; k < 9; ++k)
            EXPECT_FLOAT_EQ(combined.GetCoefficient(ch, k), baked.GetCoefficient(ch, k));
    }
    probes->SetRealtimeCoefficients(nullptr);
    probes->GetCombinedProbe(2, 0.5f, combined);
    EXPECT_EQ(combined.sh[0], baked.sh[0]);

    // No cells: zero probe, hint -1, zero weights.
    probes->GetData().m_Tetrahedra.clear();
    // Positions and coefficients are still in place, so the lack of cells alone decides the
    // result.
    hint = 1;
    probes->GetInterpolatedLightProbe(p, 1.0f, hint, w, t, sh);
    EXPECT_EQ(hint, -1);
    EXPECT_EQ(w.x, 0.0f);
    EXPECT_EQ(sh.sh[0], 0.0f);
    delete probes;
}

TEST(LightProbesValues, ProbeSetsPendingDataAndNonTetrahedralizedSets)
{
    LightProbes* probes = LightProbesTestObject();
    ProbeSetIndex a, b, c;
    // a and c share a hash but differ in offset, and b has the smallest hash although it is passed
    // second.
    a.m_Hash = LightProbesTestHash(2, 0);
    a.m_Offset = 10;
    b.m_Hash = LightProbesTestHash(1, 5);
    b.m_Offset = 20;
    c.m_Hash = LightProbesTestHash(2, 0);
    c.m_Offset = 30;
    probes->SetPendingData({a, b, c});
    const ProbeSetHashToIndexRangeMap& pending = probes->GetPendingProbeSetMap();
    ASSERT_EQ(pending.size(), 3u) << "duplicates are kept";
    // Entries are ordered by hash with u64[0] deciding first, so (1, 5) comes before (2, 0). The
    // order between a and c is left open: only their hashes are checked.
    EXPECT_EQ(pending[0].second.m_Offset, 20);
    EXPECT_EQ(pending[1].first, a.m_Hash);
    EXPECT_EQ(pending[2].first, a.m_Hash);
    EXPECT_EQ(LightProbes::GetPendingCoefficientsOffset(pending, b.m_Hash), 20);
    // Only the low word differs from b, so a match needs both words.
    EXPECT_EQ(LightProbes::GetPendingCoefficientsOffset(pending, LightProbesTestHash(1, 6)), -1);

    probes->GetData().m_ProbeSets = {a, b};
    probes->GetData().m_ProbeSets[1].m_Size = 4;
    // The map leads from a hash to an index into m_ProbeSets, here 1 for b. a is in m_ProbeSets
    // but not in the map, so asking for it must replace the earlier 20 and 4 with -1 and 0.
    probes->GetData().m_NonTetrahedralizedProbeSetIndexMap = {{b.m_Hash, 1}};
    int offset = 0, size = 0;
    probes->GetNonTetrahedralizedProbeSetIndexOffsetAndSize(b.m_Hash, offset, size);
    EXPECT_EQ(offset, 20);
    EXPECT_EQ(size, 4);
    probes->GetNonTetrahedralizedProbeSetIndexOffsetAndSize(a.m_Hash, offset, size);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(size, 0);

    // The pending map goes from three entries to two, the number of sets in m_ProbeSets.
    probes->ApplyFromSceneLoad();
    EXPECT_EQ(probes->GetPendingProbeSetMap().size(), 2u);
    delete probes;
}

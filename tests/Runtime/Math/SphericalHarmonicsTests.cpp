/*
 * Checks lighting stored as nine spherical-harmonics terms for three colour channels: adding
 * lights, widening from the four-term form, the table of triple products and the in-place
 * conversion from linear to gamma space. Channels lie one after another, so term i of channel ch
 * is at ch * 9 + i. The simpler tests compare with hand-written numbers. The conversion is
 * compared with a second computation in double precision, which goes from Basis through
 * SphereQuadrature and Expansion to ReferenceLinearToGamma and is judged by ExpectNearReference.
 * Tests that add lights start from Zeroed, because lights accumulate on what is there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Runtime/Math/SphericalHarmonicsL2.h"

namespace
{
const double kPi = 3.14159265358979323846;

SphericalHarmonicsL2 Zeroed()
{
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    return sh;
}

// The basis the lights are projected onto, in double precision.
void Basis(double x, double y, double z, double* b)
{
    b[0] = 0.28209480;
    b[1] = -0.48860252 * y;
    b[2] = 0.48860252 * z;
    b[3] = -0.48860252 * x;
    b[4] = 1.0925485 * x * y;
    b[5] = -1.0925485 * y * z;
    b[6] = 0.9461747 * (z * z - 1.0 / 3.0);
    b[7] = -1.0925485 * x * z;
    b[8] = 0.54627424 * (x * x - y * y);
}

// Quadrature points over the sphere: Gauss-Legendre in z times even steps in the azimuth, exact for the degree-6
// polynomials of the triple products.
struct SpherePoint
{
    // The direction itself isn't kept, because the later integrals need nothing but these nine
    // basis values and the weight.
    double b[9];
    double weight;
};

// Returns 8 * 16 = 128 points whose weights add up to 4 pi, the area of the unit sphere. Eight
// rings are exact up to degree 15 in z and sixteen steps up to frequency 15 in the azimuth. Anyone
// lowering either number has to keep degree 6 covered, or the reference itself becomes wrong.
std::vector<SpherePoint> SphereQuadrature()
{
    const int kRings = 8, kSteps = 16;
    std::vector<SpherePoint> points;
    for (int i = 0; i < kRings; ++i)
    {
        // Newton's method on the Legendre polynomial P8.
        double z = std::cos(kPi * (i + 0.75) / (kRings + 0.5));
        double derivative = 0;
        for (int iteration = 0; iteration < 100; ++iteration)
        {
            double p0 = 1, p1 = z;
            for (int n = 2; n <= kRings; ++n)
            {
                // Three-term recurrence of the Legendre polynomials. When the loop ends p1 is P8
                // and p0 is P7, both at z.
                const double p2 = ((2 * n - 1) * z * p1 - (n - 1) * p0) / n;
                p0 = p1;
                p1 = p2;
            }
            // P8 and P7 are enough for the derivative. The roots lie strictly between -1 and 1, so
            // the divisor isn't zero there.
            derivative = kRings * (z * p1 - p0) / (z * z - 1);
            const double step = p1 / derivative;
            z -= step;
            if (std::fabs(step) < 1e-16)
                break;
        }
        // The Gauss-Legendre weight uses the derivative left by the last Newton step. The eight
        // ring weights add up to 2, and the full turn of 2 pi makes that 4 pi.
        const double ringWeight = 2 / ((1 - z * z) * derivative * derivative);
        const double r = std::sqrt(1 - z * z);
        for (int j = 0; j < kSteps; ++j)
        {
            const double phi = 2 * kPi * j / kSteps;
            SpherePoint p;
            Basis(r * std::cos(phi), r * std::sin(phi), z, p.b);
            p.weight = ringWeight * 2 * kPi / kSteps;
            points.push_back(p);
        }
    }
    return points;
}

// Value of the function with the plain coefficients f at the point whose basis values are b.
double Expansion(const double* f, const double* b)
{
    double sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += f[i] * b[i];
    return sum;
}

// LinearToGammaSpace in double precision, with the products projected by quadrature.
std::vector<double> ReferenceLinearToGamma(const SphericalHarmonicsL2& sh)
{
    const std::vector<SpherePoint> points = SphereQuadrature();
    std::vector<double> result(27);
    for (int ch = 0; ch < 3; ++ch)
    {
        // f holds the plain coefficients, f2 the projected square, and f3 the projection of f
        // times the expansion of f2. The square is cut back to nine terms before the second
        // multiplication; projecting the cube of the value directly would give other numbers.
        double f[9], f2[9] = {}, f3[9] = {};
        // Takes the storage scaling off. For term 0 the factors nearly cancel, so f[0] is about
        // the stored value; for term 2 the stored value is multiplied by 0.33820 / 0.32573, about
        // 1.038.
        for (int i = 0; i < 9; ++i)
            f[i] = sh.sh[ch * 9 + i] / (double)SphericalHarmonicsL2::kNormalizationConstants[i] *
                   (i == 0 ? 0.5 / std::sqrt(kPi) : 17.0 / (16.0 * kPi));
        for (const SpherePoint& p : points)
        {
            const double value = Expansion(f, p.b);
            for (int k = 0; k < 9; ++k)
                f2[k] += p.weight * value * value * p.b[k];
        }
        for (const SpherePoint& p : points)
        {
            const double value = Expansion(f, p.b) * Expansion(f2, p.b);
            for (int k = 0; k < 9; ++k)
                f3[k] += p.weight * value * p.b[k];
        }
        for (int i = 0; i < 9; ++i)
        {
            // Projection is linear, so the polynomial can be applied term by term once the square
            // and the cube are projected. The next statement applies the inverse of the scaling
            // above.
            const double g = 2.3 * f[i] - 2.0545499 * f2[i] + 0.75454497 * f3[i];
            result[ch * 9 + i] = g * (i == 0 ? 2.0 * std::sqrt(kPi) : 16.0 * kPi / 17.0) *
                                 SphericalHarmonicsL2::kNormalizationConstants[i];
        }
    }
    return result;
}

void ExpectNearReference(const SphericalHarmonicsL2& input)
{
    const std::vector<double> expected = ReferenceLinearToGamma(input);
    // The conversion works in place, so it gets a copy and the reference reads the untouched
    // input.
    SphericalHarmonicsL2 converted = input;
    converted.LinearToGammaSpace();
    // The tolerance follows the largest expected coefficient but doesn't drop below 2e-6, so terms
    // near zero aren't held to a relative error.
    double scale = 1;
    for (double v : expected)
        scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(expected[i], converted.sh[i], 2e-6 * scale) << "coefficient " << i;
}
}

TEST(SphericalHarmonics, NormalizationConstants)
{
    const float expected[9] = {0.2820947766f, -0.3257349730f, 0.3257349730f, -0.3257349730f, 0.2731370926f,
                               -0.2731370926f, 0.0788478926f, -0.2731370926f, 0.1365685463f};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(expected[i], SphericalHarmonicsL2::kNormalizationConstants[i]) << i;
}

TEST(SphericalHarmonics, AmbientLightGoesToTheConstantTerms)
{
    SphericalHarmonicsL2 sh = Zeroed();
    sh.AddAmbientLight(ColorRGBAf(1, 0.5f, 0.25f, 1));
    for (int i = 0; i < 27; ++i)
    {
        const float expected = i == 0 ? 1.0f : i == 9 ? 0.5f : i == 18 ? 0.25f : 0.0f;
        EXPECT_EQ(expected, sh.sh[i]) << i;
    }
}

TEST(SphericalHarmonics, DirectionalLightAlongZ)
{
    SphericalHarmonicsL2 sh = Zeroed();
    sh.AddDirectionalLight(Vector3f(0, 0, 1), ColorRGBAf(1, 1, 1, 1));
    // The light's factor times the basis function at (0, 0, 1) times the normalization constant:
    // about 0.2353, 0.4706 and 0.1471. The other six basis functions contain x or y throughout and
    // vanish in this direction.
    const float c0 = 2.9567931f * 0.28209480f * 0.28209478f;
    const float c2 = 2.9567931f * 0.48860252f * 0.32573497f;
    const float c6 = 2.9567931f * 0.9461747f * 0.6666667f * 0.07884789f;
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 9; ++i)
        {
            const float value = sh.GetCoefficient(ch, i);
            if (i == 0)
                EXPECT_FLOAT_EQ(c0, value);
            else if (i == 2)
                EXPECT_FLOAT_EQ(c2, value);
            else if (i == 6)
                EXPECT_FLOAT_EQ(c6, value);
            else
                EXPECT_EQ(0.0f, std::fabs(value)) << ch << "/" << i;
        }

    // The channels scale with the colour.
    SphericalHarmonicsL2 colored = Zeroed();
    colored.AddDirectionalLight(Vector3f(0, 0, 1), ColorRGBAf(0, 0.5f, 2, 1));
    EXPECT_EQ(0.0f, colored.GetCoefficient(0, 0));
    EXPECT_FLOAT_EQ(0.5f * c2, colored.GetCoefficient(1, 2));
    EXPECT_FLOAT_EQ(2.0f * c6, colored.GetCoefficient(2, 6));
}

TEST(SphericalHarmonics, ExpandAndWeightedSums)
{
    SphericalHarmonicsL1 l1;
    const float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::copy(values, values + 12, l1.sh);

    SphericalHarmonicsL2 expanded;
    // A filler that must not survive: Expand has to write all 27 values, including the zeros of
    // the last five terms in a channel.
    for (float& v : expanded.sh)
        v = 99;
    expanded.Expand(l1);
    // The four-term form orders a channel as constant, x, y, z, while the nine-term form has
    // constant, y, z, x. So 1, 2, 3, 4 becomes 1, 3, 4, 2.
    const float expected[27] = {1, 3, 4, 2, 0, 0, 0, 0, 0, 5, 7, 8, 6, 0, 0, 0, 0, 0, 9, 11, 12, 10, 0, 0, 0, 0, 0};
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(expected[i], expanded.sh[i]) << i;

    SphericalHarmonicsL2 base;
    // These values and the weight 0.25 are exact in binary, which permits the equality checks
    // below. For i = 1 the weighted sum is -2.5 + 3 * 0.25 = -1.75.
    for (int i = 0; i < 27; ++i)
        base.sh[i] = 0.5f * i - 3;
    SphericalHarmonicsL2 viaL1 = base;
    viaL1.AddWeighted(l1, 0.25f);
    SphericalHarmonicsL2 viaL2 = base;
    viaL2.AddWeighted(expanded, 0.25f);
    for (int i = 0; i < 27; ++i)
    {
        EXPECT_EQ(viaL2.sh[i], viaL1.sh[i]) << i;
        EXPECT_EQ(base.sh[i] + expanded.sh[i] * 0.25f, viaL2.sh[i]) << i;
    }

    SphericalHarmonicsL2 sum = base;
    sum += expanded;
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(base.sh[i] + expanded.sh[i], sum.sh[i]) << i;
}

TEST(SphericalHarmonics, TripleProductsTakeTheKnownValues)
{
    const float* products = GetSphericalHarmonicsTripleProducts();
    std::set<long> magnitudes;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k)
            {
                const float v = products[(i * 9 + j) * 9 + k];
                // Symmetric in the three indices.
                ASSERT_EQ(v, products[(j * 9 + i) * 9 + k]);
                // Swapping the first two indices and swapping the outer two together generate all
                // six orders.
                ASSERT_EQ(v, products[(k * 9 + j) * 9 + i]);
                // Entries that vanish must be exactly zero. A tiny residue would enter the set as
                // an extra magnitude and fail the comparison.
                if (v != 0.0f)
                    magnitudes.insert(std::lround(std::fabs(v) * 1e7));
            }
    const double known[] = {0.28209481, 0.12615663, 0.21850969, 0.25231326, 0.18022375, 0.15607835, 0.09011187};
    std::set<long> expected;
    for (double v : known)
        expected.insert(std::lround(v * 1e7));
    // Comparing whole sets catches a missing magnitude as well as an unexpected one.
    EXPECT_EQ(expected, magnitudes);
    // The constant times anything is that thing over 2 sqrt(pi).
    EXPECT_NEAR(0.28209481, products[(0 * 9 + 4) * 9 + 4], 1e-7);
    EXPECT_EQ(0.0f, products[(0 * 9 + 4) * 9 + 5]);
}

TEST(SphericalHarmonics, LinearToGammaOfZeroStaysZero)
{
    SphericalHarmonicsL2 sh = Zeroed();
    sh.LinearToGammaSpace();
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(0.0f, sh.sh[i]) << i;
}

TEST(SphericalHarmonics, LinearToGammaOfAConstantIsThePolynomialOfItsValue)
{
    const float constants[3] = {0.8f, 0.3f, 2.0f};
    SphericalHarmonicsL2 sh = Zeroed();
    sh.AddAmbientLight(ColorRGBAf(constants[0], constants[1], constants[2], 1));
    sh.LinearToGammaSpace();
    const double y00 = 0.5 / std::sqrt(kPi);
    for (int ch = 0; ch < 3; ++ch)
    {
        // The function's value is the plain coefficient times the constant basis function.
        const double plain = constants[ch] / (double)SphericalHarmonicsL2::kNormalizationConstants[0] * 0.282094806;
        const double value = plain * y00;
        // For the constant 0.8 the value is 0.22568 and gamma is 0.51905 - 0.10464 + 0.00867 =
        // 0.42309, which gives an expected coefficient of about 1.4998.
        const double gamma = 2.3 * value - 2.0545499 * value * value + 0.75454497 * value * value * value;
        const double expected = gamma / y00 * 3.54490781 * SphericalHarmonicsL2::kNormalizationConstants[0];
        EXPECT_NEAR(expected, sh.GetCoefficient(ch, 0), 1e-5 * std::max(1.0, std::fabs(expected))) << ch;
        // A constant function stays constant under the polynomial, so the other terms must be
        // exactly zero.
        for (int i = 1; i < 9; ++i)
            EXPECT_EQ(0.0f, sh.GetCoefficient(ch, i)) << ch << "/" << i;
    }
}

TEST(SphericalHarmonics, LinearToGammaMatchesADoublePrecisionReference)
{
    struct Case
    {
        Vector3f direction;
        ColorRGBAf color;
        ColorRGBAf ambient;
    };
    // Makes the diagonal direction unit length, as the other directions here are.
    const float s = 1.0f / std::sqrt(3.0f);
    const Case cases[] = {
        {Vector3f(0, 0, 1), ColorRGBAf(1, 1, 1, 1), ColorRGBAf(0, 0, 0, 0)},
        {Vector3f(s, -s, s), ColorRGBAf(1, 0.6f, 0.2f, 1), ColorRGBAf(0, 0, 0, 0)},
        {Vector3f(0.6f, 0.8f, 0), ColorRGBAf(2, 0.5f, 1.25f, 1), ColorRGBAf(0.3f, 0.2f, 0.1f, 1)},
    };
    for (const Case& c : cases)
    {
        SphericalHarmonicsL2 sh = Zeroed();
        sh.AddAmbientLight(c.ambient);
        sh.AddDirectionalLight(c.direction, c.color);
        SCOPED_TRACE(testing::Message() << "direction " << c.direction.x << ", " << c.direction.y << ", " << c.direction.z);
        ExpectNearReference(sh);
    }

    // Two lights and arbitrary band-2 content.
    SphericalHarmonicsL2 mixed = Zeroed();
    mixed.AddDirectionalLight(Vector3f(1, 0, 0), ColorRGBAf(0.7f, 0.7f, 0.7f, 1));
    mixed.AddDirectionalLight(Vector3f(0, -0.8f, 0.6f), ColorRGBAf(0.1f, 0.9f, 0.4f, 1));
    // Adds 0.04 to 0.08 to the last five terms of the green channel, a shape the two lights alone
    // don't produce.
    for (int i = 4; i < 9; ++i)
        mixed.sh[9 + i] += 0.01f * i;
    ExpectNearReference(mixed);
}

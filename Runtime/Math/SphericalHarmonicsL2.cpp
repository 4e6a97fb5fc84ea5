/*
 * Builds and combines nine-coefficient lighting expansions for three colour channels. Lights are
 * projected onto the basis and stored already multiplied by the normalisation constants, so
 * accumulating them is plain addition and weighting. The conversion to gamma space has to undo
 * that scaling, evaluate a cubic polynomial on the expansions and apply the scaling again. Its
 * products rely on a table of triple integrals, built on first use and kept in dense and sparse
 * form, and on a small four-lane layer that handles the three channels together.
 */
#include "Runtime/Math/SphericalHarmonicsL2.h"

#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// The signs match those of the basis in AddDirectionalLight, so they cancel in the stored product.
// Entry 6 is 0.3153916 / 4, the constant that goes with 3z^2 - 1; the basis writes the same
// polynomial as 0.9461747 * (z^2 - 1/3).
const float SphericalHarmonicsL2::kNormalizationConstants[kCoeffCount] = {
    0.2820947766f, -0.3257349730f, 0.3257349730f, -0.3257349730f, 0.2731370926f,
    -0.2731370926f, 0.0788478926f, -0.2731370926f, 0.1365685463f};

void SphericalHarmonicsL2::SetZero()
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] = 0.0f;
}

SphericalHarmonicsL2& SphericalHarmonicsL2::operator+=(const SphericalHarmonicsL2& other)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i];
    return *this;
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL2& other, float weight)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i] * weight;
}

void SphericalHarmonicsL2::Expand(const SphericalHarmonicsL1& other)
{
    for (int ch = 0; ch < kChannelCount; ++ch)
    {
        // The source has a stride of 4 floats per channel and the target 9, so blue is read from
        // index 8 and written from index 18.
        const float* l1 = other.sh + ch * 4;
        float* l2 = sh + ch * kCoeffCount;
        l2[0] = l1[0];
        // The linear terms change order here, from x, y, z to y, z, x. A straight copy would turn
        // the lighting onto the wrong axes.
        l2[1] = l1[2];
        l2[2] = l1[3];
        l2[3] = l1[1];
        for (int i = 4; i < kCoeffCount; ++i)
            l2[i] = 0.0f;
    }
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL1& other, float weight)
{
    // Expand overwrites its target, so it needs a temporary to keep the lighting already
    // accumulated here. The temporary starts uninitialised, which is fine because Expand writes
    // all 27 floats.
    SphericalHarmonicsL2 expanded;
    expanded.Expand(other);
    AddWeighted(expanded, weight);
}

void SphericalHarmonicsL2::AddAmbientLight(const ColorRGBAf& color)
{
    // Only coefficient 0 of each channel changes, since ambient light has no direction. Alpha is
    // ignored.
    sh[0] += color.r;
    sh[kCoeffCount] += color.g;
    sh[2 * kCoeffCount] += color.b;
}

// Projects the light onto the nine basis functions and adds the result to what is already stored.
// The factor 16 pi / 17 makes a surface facing the light receive exactly its colour. For white
// light along +z, coefficients 0, 2 and 6 grow by about 0.2353, 0.4706 and 0.1471; evaluated at z
// = 1, where 3z^2 - 1 is 2, they give 0.2353 + 0.4706 + 0.2941 = 1.
void SphericalHarmonicsL2::AddDirectionalLight(const Vector3f& dir, const ColorRGBAf& color)
{
    // The polynomials assume x^2 + y^2 + z^2 = 1 and nothing here normalises dir, so another
    // length would distort the bands differently.
    const float x = dir.x, y = dir.y, z = dir.z;
    const float basis[kCoeffCount] = {
        0.28209480f,
        -0.48860252f * y,
        0.48860252f * z,
        -0.48860252f * x,
        1.0925485f * x * y,
        -1.0925485f * y * z,
        0.9461747f * (z * z - 0.33333334f),
        -1.0925485f * x * z,
        0.54627424f * (x * x - y * y)};
    const float intensity[kChannelCount] = {color.r, color.g, color.b};
    for (int ch = 0; ch < kChannelCount; ++ch)
    {
        // 16 pi / 17
        const float k = intensity[ch] * 2.95679307f;
        for (int i = 0; i < kCoeffCount; ++i)
            sh[ch * kCoeffCount + i] += (k * basis[i]) * kNormalizationConstants[i];
    }
}

namespace
{
// x^a y^b z^c with a factor.
struct Monomial
{
    double factor;
    int a, b, c;
};

// A basis function as a sum of one or two monomials; count tells how many terms are valid, and an
// unused second slot is zero filler.
struct BasisPolynomial
{
    Monomial terms[2];
    int count;
};

// The basis of AddDirectionalLight with its signs, as polynomials on the unit sphere.
void GetBasisPolynomials(BasisPolynomial* basis)
{
    const double kPi = 3.14159265358979323846;
    const double c0 = 0.5 * std::sqrt(1.0 / kPi);
    const double c1 = std::sqrt(3.0 / (4.0 * kPi));
    const double c2 = 0.5 * std::sqrt(15.0 / kPi);
    const double c3 = 0.75 * std::sqrt(5.0 / kPi); // times (z^2 - 1/3)
    const double c4 = 0.25 * std::sqrt(15.0 / kPi);
    const BasisPolynomial table[SphericalHarmonicsL2::kCoeffCount] = {
        {{{c0, 0, 0, 0}, {0, 0, 0, 0}}, 1},
        {{{-c1, 0, 1, 0}, {0, 0, 0, 0}}, 1},
        {{{c1, 0, 0, 1}, {0, 0, 0, 0}}, 1},
        {{{-c1, 1, 0, 0}, {0, 0, 0, 0}}, 1},
        {{{c2, 1, 1, 0}, {0, 0, 0, 0}}, 1},
        {{{-c2, 0, 1, 1}, {0, 0, 0, 0}}, 1},
        {{{c3, 0, 0, 2}, {-c3 / 3.0, 0, 0, 0}}, 2},
        {{{-c2, 1, 0, 1}, {0, 0, 0, 0}}, 1},
        {{{c4, 2, 0, 0}, {-c4, 0, 2, 0}}, 2}};
    // Copies all nine polynomials, so the caller's array must hold at least kCoeffCount entries.
    std::memcpy(basis, table, sizeof(table));
}

// The integral of x^a y^b z^c over the unit sphere.
double SphereMonomialIntegral(int a, int b, int c)
{
    // An odd exponent makes the two opposite half-spheres cancel, so the integral is exactly zero
    // without calling tgamma.
    if ((a | b | c) & 1)
        return 0.0;
    // Closed form through the gamma function: exponents 0, 0, 0 give the sphere's area 4 pi, and
    // 0, 0, 2 give 4 pi / 3.
    const double alpha = (a + 1) * 0.5, beta = (b + 1) * 0.5, gamma = (c + 1) * 0.5;
    return 2.0 * std::tgamma(alpha) * std::tgamma(beta) * std::tgamma(gamma) / std::tgamma(alpha + beta + gamma);
}

// Integrals of every ordered triple of basis functions, held as a dense table for lookup and as a
// list of non-zero entries for fast multiplication.
struct TripleProducts
{
    float table[SphericalHarmonicsL2::kCoeffCount * SphericalHarmonicsL2::kCoeffCount *
                SphericalHarmonicsL2::kCoeffCount];

    // The non-zero entries, for the products.
    struct Term
    {
        int i, j, k;
        float factor;
    };
    // Sized for the worst case of 729 entries, so the constructor cannot run past the end whatever
    // number turns out non-zero.
    Term terms[SphericalHarmonicsL2::kCoeffCount * SphericalHarmonicsL2::kCoeffCount *
               SphericalHarmonicsL2::kCoeffCount];
    int termCount;

    TripleProducts() : termCount(0)
    {
        const int n = SphericalHarmonicsL2::kCoeffCount;
        BasisPolynomial basis[SphericalHarmonicsL2::kCoeffCount];
        GetBasisPolynomials(basis);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                {
                    // Multiplying the polynomials out gives at most 2 * 2 * 2 monomials; exponents
                    // add and each monomial is integrated separately. For i = j = k = 0 the sum is
                    // c0^3 * 4 pi, which is c0 again, about 0.2821.
                    double sum = 0.0;
                    for (int p = 0; p < basis[i].count; ++p)
                        for (int q = 0; q < basis[j].count; ++q)
                            for (int r = 0; r < basis[k].count; ++r)
                            {
                                const Monomial& u = basis[i].terms[p];
                                const Monomial& v = basis[j].terms[q];
                                const Monomial& w = basis[k].terms[r];
                                sum += u.factor * v.factor * w.factor *
                                       SphereMonomialIntegral(u.a + v.a + w.a, u.b + v.b + w.b, u.c + v.c + w.c);
                            }
                    // Cancelled terms leave rounding noise only.
                    const float value = std::fabs(sum) < 1e-9 ? 0.0f : (float)sum;
                    table[(i * n + j) * n + k] = value;
                    if (value != 0.0f)
                        terms[termCount++] = Term{i, j, k, value};
                }
    }
};

const TripleProducts& GetTripleProducts()
{
    // The language runs this initialisation once even when several threads arrive together; the
    // later ones wait until the tables are complete.
    static const TripleProducts s_Products;
    return s_Products;
}

// The three colour channels in lanes 0-2; lane 3 carries nothing.
#if defined(__SSE__)
typedef __m128 Lanes;
inline Lanes Splat(float v) { return _mm_set1_ps(v); }
inline Lanes Zero() { return _mm_setzero_ps(); }
inline Lanes Add(Lanes a, Lanes b) { return _mm_add_ps(a, b); }
inline Lanes Sub(Lanes a, Lanes b) { return _mm_sub_ps(a, b); }
inline Lanes Mul(Lanes a, Lanes b) { return _mm_mul_ps(a, b); }
inline Lanes Div(Lanes a, Lanes b) { return _mm_div_ps(a, b); }
// Gathers coefficient i of each channel: i = 2 reads sh[2], sh[11] and sh[20].
inline Lanes LoadChannels(const float* sh, int i)
{
    return _mm_setr_ps(sh[i], sh[SphericalHarmonicsL2::kCoeffCount + i], sh[2 * SphericalHarmonicsL2::kCoeffCount + i],
                       0.0f);
}
inline void StoreChannels(float* sh, int i, Lanes v)
{
    // _mm_store_ps requires a 16-byte aligned address, and the channels lie nine floats apart, so
    // the lanes go through an aligned buffer.
    alignas(16) float out[4];
    _mm_store_ps(out, v);
    sh[i] = out[0];
    sh[SphericalHarmonicsL2::kCoeffCount + i] = out[1];
    sh[2 * SphericalHarmonicsL2::kCoeffCount + i] = out[2];
}
#else
struct Lanes
{
    float v[4];
};
inline Lanes Splat(float v) { return Lanes{{v, v, v, v}}; }
inline Lanes Zero() { return Splat(0.0f); }
#define KORVA_LANE_OP(Name, op)                  \
    inline Lanes Name(Lanes a, Lanes b)          \
    {                                            \
        Lanes r;                                 \
        for (int l = 0; l < 4; ++l)              \
            r.v[l] = a.v[l] op b.v[l];           \
        return r;                                \
    }
KORVA_LANE_OP(Add, +)
KORVA_LANE_OP(Sub, -)
KORVA_LANE_OP(Mul, *)
KORVA_LANE_OP(Div, /)
#undef KORVA_LANE_OP
inline Lanes LoadChannels(const float* sh, int i)
{
    return Lanes{{sh[i], sh[SphericalHarmonicsL2::kCoeffCount + i], sh[2 * SphericalHarmonicsL2::kCoeffCount + i], 0.0f}};
}
inline void StoreChannels(float* sh, int i, Lanes v)
{
    sh[i] = v.v[0];
    sh[SphericalHarmonicsL2::kCoeffCount + i] = v.v[1];
    sh[2 * SphericalHarmonicsL2::kCoeffCount + i] = v.v[2];
}
#endif

// The product of two expansions projected back onto bands 0-2.
void MultiplyExpansions(const Lanes* a, const Lanes* b, Lanes* out)
{
    const TripleProducts& products = GetTripleProducts();
    // The output is cleared before the inputs are read, so out must not be the same array as a or
    // b.
    for (int k = 0; k < SphericalHarmonicsL2::kCoeffCount; ++k)
        out[k] = Zero();
    // Each entry adds a[i] * b[j] * factor to coefficient k. Anything the product holds above band
    // 2 is dropped.
    for (int t = 0; t < products.termCount; ++t)
    {
        const TripleProducts::Term& term = products.terms[t];
        out[term.k] = Add(out[term.k], Mul(Mul(a[term.i], b[term.j]), Splat(term.factor)));
    }
}
}

const float* GetSphericalHarmonicsTripleProducts()
{
    return GetTripleProducts().table;
}

void SphericalHarmonicsL2::LinearToGammaSpace()
{
    // 1/(2 sqrt(pi)) for band 0, 17/(16 pi) above; the way back multiplies by their inverses.
    const float kToPlain0 = 0.282094806f, kToPlain = 0.338204265f;
    const float kFromPlain0 = 3.54490781f, kFromPlain = 2.95679307f;

    Lanes f[kCoeffCount], f2[kCoeffCount], f3[kCoeffCount];
    // Divides out the stored normalisation and rescales by band, because the product formula needs
    // coefficients of the bare basis functions.
    for (int i = 0; i < kCoeffCount; ++i)
        f[i] = Mul(Div(LoadChannels(sh, i), Splat(kNormalizationConstants[i])), Splat(i == 0 ? kToPlain0 : kToPlain));

    // The cube is formed from the already truncated square, which is one reason the result is only
    // an approximation.
    MultiplyExpansions(f, f, f2);
    MultiplyExpansions(f2, f, f3);

    // The cubic a*L - b*L^2 + c*L^3 stands in for the power curve: it is 0 at L = 0, about 0.731
    // at 0.5 (the true value is about 0.730) and almost exactly 1 at 1.
    const Lanes a = Splat(2.3f), b = Splat(2.0545499f), c = Splat(0.75454497f);
    for (int i = 0; i < kCoeffCount; ++i)
    {
        const Lanes g = Add(Sub(Mul(a, f[i]), Mul(b, f2[i])), Mul(c, f3[i]));
        // Writing in place is possible because f, f2 and f3 were completed before the first store.
        StoreChannels(sh, i, Mul(Mul(g, Splat(i == 0 ? kFromPlain0 : kFromPlain)), Splat(kNormalizationConstants[i])));
    }
}

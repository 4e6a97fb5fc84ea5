#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// Math records of the animation core: 4-lane vectors, quaternions (x, y, z, w; w the scalar part) and transforms.
// Plain IEEE single arithmetic throughout: the build keeps -ffp-contract=off so results do not depend on the machine.
namespace math
{
struct alignas(16) float4
{
    float x, y, z, w;

    float4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    explicit float4(float v) : x(v), y(v), z(v), w(v) {}

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
};
static_assert(sizeof(float4) == 16, "float4 is four floats");

inline float4 operator+(const float4& a, const float4& b) { return float4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline float4 operator-(const float4& a, const float4& b) { return float4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline float4 operator-(const float4& a) { return float4(-a.x, -a.y, -a.z, -a.w); }
// Lane-wise product and quotient.
inline float4 operator*(const float4& a, const float4& b) { return float4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }
inline float4 operator/(const float4& a, const float4& b) { return float4(a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w); }
inline float4 operator*(const float4& a, float s) { return float4(a.x * s, a.y * s, a.z * s, a.w * s); }
inline float4 operator*(float s, const float4& a) { return float4(s * a.x, s * a.y, s * a.z, s * a.w); }
inline float4& operator+=(float4& a, const float4& b) { return a = a + b; }
inline float4& operator-=(float4& a, const float4& b) { return a = a - b; }

inline float4 position(float x, float y, float z) { return float4(x, y, z, 0.0f); }
inline float4 scale(float x, float y, float z) { return float4(x, y, z, 1.0f); }
inline float4 quatIdentity() { return float4(0.0f, 0.0f, 0.0f, 1.0f); }

// Over all four lanes.
inline float dot(const float4& a, const float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float length(const float4& a) { return std::sqrt(dot(a, a)); }

// Cross product of the first three lanes; the fourth lane is 0.
inline float4 cross(const float4& a, const float4& b)
{
    return float4(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}

// Reciprocal square root refined by two Newton-Raphson steps from a deterministic start, so that results do not
// depend on the processor's estimate instruction.
inline float rsqrt(float d)
{
    float y = 1.0f / std::sqrt(d);
    y = y * (1.5f - 0.5f * d * y * y);
    y = y * (1.5f - 0.5f * d * y * y);
    return y;
}

inline bool signbit(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return (bits & 0x80000000u) != 0;
}

// A zero-length quaternion normalises to the identity: a NaN here would spread through every pose.
inline float4 normalize(const float4& q)
{
    const float d = dot(q, q);
    if (!(d >= FLT_MIN) || !(d <= FLT_MAX))
        return quatIdentity();
    return q * rsqrt(d);
}

// A direction of zero length stays zero.
inline float4 normalizeVector(const float4& v)
{
    const float d = dot(v, v);
    if (!(d >= FLT_MIN) || !(d <= FLT_MAX))
        return float4(0.0f, 0.0f, 0.0f, 0.0f);
    return v * rsqrt(d);
}

// Hamilton product: rotating by qmul(a, b) applies b first, then a.
inline float4 qmul(const float4& a, const float4& b)
{
    return float4(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

inline float4 qconj(const float4& q) { return q * float4(-1.0f, -1.0f, -1.0f, 1.0f); }

// v rotated by the unit quaternion q; the fourth lane of v passes through.
inline float4 rotate(const float4& q, const float4& v)
{
    const float4 v2(2.0f * v.x, 2.0f * v.y, 2.0f * v.z, 0.0f);
    const float4 c = cross(q, v2);
    const float4 r = v + float4(q.w) * c + cross(q, c);
    return float4(r.x, r.y, r.z, v.w);
}

// q, negated when dot(r, q) has its sign bit set (-0 included).
inline float4 align(const float4& q, const float4& r)
{
    return signbit(dot(r, q)) ? -q : q;
}

// The rotation q scaled towards the identity: w = 0 gives the identity, w = 1 gives q.
inline float4 qweight(const float4& q, float w)
{
    return normalize(float4(w * q.x, w * q.y, w * q.z, q.w));
}

inline float4 nlerp(const float4& a, const float4& b, float w)
{
    return normalize(a + w * (align(b, a) - a));
}

// One value in all four lanes.
struct float1 : float4
{
    explicit float1(float v) : float4(v) {}
};

struct xform
{
    float4 t;
    float4 q;
    float4 s;

    xform() : t(0.0f, 0.0f, 0.0f, 0.0f), q(0.0f, 0.0f, 0.0f, 1.0f), s(1.0f, 1.0f, 1.0f, 1.0f) {}
    xform(const float4& t_, const float4& q_, const float4& s_) : t(t_), q(q_), s(s_) {}
};

// a o b: b expressed in a's frame (global from local).
inline xform xformMul(const xform& a, const xform& b)
{
    return xform(a.t + rotate(a.q, a.s * b.t), normalize(qmul(a.q, b.q)), a.s * b.s);
}

// The local transform of b (global) under the parent a (global): rotation first, then the division by a's scale.
inline xform xformInvMul(const xform& a, const xform& b)
{
    return xform(rotate(qconj(a.q), b.t - a.t) / a.s, normalize(qmul(qconj(a.q), b.q)), b.s / a.s);
}

// a relative to b without scale; the scale is left as a's, for the caller to set.
inline xform xformInvMulNS(const xform& a, const xform& b)
{
    return xform(rotate(qconj(b.q), a.t - b.t), normalize(qmul(qconj(b.q), a.q)), a.s);
}
// Fixed polynomial approximations of the core's hot paths. Their exact floats matter: stored results and the
// documented values (a 0.3 rad rotation reads 0.2946 through the fast atan2) depend on them.
const float kPi = 3.14159265f;
const float kHalfPi = 1.57079633f;
const float kTwoPi = 6.28318531f;

// The integer nearest to x, by adding and subtracting 2^23 with the sign of x (plain IEEE single arithmetic).
inline float nearestInteger(float x)
{
    const float big = std::copysign(8388608.0f, x);
    return (x + big) - big;
}

// u (6.28318548 - 41.2831841 u^2 + 76.0354614 u^4): a quarter-turn sine in turns.
inline float sinPolynomial(float u)
{
    const float u2 = u * u;
    return u * (6.28318548f - 41.2831841f * u2 + 76.0354614f * u2 * u2);
}

// Cosine and sine of h radians through the turn polynomial.
inline float cosFast(float h)
{
    const float t = h * 0.159154937f;
    return sinPolynomial(0.25f - std::fabs(t - nearestInteger(t)));
}
inline float sinFast(float h)
{
    const float t = h * 0.159154937f - 0.25f;
    return sinPolynomial(0.25f - std::fabs(t - nearestInteger(t)));
}

inline float atan2Fast(float y, float x)
{
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    float hi = ax > ay ? ax : ay;
    if (hi < FLT_MIN)
        hi = FLT_MIN;
    const float t = (ax < ay ? ax : ay) / hi;
    const float p = t * (0.970562756f - 0.18951416f * t * t);
    float r = ay > ax ? kHalfPi - p : p;
    if (x < 0.0f)
        r = kPi - r;
    return std::copysign(r, y);
}

inline float asinFast(float s)
{
    const float a = std::fabs(s) < 1.0f ? std::fabs(s) : 1.0f;
    const float r = 1.57045996f - std::sqrt(1.0f - a) * (1.57045996f - 0.202755004f * a + 0.047259599f * a * a);
    return std::copysign(r, s);
}
} // namespace math

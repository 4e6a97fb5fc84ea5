#include "Platform/RigidBodyKit/KitVehicle.h"

#include <cmath>
#include <new>
#include <utility>

#include "Platform/RigidBodyKit/KitFoundation.h"
#include "Platform/RigidBodyKit/KitInternal.h"

namespace rbk
{
namespace vehiclesolve
{
// Solves the rows x rows system m * x = b in place by Gaussian elimination with partial pivoting. False when it is
// singular relative to its own scale.
static bool SolveSmallSystem(int rows, double m[3][3], double b[3], double x[3])
{
    double scale = 0.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < rows; ++c)
            scale = std::fmax(scale, std::fabs(m[r][c]));
    if (scale <= 0.0)
        return false;
    for (int col = 0; col < rows; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < rows; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (std::fabs(m[pivot][col]) <= scale * 1e-9)
            return false;
        if (pivot != col)
        {
            for (int c = 0; c < rows; ++c)
                std::swap(m[pivot][c], m[col][c]);
            std::swap(b[pivot], b[col]);
        }
        for (int r = col + 1; r < rows; ++r)
        {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < rows; ++c)
                m[r][c] -= f * m[col][c];
            b[r] -= f * b[col];
        }
    }
    for (int r = rows - 1; r >= 0; --r)
    {
        double v = b[r];
        for (int c = r + 1; c < rows; ++c)
            v -= m[r][c] * x[c];
        x[r] = v / m[r][r];
    }
    return true;
}

// Least-norm shares for the constraint rows a (rows x count): out = a^T (a a^T)^-1 b.
static bool LeastNormShares(int rows, uint32_t count, const double* const* a, const double* b, float* out)
{
    double m[3][3] = {};
    double rhs[3] = {};
    for (int r = 0; r < rows; ++r)
    {
        rhs[r] = b[r];
        for (int c = 0; c < rows; ++c)
            for (uint32_t i = 0; i < count; ++i)
                m[r][c] += a[r][i] * a[c][i];
    }
    double lambda[3] = {};
    if (!SolveSmallSystem(rows, m, rhs, lambda))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        double v = 0.0;
        for (int r = 0; r < rows; ++r)
            v += a[r][i] * lambda[r];
        out[i] = static_cast<float>(v);
    }
    return true;
}
} // namespace vehiclesolve

bool VehicleComputeSprungMasses(uint32_t count, const Vector3f* offsets, const Vector3f& centreOfMass, float mass,
                                uint32_t gravityAxis, float* out)
{
    if (count == 0 || count > 64 || offsets == nullptr || out == nullptr || gravityAxis > 2 || !std::isfinite(mass))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "VehicleComputeSprungMasses: bad argument");
        return false;
    }
    const int axisU = gravityAxis == 0 ? 1 : 0;
    const int axisV = gravityAxis == 2 ? 1 : 2;
    double ones[64], us[64], vs[64], line[64];
    double meanU = 0.0, meanV = 0.0;
    for (uint32_t i = 0; i < count; ++i)
    {
        ones[i] = 1.0;
        us[i] = static_cast<double>(offsets[i][axisU]) - centreOfMass[axisU];
        vs[i] = static_cast<double>(offsets[i][axisV]) - centreOfMass[axisV];
        meanU += us[i];
        meanV += vs[i];
    }
    meanU /= count;
    meanV /= count;

    // Full balance across both horizontal axes.
    const double* full[3] = {ones, us, vs};
    const double bFull[3] = {mass, 0.0, 0.0};
    if (count >= 3 && vehiclesolve::LeastNormShares(3, count, full, bFull, out))
        return true;

    // The wheels lie on a line: balance along its main direction (the centre of mass projected onto it).
    double suu = 0.0, svv = 0.0, suv = 0.0;
    for (uint32_t i = 0; i < count; ++i)
    {
        suu += (us[i] - meanU) * (us[i] - meanU);
        svv += (vs[i] - meanV) * (vs[i] - meanV);
        suv += (us[i] - meanU) * (vs[i] - meanV);
    }
    const double angle = 0.5 * std::atan2(2.0 * suv, suu - svv);
    const double du = std::cos(angle), dv = std::sin(angle);
    for (uint32_t i = 0; i < count; ++i)
        line[i] = us[i] * du + vs[i] * dv;
    const double* onLine[2] = {ones, line};
    const double bLine[2] = {mass, 0.0};
    if (count >= 2 && vehiclesolve::LeastNormShares(2, count, onLine, bLine, out))
        return true;

    // One wheel, or all at one point: equal shares.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = mass / static_cast<float>(count);
    return true;
}

VehicleNoDrive* VehicleNoDrive::allocate(uint32_t nbWheels)
{
    if (nbWheels == 0 || nbWheels > kMaxWheels)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "VehicleNoDrive::allocate: %u wheels (1..%u)", nbWheels,
                    kMaxWheels);
        return nullptr;
    }
    void* memory = detail::KitAlloc(sizeof(VehicleNoDrive));
    if (memory == nullptr)
        return nullptr;
    VehicleNoDrive* vehicle = new (memory) VehicleNoDrive();
    vehicle->m_NbWheels = nbWheels;
    return vehicle;
}

void VehicleNoDrive::free()
{
    this->~VehicleNoDrive();
    detail::KitFree(this);
}

bool VehicleNoDrive::checkWheel(uint32_t wheel, const char* operation) const
{
    if (wheel < m_NbWheels)
        return true;
    ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "VehicleNoDrive::%s: wheel %u of %u", operation, wheel,
                m_NbWheels);
    return false;
}

void VehicleNoDrive::enableWheel(uint32_t wheel)
{
    if (checkWheel(wheel, "enableWheel"))
        m_Disabled[wheel] = false;
}

void VehicleNoDrive::disableWheel(uint32_t wheel)
{
    if (checkWheel(wheel, "disableWheel"))
        m_Disabled[wheel] = true;
}

bool VehicleNoDrive::getIsWheelDisabled(uint32_t wheel) const
{
    return checkWheel(wheel, "getIsWheelDisabled") ? m_Disabled[wheel] : true;
}

void VehicleNoDrive::setSceneQueryFilterData(uint32_t wheel, const FilterData& data)
{
    if (checkWheel(wheel, "setSceneQueryFilterData"))
        m_QueryFilter[wheel] = data;
}

FilterData VehicleNoDrive::getSceneQueryFilterData(uint32_t wheel) const
{
    return checkWheel(wheel, "getSceneQueryFilterData") ? m_QueryFilter[wheel] : FilterData();
}

void VehicleNoDrive::setWheelUserData(uint32_t wheel, void* data)
{
    if (checkWheel(wheel, "setWheelUserData"))
        m_UserData[wheel] = data;
}

void* VehicleNoDrive::getWheelUserData(uint32_t wheel) const
{
    return checkWheel(wheel, "getWheelUserData") ? m_UserData[wheel] : nullptr;
}
} // namespace rbk

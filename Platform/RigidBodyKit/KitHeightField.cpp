// Height fields: the heights of a description copied into the kit, under a Bullet height-field shape that reads
// them in place.

#include <atomic>
#include <cstring>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include "Platform/RigidBodyKit/KitInternal.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"

namespace rbk
{
namespace detail
{
namespace
{
    // Turns a height-field description into an object that owns its heights and a Bullet shape
    // over them. Creation checks the description, the constructor unpacks each sample word and
    // builds the shape, and release() undoes both. An atomic counter of live objects links the
    // constructor and destructor to the test hooks.
    std::atomic<int> s_LiveHeightFields{ 0 };

    class HeightFieldImpl : public HeightField
    {
    public:
        HeightFieldImpl(const HeightFieldDesc& desc)
            : m_Rows(desc.nbRows), m_Columns(desc.nbColumns), m_Thickness(desc.thickness),
              m_ConvexEdgeThreshold(desc.convexEdgeThreshold), m_Flags(desc.flags)
        {
            // The cast widens the product to size_t before multiplying. Once the shape exists this
            // vector must not be resized, since the shape keeps the raw pointer.
            m_Heights.resize((size_t)m_Rows * m_Columns);
            const uint8_t* sample = static_cast<const uint8_t*>(desc.samples.data);
            int16_t low = 0, high = 0;
            for (size_t i = 0; i < m_Heights.size(); ++i, sample += desc.samples.stride)
            {
                uint32_t word;
                // The stride need only be 4 or more, so a word may be unaligned; memcpy reads it
                // regardless.
                std::memcpy(&word, sample, sizeof(word));
                // Keeps the signed height and drops the material and tessellation bits: a low half
                // of 0xFFFE becomes -2.
                const int16_t height = (int16_t)(uint16_t)(word & 0xFFFFu);
                m_Heights[i] = height;
                // The first sample seeds both limits, so heights 5, 9, 7 give 5 to 9, not 0 to 9.
                low = i == 0 || height < low ? height : low;
                high = i == 0 || height > high ? height : high;
            }
            // Rows run along the shape's x, columns along its z; heights in sample units.
            m_Shape = KitNew<btHeightfieldTerrainShape>((int)m_Columns, (int)m_Rows, m_Heights.data(), btScalar(1),
                                                       btScalar(low), btScalar(high), 1, PHY_SHORT, false);
            ++s_LiveHeightFields;
        }
        ~HeightFieldImpl() override
        {
            // Runs before the members are destroyed, so the heights outlive the shape that points
            // at them.
            KitDelete(m_Shape);
            --s_LiveHeightFields;
        }

        void release() override { KitDelete(this); }
        uint32_t getNbRows() const override { return m_Rows; }
        uint32_t getNbColumns() const override { return m_Columns; }
        float getThickness() const override { return m_Thickness; }
        float getConvexEdgeThreshold() const override { return m_ConvexEdgeThreshold; }
        uint32_t getFlags() const override { return m_Flags; }

        uint32_t m_Rows;
        uint32_t m_Columns;
        float m_Thickness;
        float m_ConvexEdgeThreshold;
        uint32_t m_Flags;
        KitVector<int16_t> m_Heights;
        btHeightfieldTerrainShape* m_Shape = nullptr;
    };
}

HeightField* CreateKitHeightField(const HeightFieldDesc& desc)
{
    if (!desc.isValid() || desc.format != HeightFieldFormat::eS16_TM)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Physics::createHeightField: invalid description");
        return nullptr;
    }
    return KitNew<HeightFieldImpl>(desc);
}
} // namespace detail

namespace testing
{
    const int16_t* GetHeightFieldHeights(const HeightField& heightField)
    {
        // The cast holds only for objects made by CreateKitHeightField; the pointer dies with
        // release().
        return static_cast<const detail::HeightFieldImpl&>(heightField).m_Heights.data();
    }
    int GetLiveHeightFieldCount() { return detail::s_LiveHeightFields.load(); }
} // namespace testing
} // namespace rbk

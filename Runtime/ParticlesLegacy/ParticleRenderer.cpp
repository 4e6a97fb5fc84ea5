/*
 * Turns an emitter's particle array into quads on the CPU. After loading, the sheet settings
 * become a table of UV rectangles; at each renderer update the emitter decides visibility and
 * marks the bounds as changed, and the bounds are later rebuilt from the emitter's box. Render
 * then takes the current camera, works out four view-space corners per particle for the chosen
 * mode, picks a rectangle from the table by the particle's age and draws with an identity view
 * matrix. The emitter is looked up again in each step and may be missing. The sorted mode reorders
 * the emitter's own array, and its depth buffer is shared by all renderers.
 */
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace legacyrenderer
{
// Half of the square root of 2: the distance from a unit square's centre to its corner. A quad of
// size 2 therefore reaches 1.414 from its centre, however it is rotated.
const float kHalfDiagonal = 0.70710677f;
// Texels of the largest texture (4096 x 4096).
const int64_t kMaxSheetTiles = 4096ll * 4096ll;

// The persistent depths of the sorted mode: grows to the particle count, never shrinks.
std::vector<float>& SortDepths()
{
    // Allocated once and never deleted, so no destructor runs at exit. The contents belong to the
    // sorted draw in progress; the next one overwrites them.
    static std::vector<float>* depths = new std::vector<float>();
    return *depths;
}

// Truncation of a non-negative value that saturates; NaN and negatives give 0.
int64_t SaturatingFrame(double value)
{
    // Written as a negation because comparisons with NaN are false, which sends NaN down this path
    // too.
    if (!(value > 0.0))
        return 0;
    // The bound lies just under 2^63 (about 9.22e18). Converting a double beyond the range of
    // int64_t is undefined, so the cast below must not see one.
    if (value >= 9.0e18)
        return INT64_MAX;
    return (int64_t)value;
}

// Exchange sort ascending by depth, stepping back after each swap; the particles follow their depths.
void SortByDepth(ParticleArray& particles, float* depths, size_t count)
{
    // Depths 3, 1, 2 become 1, 3, 2, then 1, 2, 3. Equal depths are not swapped, so ties keep
    // their order and the loop ends. An almost sorted array takes close to one pass, a reversed
    // one quadratic time; since the particles stay sorted in the emitter, the next draw often
    // starts nearly in order.
    size_t i = 0;
    while (i + 1 < count)
    {
        if (depths[i] > depths[i + 1])
        {
            std::swap(depths[i], depths[i + 1]);
            std::swap(particles[i], particles[i + 1]);
            if (i > 0)
                --i;
        }
        else
            ++i;
    }
}
}

IMPLEMENT_CLASS(ParticleRenderer)
IMPLEMENT_OBJECT_SERIALIZE(ParticleRenderer)

ParticleRenderer::ParticleRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode, kRendererParticle)
{
    // Stays hidden until UpdateRenderer finds an emitter that has particles.
    SetVisible(false);
}

ParticleRenderer::~ParticleRenderer()
{
    // A count of 0 only frees the table.
    AllocateUVFrames(0);
}

// Restores the same defaults as the member initialisers. The UV table is not touched here; it
// follows the settings only when GenerateUVFrames runs.
void ParticleRenderer::Reset()
{
    Super::Reset();
    m_CameraVelocityScale = 0.0f;
    m_StretchParticles = kBillboard;
    m_LengthScale = 2.0f;
    m_VelocityScale = 0.0f;
    m_MaxParticleSize = 0.25f;
    m_UVAnimation = UVAnimation();
}

void ParticleRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The table is not serialized, only the tile counts are, so it has to be rebuilt once they
    // have been read.
    GenerateUVFrames();
}

void ParticleRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // The negated test also turns NaN into 0.
    if (!(m_MaxParticleSize > 0.0f))
        m_MaxParticleSize = 0.0f;
    if (m_UVAnimation.xTile < 2)
        m_UVAnimation.xTile = 1;
    if (m_UVAnimation.yTile < 2)
        m_UVAnimation.yTile = 1;
    // With 0 cycles the frame computed in Render is 0 throughout a particle's life.
    if (m_UVAnimation.cycles <= 0.0f)
        m_UVAnimation.cycles = 0.0f;
}

// Replaces the table with an uninitialised one of count entries. The old table is released first,
// whatever the outcome. On false the pointer is null and the count 0, so a count of at least 1
// guarantees a table, which Render relies on.
bool ParticleRenderer::AllocateUVFrames(int count)
{
    if (m_UVFrames != nullptr)
        KORVA_FREE(kMemParticles, m_UVFrames);
    m_UVFrames = nullptr;
    m_UVFrameCount = 0;
    // Widened to 64 bits before multiplying, so the size check itself cannot wrap.
    if (count <= 0 || (uint64_t)count * sizeof(RectT<float>) > 0xFFFFFFFFull)
        return false;
    m_UVFrames = static_cast<RectT<float>*>(malloc_internal((size_t)count * sizeof(RectT<float>), 16, kMemParticles,
                                                            kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
    if (m_UVFrames == nullptr)
        return false;
    // Set only after the allocation has succeeded, to keep count and pointer in agreement.
    m_UVFrameCount = count;
    return true;
}

void ParticleRenderer::GenerateUVFrames()
{
    // Both divisions below need at least one tile, and this method does not depend on
    // CheckConsistency having run.
    if (m_UVAnimation.xTile <= 0)
        m_UVAnimation.xTile = 1;
    if (m_UVAnimation.yTile <= 0)
        m_UVAnimation.yTile = 1;
    // Formed in 64 bits. A sheet of more tiles than the largest texture has texels cannot be drawn: stored data
    // asking for one would take gigabytes of frames, so it gets none.
    const int64_t n = (int64_t)m_UVAnimation.xTile * (int64_t)m_UVAnimation.yTile;
    if (n > legacyrenderer::kMaxSheetTiles)
    {
        char message[160];
        std::snprintf(message, sizeof(message),
                      "The particle sheet of %lld tiles is more than a texture can hold; it is drawn without UV "
                      "animation.",
                      (long long)n);
        DebugStringToFile(message, 0, __FILE__, __LINE__, kError, GetInstanceID());
    }
    // A single tile needs no table, because Render uses the whole texture when the count is 0. The
    // call below is still needed then: it drops a table left from earlier settings.
    const int count = n == 1 || n > legacyrenderer::kMaxSheetTiles ? 0 : (int)n;
    if (!AllocateUVFrames(count))
        return;
    const float width = 1.0f / (float)m_UVAnimation.xTile;
    const float height = 1.0f / (float)m_UVAnimation.yTile;
    for (int i = 0; i < count; ++i)
    {
        // Frames run left to right, then down from the top row, while v grows upwards. On a sheet
        // of 4 by 2 tiles frame 0 starts at (0, 0.5); frame 5 is column 1, row 1 and starts at
        // (0.25, 0).
        const int column = i % m_UVAnimation.xTile;
        const int row = i / m_UVAnimation.xTile;
        m_UVFrames[i] = RectT<float>((float)column * width, 1.0f - height - (float)row * height, width, height);
    }
}

// Returns null without a game object or an emitter on it; callers have to check. Nothing is
// cached, so an emitter added or removed later is noticed at the next call.
ParticleEmitter* ParticleRenderer::FindEmitter() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    return static_cast<ParticleEmitter*>(gameObject->QueryComponentImplementation(ClassID(ParticleEmitter)));
}

void ParticleRenderer::UpdateParticleRenderer()
{
    UpdateManagerState(true);
}

void ParticleRenderer::UpdateRenderer()
{
    if (ParticleEmitter* emitter = FindEmitter())
    {
        // Particles move between updates, so the bounds are marked as changed each time there is
        // something to show.
        const bool visible = !emitter->GetParticles().empty();
        SetVisible(visible);
        if (visible)
            BoundsChanged();
    }
    else
    {
        UpdateManagerState(false);
    }
    Super::UpdateRenderer();
}

// Grows the box by the tail end of each stretched quad; the particle positions are expected to be
// in it already. The tail lies speed * m_VelocityScale + size * m_LengthScale behind the particle.
// With size 0.5, speed 4, length scale 2 and velocity scale 0, k is 0.25 and the tail is 1 unit
// behind.
void ParticleRenderer::AdjustBoundsForStretch(const ParticleEmitter& emitter, MinMaxAABB& box) const
{
    for (const Particle& p : emitter.GetParticles())
    {
        const float speedSquared = SqrMagnitude(p.velocity);
        // Keeps the division below away from a speed of zero; such a particle has no tail to add.
        if (speedSquared > Vector3f::epsilon)
        {
            const float k = m_VelocityScale + m_LengthScale * p.size / std::sqrt(speedSquared);
            box.Encapsulate(p.position - p.velocity * k);
        }
    }
}

void ParticleRenderer::UpdateTransformInfo()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (m_TransformDirty)
    {
        if (transform != nullptr)
            m_TransformInfo.transformType = transform->CalculateTransformMatrix(m_TransformInfo.worldMatrix);
        else
        {
            m_TransformInfo.worldMatrix.SetIdentity();
            m_TransformInfo.transformType = kNoScaleTransform;
        }
    }
    if (!m_BoundsDirty)
        return;
    ParticleEmitter* emitter = FindEmitter();
    if (emitter == nullptr)
    {
        m_TransformInfo.worldAABB = AABB(Vector3f::zero, Vector3f::zero);
        m_TransformInfo.localAABB = AABB(Vector3f::zero, Vector3f::zero);
        return;
    }
    // An empty array leaves the empty box: the renderer is invisible then and its bounds are not used.
    if (emitter->GetParticles().empty())
        return;
    const PrivateParticleInfo& info = emitter->GetPrivateInfo();
    MinMaxAABB box = info.aabb;
    if (m_StretchParticles == kStretched)
        AdjustBoundsForStretch(*emitter, box);
    // The emitter's box covers particle centres, so it is widened by the reach of the largest quad
    // at any rotation.
    const float margin = info.maxParticleSize * legacyrenderer::kHalfDiagonal;
    box.m_Min -= Vector3f(margin, margin, margin);
    box.m_Max += Vector3f(margin, margin, margin);
    const AABB bounds((box.m_Min + box.m_Max) * 0.5f, (box.m_Max - box.m_Min) * 0.5f);
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    const Quaternionf rotation = transform != nullptr ? transform->GetRotation() : Quaternionf();
    // The particles live either in world space or in the emitter's space, and the box is in that
    // same space; the other box is derived from it. Only position and rotation are used, to match
    // the matrix without scale in Render.
    if (info.useWorldSpace)
    {
        m_TransformInfo.worldAABB = bounds;
        InverseTransformAABB(bounds, position, rotation, m_TransformInfo.localAABB);
    }
    else
    {
        m_TransformInfo.localAABB = bounds;
        TransformAABB(bounds, position, rotation, m_TransformInfo.worldAABB);
    }
}

// Does nothing without particles or a current camera. The view matrix is changed only after the
// vertices are written, so the early returns leave the device's matrix as it was.
void ParticleRenderer::Render(int, const ChannelAssigns& channels)
{
    ParticleEmitter* emitter = FindEmitter();
    if (emitter == nullptr || emitter->GetParticles().empty())
        return;
    Camera* camera = GetRenderManager().GetCurrentCameraPtr();
    if (camera == nullptr)
        return;
    ParticleArray& particles = emitter->GetParticles();
    const size_t count = particles.size();
    const PrivateParticleInfo& info = emitter->GetPrivateInfo();
    Transform* transform = GetGameObject().QueryComponentTransform();

    // The size limit: a share of the view width at the particle's depth.
    const float farWidth = camera->CalculateFarPlaneWorldSpaceLength() * m_MaxParticleSize;
    const bool orthographic = camera->GetOrthographic();
    // In perspective the visible width grows linearly with depth. With a far plane at 1000 and
    // farWidth 500, perDepth is 0.5, so at z = -10 a particle of size 8 is cut to 5. An
    // orthographic view has the same limit at every depth.
    const float perDepth = farWidth / camera->GetFar();
    auto limited = [&](float size, float z) {
        const float limit = orthographic ? farWidth : -z * perDepth;
        return limit < size ? limit : size;
    };

    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedView = device.GetViewMatrix();
    Matrix4x4f m = savedView;
    Vector3f cameraVelocity = camera->GetVelocity();
    if (!info.useWorldSpace && transform != nullptr)
    {
        // From here m takes particle positions straight to view space. The camera velocity must
        // move to the particles' space as well, since it is subtracted from their velocities
        // below.
        m *= transform->GetLocalToWorldMatrixNoScale();
        cameraVelocity = transform->InverseTransformDirection(cameraVelocity);
    }

    Vector3f right(0.0f, 0.0f, 0.0f), up(0.0f, 0.0f, 0.0f);
    if (m_StretchParticles == kHorizontalBillboard)
    {
        right = Vector3f(1.0f, 0.0f, 0.0f);
        up = Vector3f(0.0f, 0.0f, 1.0f);
    }
    else if (m_StretchParticles == kVerticalBillboard)
    {
        up = Vector3f(0.0f, 1.0f, 0.0f);
        const Transform* cameraTransform = camera->GetGameObject().QueryComponentTransform();
        const Quaternionf q = cameraTransform != nullptr ? cameraTransform->GetRotation() : Quaternionf();
        // The x and z parts of the camera's forward axis, that is (0, 0, 1) rotated by q. Turning
        // them a quarter in the horizontal plane gives right: an unrotated camera has fx = 0, fz =
        // 1 and right = (1, 0, 0).
        const float fx = 2.0f * (q.x * q.z + q.w * q.y);
        const float fz = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
        const float length = std::sqrt(fx * fx + fz * fz);
        // A camera looking straight up or down has no horizontal direction. Then right stays zero
        // and the quads have no width.
        if (length > Vector3f::epsilon)
            right = Vector3f(fz, 0.0f, -fx) / length;
    }

    if (m_StretchParticles == kSortedBillboard && count >= 2)
    {
        std::vector<float>& depths = legacyrenderer::SortDepths();
        if (depths.size() < count)
            depths.resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            const Vector3f& p = particles[i].position;
            // View-space z without the matrix translation, which is the same for all particles and
            // cannot change their order. The view looks along negative z, so ascending order draws
            // the farthest particles first.
            depths[i] = m.Get(2, 0) * p.x + m.Get(2, 1) * p.y + m.Get(2, 2) * p.z;
        }
        legacyrenderer::SortByDepth(particles, depths.data(), count);
    }

    // Texture frames over a particle's life, saturated so that any "cycles" picks a frame of the sheet.
    const double frames = std::trunc((double)m_UVAnimation.cycles * (double)m_UVFrameCount);

    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertexMemory = nullptr;
    void* indexMemory = nullptr;
    if (!vbo.GetChunk(sizeof(LegacyParticleVertex), (uint32_t)(4 * count), 0, kPrimitiveQuads, &vertexMemory,
                      &indexMemory))
        return;
    LegacyParticleVertex* out = static_cast<LegacyParticleVertex*>(vertexMemory);
    // Sorting is done by now, and the vertical mode differs from the horizontal one only in right
    // and up, so each pair shares one case.
    const int mode = m_StretchParticles == kSortedBillboard    ? kBillboard
                     : m_StretchParticles == kVerticalBillboard ? kHorizontalBillboard
                                                                : m_StretchParticles;
    const float eps = Vector3f::epsilon;
    for (size_t i = 0; i < count; ++i)
    {
        const Particle& p = particles[i];
        Vector3f corner[4] = {Vector3f::zero, Vector3f::zero, Vector3f::zero, Vector3f::zero};
        const bool rotated = p.rotation != 0.0f;
        switch (mode)
        {
            case kBillboard:
            {
                // Only the centre is transformed. The corners are offset in view-space x and y,
                // which keeps the quad facing the camera.
                const Vector3f c = m.MultiplyPoint3(p.position);
                const float h = limited(p.size, c.z) * 0.5f;
                if (!rotated)
                {
                    corner[0] = Vector3f(c.x - h, c.y + h, c.z);
                    corner[1] = Vector3f(c.x + h, c.y + h, c.z);
                    corner[2] = Vector3f(c.x + h, c.y - h, c.z);
                    corner[3] = Vector3f(c.x - h, c.y - h, c.z);
                }
                else
                {
                    const float cs = std::cos(p.rotation), sn = std::sin(p.rotation);
                    // Positive angles turn clockwise on screen: at a quarter turn r is (0, -h) and
                    // u is (h, 0), which moves the top left corner to the top right.
                    const Vector3f r(cs * h, -sn * h, 0.0f), u(sn * h, cs * h, 0.0f);
                    corner[0] = c - r + u;
                    corner[1] = c + r + u;
                    corner[2] = c + r - u;
                    corner[3] = c - r - u;
                }
                break;
            }
            case kScreenStretch:
            case kStretched:
            {
                const Vector3f q = p.velocity - cameraVelocity * m_CameraVelocityScale;
                const float speedSquared = SqrMagnitude(q);
                // A particle almost at rest relative to the scaled camera velocity gets k = 0, so
                // head and tail coincide and no division by zero occurs.
                const float k = speedSquared > eps ? m_VelocityScale + m_LengthScale * p.size / std::sqrt(speedSquared) : 0.0f;
                const Vector3f tail = mode == kScreenStretch ? p.position + q * k : p.position - q * k;
                const Vector3f a = m.MultiplyPoint3(p.position);
                const Vector3f b = m.MultiplyPoint3(tail);
                float ex = 0.0f, ey = 0.0f;
                if (mode == kScreenStretch)
                {
                    float dx = b.x - a.x, dy = b.y - a.y;
                    // Head and tail fall on one screen point, so there is no direction to
                    // normalise; a horizontal one is assumed.
                    if (dx * dx + dy * dy < eps)
                    {
                        dx = 1.0f;
                        dy = 0.0f;
                    }
                    const float length = std::sqrt(dx * dx + dy * dy);
                    ex = -dy / length;
                    ey = dx / length;
                }
                else
                {
                    // The eye is the origin of view space, so this is the normal of the plane
                    // through the eye, head and tail. Widening along its x and y turns the
                    // ribbon's broad side to the camera. When the motion points straight at the
                    // eye the length is 0 and the quad gets no width.
                    const Vector3f side = Cross(a, a - b);
                    const float length = std::sqrt(side.x * side.x + side.y * side.y);
                    if (length != 0.0f)
                    {
                        ex = side.x / length;
                        ey = side.y / length;
                    }
                }
                const float h = limited(p.size, b.z) * 0.5f;
                // Corners 0 and 3 sit at the particle, 1 and 2 at the tail, so the texture's u
                // runs from head to tail.
                corner[0] = Vector3f(a.x + ex * h, a.y + ey * h, a.z);
                corner[1] = Vector3f(b.x + ex * h, b.y + ey * h, b.z);
                corner[2] = Vector3f(b.x - ex * h, b.y - ey * h, b.z);
                corner[3] = Vector3f(a.x - ex * h, a.y - ey * h, a.z);
                break;
            }
            case kHorizontalBillboard:
            {
                // These quads keep a fixed orientation instead of facing the camera, so the
                // corners are built in the particles' space and each is transformed.
                const Vector3f c = m.MultiplyPoint3(p.position);
                if (!rotated)
                {
                    const float h = limited(p.size, c.z - legacyrenderer::kHalfDiagonal * p.size) * 0.5f;
                    corner[0] = m.MultiplyPoint3(p.position - right * h + up * h);
                    corner[1] = m.MultiplyPoint3(p.position + right * h + up * h);
                    corner[2] = m.MultiplyPoint3(p.position + right * h - up * h);
                    corner[3] = m.MultiplyPoint3(p.position - right * h - up * h);
                }
                else
                {
                    const float h = limited(p.size, c.z) * 0.5f;
                    const float cs = std::cos(p.rotation), sn = std::sin(p.rotation);
                    corner[0] = m.MultiplyPoint3(p.position + (right * cs + up * sn) * h);
                    corner[1] = m.MultiplyPoint3(p.position + (right * -sn + up * cs) * h);
                    corner[2] = m.MultiplyPoint3(p.position - (right * cs + up * sn) * h);
                    corner[3] = m.MultiplyPoint3(p.position + (right * sn - up * cs) * h);
                }
                break;
            }
            // An unknown stored mode leaves all four corners at zero. The vertices are still
            // written, because the chunk is drawn with four per particle.
            default: break;
        }

        float x = 0.0f, y = 0.0f, w = 1.0f, hgt = 1.0f;
        if (m_UVFrameCount >= 1)
        {
            // The share of life left, 1 at birth and 0 at the end. A start energy of 0 can give
            // NaN, which counts as 0.
            float t = p.energy / p.startEnergy;
            if (!(t == t) || t < 0.0f)
                t = 0.0f;
            if (t > 1.0f)
                t = 1.0f;
            // With 8 frames and 2 cycles, frames is 16; at a quarter of the energy left, 0.75 * 16
            // = 12 gives frame 4. At the very end 16 wraps to frame 0. The remainder keeps the
            // index inside the table.
            const int64_t frame = legacyrenderer::SaturatingFrame((1.0 - (double)t) * frames) % m_UVFrameCount;
            const RectT<float>& rect = m_UVFrames[frame];
            x = rect.x;
            y = rect.y;
            w = rect.width;
            hgt = rect.height;
        }
        // Same corner order as above: top left, top right, bottom right, bottom left, with the
        // larger v at the top.
        const float uv[4][2] = {{x, y + hgt}, {x + w, y + hgt}, {x + w, y}, {x, y}};
        for (int k = 0; k < 4; ++k)
        {
            LegacyParticleVertex& v = out[i * 4 + (size_t)k];
            v.position = corner[k];
            v.normal = Vector3f(0.0f, 0.0f, 1.0f);
            v.color = p.color;
            v.u = uv[k][0];
            v.v = uv[k][1];
        }
    }

    vbo.ReleaseChunk((uint32_t)(4 * count), 0);
    // The corners are already in view space, so the device must not apply the view again.
    device.SetViewMatrix(Matrix4x4f::identity);
    if (m_CustomProperties != nullptr)
        device.SetMaterialProperties(*m_CustomProperties);
    // The channel mask has to describe the layout of LegacyParticleVertex, whose size was given as
    // the stride to GetChunk.
    DefaultMeshVertexFormat format(LegacyParticles::kParticleVertexChannelMask);
    MeshVertexFormat* vertexFormat = format.GetVertexFormat();
    vbo.DrawChunk(channels, vertexFormat != nullptr ? vertexFormat->GetVertexDeclaration(channels.GetSourceMap(), nullptr)
                                                    : nullptr);
    // Later draws for this camera need the real view matrix back.
    device.SetViewMatrix(savedView);
}

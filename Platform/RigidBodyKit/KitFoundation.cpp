/*
 * Keeps the process-wide foundation and SDK objects, and routes the memory of both the kit and
 * Bullet through the allocator callback given at creation. The foundation has to come first,
 * because KitAlloc, KitFree and ReportError work through it, and it refuses to go while the SDK is
 * alive. The SDK object in turn refuses to go while scenes exist, and on destruction takes
 * leftover joints and the user's material references with it. Materials are reference counted and
 * combined pairwise into one friction and one restitution value. Light tasks count references too,
 * and reach the dispatcher when their count falls to zero.
 */
#include "Platform/RigidBodyKit/KitFoundation.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <LinearMath/btAlignedAllocator.h>

#include "Platform/RigidBodyKit/KitInternal.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace rbk
{
namespace
{
    // Failure switches set through the testing functions. Each stays on until it is set back to
    // false, so one switch can fail many calls in a row.
    std::atomic<bool> s_FailFoundation{ false };
    std::atomic<bool> s_FailExtensions{ false };
    std::atomic<bool> s_FailMaterialCreation{ false };
    std::atomic<bool> s_FailActorCreation{ false };
    // Sum of the sizes asked for through KitAlloc, without the 16 header bytes. The foundation
    // object is not in it, since that block comes straight from the allocator callback.
    std::atomic<long long> s_AllocatedBytes{ 0 };

    // Every block carries its size in front, so the kit can count what it holds.
    const size_t kHeaderSize = 16;

    // Holds both callbacks by reference, so the caller's allocator and error callback must outlive
    // the foundation. The error level is atomic, so it can change while other threads report.
    class FoundationImpl : public Foundation
    {
    public:
        FoundationImpl(AllocatorCallback& allocator, ErrorCallback& errorCallback)
            : m_Allocator(allocator), m_ErrorCallback(errorCallback) {}
        void release() override;
        ErrorCallback& getErrorCallback() override { return m_ErrorCallback; }
        AllocatorCallback& getAllocatorCallback() override { return m_Allocator; }
        void setErrorLevel(ErrorCode mask) override { m_ErrorLevel.store((int)mask); }
        ErrorCode getErrorLevel() const override { return (ErrorCode)m_ErrorLevel.load(); }

        AllocatorCallback& m_Allocator;
        ErrorCallback& m_ErrorCallback;
        std::atomic<int> m_ErrorLevel{ (int)eMASK_ALL };
    };

    // At most one object of each kind exists. The create functions fill these pointers and the
    // release methods clear them.
    FoundationImpl* s_Foundation = nullptr;
    detail::PhysicsImpl* s_Physics = nullptr;

    void* BulletAlignedAlloc(size_t size, int alignment)
    {
        // The allocator callback's blocks are 16-byte aligned, which is all Bullet asks.
        (void)alignment;
        return detail::KitAlloc(size);
    }
    void BulletAlignedFree(void* ptr) { detail::KitFree(ptr); }
    void* BulletAlloc(size_t size) { return detail::KitAlloc(size); }
    void BulletFree(void* ptr) { detail::KitFree(ptr); }

    // Child shape pairs of two compounds reach the narrow phase only when the scene keeps them as a live pair.
    bool ChildPairFilter(const btCollisionShape* a, const btCollisionShape* b)
    {
        // The user pointer of a child shape is read as its ShapeImpl. A shape without one, or a
        // first shape whose actor is in no scene, gives no contact.
        const detail::ShapeImpl* shapeA = static_cast<const detail::ShapeImpl*>(a->getUserPointer());
        const detail::ShapeImpl* shapeB = static_cast<const detail::ShapeImpl*>(b->getUserPointer());
        if (shapeA == nullptr || shapeB == nullptr || shapeA->m_Actor->m_Scene == nullptr)
            return false;
        const detail::PairEntry* pair = shapeA->m_Actor->m_Scene->FindPair(shapeA, shapeB);
        // A pair the scene does not know is treated like a suppressed one: Bullet skips it.
        return pair != nullptr && !pair->suppressed;
    }
} // namespace

namespace detail
{
    // Returns null without a report when there is no foundation, since there is neither an
    // allocator nor an error callback to use. For 100 bytes it asks the callback for 116, stores
    // 100 at the front, adds 100 to the counter and returns the address 16 bytes in. The header is
    // 16 bytes so that a 16-byte aligned block stays aligned for the caller.
    void* KitAlloc(size_t size)
    {
        if (s_Foundation == nullptr)
            return nullptr;
        char* block = static_cast<char*>(
            s_Foundation->m_Allocator.allocate(size + kHeaderSize, "rbk", __FILE__, __LINE__));
        if (block == nullptr)
        {
            ReportError(eOUT_OF_MEMORY, __FILE__, __LINE__, "Out of memory: %zu bytes", size);
            return nullptr;
        }
        *reinterpret_cast<size_t*>(block) = size;
        s_AllocatedBytes.fetch_add((long long)size);
        return block + kHeaderSize;
    }

    // Takes only pointers that came from KitAlloc, because it steps back 16 bytes to find the size
    // and the real start of the block. Without a foundation it does nothing, so kit and Bullet
    // objects have to be freed before the foundation goes.
    void KitFree(void* ptr)
    {
        if (ptr == nullptr || s_Foundation == nullptr)
            return;
        char* block = static_cast<char*>(ptr) - kHeaderSize;
        s_AllocatedBytes.fetch_sub((long long)*reinterpret_cast<size_t*>(block));
        s_Foundation->m_Allocator.deallocate(block);
    }
} // namespace detail

void* DefaultAllocator::allocate(size_t size, const char*, const char* filename, int line)
{
    // The alignment of 16 is what the Bullet hooks count on. The option asks for null on
    // exhaustion, which lets KitAlloc report the error and hand the null on.
    return malloc_internal(size, 16, kMemPhysics, kAllocateOptionReturnNullIfOutOfMemory, filename, line);
}

void DefaultAllocator::deallocate(void* ptr)
{
    if (ptr != nullptr)
        free_alloc_internal(ptr, kMemPhysics);
}

// Drops the message when no foundation exists or when the code shares no bit with the error level.
// Text beyond 1023 characters is cut off by vsnprintf.
void ReportError(ErrorCode code, const char* file, int line, const char* format, ...)
{
    if (s_Foundation == nullptr || (s_Foundation->m_ErrorLevel.load() & (int)code) == 0)
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    s_Foundation->m_ErrorCallback.reportError(code, message, file, line);
}

// Undoes CreateFoundation: Bullet gets its default allocators back and loses the pair filter
// before the foundation pointer is cleared.
void FoundationImpl::release()
{
    if (s_Physics != nullptr)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Foundation::release: the SDK is still alive");
        return;
    }
    btAlignedAllocSetCustomAligned(nullptr, nullptr);
    btAlignedAllocSetCustom(nullptr, nullptr);
    gCompoundCompoundChildShapePairCallback = nullptr;
    s_Foundation = nullptr;
    // The reference is copied out first because the member cannot be read once the destructor has
    // run. The block has no size header, so it goes back to the allocator directly and not through
    // KitFree.
    AllocatorCallback& allocator = m_Allocator;
    this->~FoundationImpl();
    allocator.deallocate(this);
}

Foundation* CreateFoundation(uint32_t version, AllocatorCallback& allocator, ErrorCallback& errorCallback)
{
    if (version != kKitVersion)
    {
        // Errors in this function go to the caller's callback directly, since ReportError stays
        // silent without a foundation and would otherwise use the callback of the existing one.
        errorCallback.reportError(eINVALID_PARAMETER, "CreateFoundation: unsupported version", __FILE__, __LINE__);
        return nullptr;
    }
    if (s_Foundation != nullptr)
    {
        errorCallback.reportError(eINVALID_OPERATION, "CreateFoundation: a foundation already exists", __FILE__,
                                  __LINE__);
        return nullptr;
    }
    if (s_FailFoundation.load())
    {
        errorCallback.reportError(eINTERNAL_ERROR, "CreateFoundation: failed", __FILE__, __LINE__);
        return nullptr;
    }
    void* memory = allocator.allocate(sizeof(FoundationImpl), "Foundation", __FILE__, __LINE__);
    if (memory == nullptr)
    {
        errorCallback.reportError(eOUT_OF_MEMORY, "CreateFoundation: out of memory", __FILE__, __LINE__);
        return nullptr;
    }
    // Must be set before the Bullet hooks are installed, because they end in KitAlloc, which
    // returns null while this pointer is null.
    s_Foundation = new (memory) FoundationImpl(allocator, errorCallback);
    // Before the first Bullet object: every Bullet block comes from the engine allocator.
    btAlignedAllocSetCustom(BulletAlloc, BulletFree);
    btAlignedAllocSetCustomAligned(BulletAlignedAlloc, BulletAlignedFree);
    gCompoundCompoundChildShapePairCallback = ChildPairFilter;
    // A process-wide Bullet value; the kit's own sleeping logic does the counting, this only has to be non-zero.
    gDeactivationTime = 0.4f;
    return s_Foundation;
}

Foundation* GetFoundation()
{
    return s_Foundation;
}

Physics* CreateBasePhysics(uint32_t version, Foundation& foundation, const TolerancesScale& scale, bool, void*)
{
    if (version != kKitVersion)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "CreateBasePhysics: unsupported version");
        return nullptr;
    }
    if (&foundation != s_Foundation)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "CreateBasePhysics: not the live foundation");
        return nullptr;
    }
    if (s_Physics != nullptr)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "CreateBasePhysics: the SDK already exists");
        return nullptr;
    }
    if (!scale.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "CreateBasePhysics: invalid tolerance scale");
        return nullptr;
    }
    // A null result leaves the slot empty, so creation can be tried again.
    s_Physics = detail::KitNew<detail::PhysicsImpl>(foundation, scale);
    return s_Physics;
}

Physics* GetPhysics()
{
    return s_Physics;
}

// These four do nothing, so neither calling them nor their order has an effect.
void RegisterArticulations(Physics&) {}
void RegisterHeightFields(Physics&) {}
void RegisterCloth(Physics&) {}
void RegisterParticles(Physics&) {}

// Sets up no state; it only confirms that the argument is the live SDK. A mismatch returns false
// without an error report, unlike the test switch.
bool InitExtensions(Physics& physics)
{
    if (s_FailExtensions.load())
    {
        ReportError(eINTERNAL_ERROR, __FILE__, __LINE__, "InitExtensions: failed");
        return false;
    }
    return &physics == s_Physics;
}

void CloseExtensions() {}

// Needs the live foundation but not the SDK, so cooking can be created before CreateBasePhysics.
Cooking* CreateCooking(uint32_t version, Foundation& foundation, const CookingParams& params)
{
    if (version != kKitVersion || &foundation != s_Foundation)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "CreateCooking: invalid arguments");
        return nullptr;
    }
    return detail::NewCooking(params);
}

bool InitVehicleSDK(Physics& physics)
{
    return &physics == s_Physics;
}

void CloseVehicleSDK() {}

namespace testing
{
    void SetFailFoundation(bool fail) { s_FailFoundation.store(fail); }
    void SetFailExtensions(bool fail) { s_FailExtensions.store(fail); }
    void SetFailMaterialCreation(bool fail) { s_FailMaterialCreation.store(fail); }
    void SetFailActorCreation(bool fail) { s_FailActorCreation.store(fail); }
    bool ShouldFailActorCreation() { return s_FailActorCreation.load(); }
    long long GetKitAllocatedBytes() { return s_AllocatedBytes.load(); }
} // namespace testing

// SDK and materials.
namespace detail
{
    PhysicsImpl::PhysicsImpl(Foundation& foundation, const TolerancesScale& scale)
        : m_Foundation(foundation), m_Scale(scale)
    {
    }

    PhysicsImpl::~PhysicsImpl()
    {
        // Joints the user did not release go with the SDK.
        while (!m_Joints.empty())
        {
            // The loop does not pop the list itself, so it relies on the joint's destructor taking
            // the joint out of m_Joints.
            JointData* joint = m_Joints.back();
            // Gives the start of the complete object, which is the address KitFree needs and may
            // differ from the JointData pointer. It has to be taken before the destructor, while
            // the dynamic type is still known.
            void* memory = dynamic_cast<void*>(joint);
            joint->~JointData();
            KitFree(memory);
        }
        // The user's references go with the SDK; a material a shape still holds lives until the shape goes.
        KitVector<MaterialImpl*> materials;
        // Emptying the member first means that it no longer lists materials that RemoveRef may
        // delete during the loop.
        materials.swap(m_Materials);
        for (MaterialImpl* material : materials)
            material->RemoveRef();
    }

    void PhysicsImpl::release()
    {
        if (m_SceneCount != 0)
        {
            ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Physics::release: scenes are still alive");
            return;
        }
        // Cleared before the deletion, so GetPhysics already returns null during teardown and a
        // later foundation release is accepted.
        s_Physics = nullptr;
        KitDelete(this);
    }

    // Friction has no upper limit, so 1.5 is accepted, while restitution must lie from 0 to 1
    // inclusive. The test switch returns null without a report.
    Material* PhysicsImpl::createMaterial(float staticFriction, float dynamicFriction, float restitution)
    {
        if (s_FailMaterialCreation.load())
            return nullptr;
        if (!IsFinite(staticFriction) || !IsFinite(dynamicFriction) || !IsFinite(restitution) ||
            staticFriction < 0.0f || dynamicFriction < 0.0f || restitution < 0.0f || restitution > 1.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Physics::createMaterial: invalid values");
            return nullptr;
        }
        // Allows 65535 listed materials at once; releasing one makes room again.
        if (m_Materials.size() >= 0xFFFF)
        {
            ReportError(eOUT_OF_MEMORY, __FILE__, __LINE__, "Physics::createMaterial: too many materials");
            return nullptr;
        }
        MaterialImpl* material = KitNew<MaterialImpl>(this, staticFriction, dynamicFriction, restitution);
        if (material != nullptr)
            m_Materials.push_back(material);
        return material;
    }

    // Copies a window of the list. With 10 materials, a start index of 8 and room for 4, it writes
    // two and returns 2; a start past the end returns 0.
    uint32_t PhysicsImpl::getMaterials(Material** buffer, uint32_t bufferSize, uint32_t startIndex) const
    {
        uint32_t written = 0;
        for (uint32_t i = startIndex; i < m_Materials.size() && written < bufferSize; ++i)
            buffer[written++] = m_Materials[i];
        return written;
    }

    // Keeps the order of the rest, so the indices after the removed material move down by one. An
    // unlisted material is ignored.
    void PhysicsImpl::ForgetMaterial(MaterialImpl* material)
    {
        for (size_t i = 0; i < m_Materials.size(); ++i)
        {
            if (m_Materials[i] == material)
            {
                m_Materials.erase(m_Materials.begin() + i);
                return;
            }
        }
    }

    MaterialImpl::MaterialImpl(PhysicsImpl* physics, float staticFriction, float dynamicFriction, float restitution)
        : m_Physics(physics), m_StaticFriction(staticFriction), m_DynamicFriction(dynamicFriction),
          m_Restitution(restitution)
    {
    }

    void MaterialImpl::release()
    {
        // Comes before RemoveRef, which may delete this object. Leaving the list also keeps the
        // SDK destructor from dropping the same reference again.
        m_Physics->ForgetMaterial(this);
        RemoveRef();
    }

    // The object may be gone on return, so callers must not touch it afterwards unless they hold
    // another reference.
    void MaterialImpl::RemoveRef()
    {
        if (--m_RefCount == 0)
            KitDelete(this);
    }

    void MaterialImpl::setDynamicFriction(float coefficient)
    {
        // An invalid value is reported and the old one stays, as in the other value and mode
        // setters.
        if (!IsFinite(coefficient) || coefficient < 0.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Material::setDynamicFriction: invalid value");
            return;
        }
        m_DynamicFriction = coefficient;
    }

    void MaterialImpl::setStaticFriction(float coefficient)
    {
        if (!IsFinite(coefficient) || coefficient < 0.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Material::setStaticFriction: invalid value");
            return;
        }
        m_StaticFriction = coefficient;
    }

    void MaterialImpl::setRestitution(float restitution)
    {
        if (!IsFinite(restitution) || restitution < 0.0f || restitution > 1.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Material::setRestitution: invalid value");
            return;
        }
        m_Restitution = restitution;
    }

    void MaterialImpl::setFlag(MaterialFlag flag, bool value)
    {
        m_Flags = value ? (m_Flags | flag) : (m_Flags & ~(uint32_t)flag);
    }

    void MaterialImpl::setFrictionCombineMode(CombineMode mode)
    {
        // The unsigned cast turns a negative mode into a huge number, so one comparison rejects
        // both ends of the range.
        if ((unsigned)mode > eMAX)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Material::setFrictionCombineMode: invalid mode");
            return;
        }
        m_FrictionCombine = mode;
    }

    void MaterialImpl::setRestitutionCombineMode(CombineMode mode)
    {
        if ((unsigned)mode > eMAX)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Material::setRestitutionCombineMode: invalid mode");
            return;
        }
        m_RestitutionCombine = mode;
    }

    namespace
    {
        // Symmetric in a and b. For 0.2 and 0.8 it gives 0.2 for minimum, 0.16 for multiply, 0.8
        // for maximum and 0.5 for average, which also serves unknown modes.
        float Combine(CombineMode mode, float a, float b)
        {
            switch (mode)
            {
                case eMIN: return a < b ? a : b;
                case eMULTIPLY: return a * b;
                case eMAX: return a > b ? a : b;
                case eAVERAGE:
                default: return (a + b) * 0.5f;
            }
        }
    } // namespace

    // Works from the dynamic coefficients alone; the static ones play no part in the result.
    float CombineFriction(const MaterialImpl* a, const MaterialImpl* b)
    {
        // A missing material is replaced by the other, which then combines with itself: 0.6 stays
        // 0.6, except under eMULTIPLY, where it becomes 0.36. With both missing the result is 0.5.
        if (a == nullptr)
            a = b;
        if (b == nullptr)
            b = a;
        if (a == nullptr)
            return 0.5f;
        if ((a->m_Flags & eDISABLE_FRICTION) || (b->m_Flags & eDISABLE_FRICTION))
            return 0.0f;
        // The mode with the greater enumerator value wins, so swapping the two materials cannot
        // change the result.
        CombineMode mode = a->m_FrictionCombine > b->m_FrictionCombine ? a->m_FrictionCombine : b->m_FrictionCombine;
        return Combine(mode, a->m_DynamicFriction, b->m_DynamicFriction);
    }

    float CombineRestitution(const MaterialImpl* a, const MaterialImpl* b)
    {
        // Same substitution as for friction, but two missing materials give 0, meaning no bounce.
        if (a == nullptr)
            a = b;
        if (b == nullptr)
            b = a;
        if (a == nullptr)
            return 0.0f;
        CombineMode mode =
            a->m_RestitutionCombine > b->m_RestitutionCombine ? a->m_RestitutionCombine : b->m_RestitutionCombine;
        return Combine(mode, a->m_Restitution, b->m_Restitution);
    }
} // namespace detail

// Scene descriptions and tasks.
SceneDesc::SceneDesc(const TolerancesScale& scale)
    : gravity(0.0f, 0.0f, 0.0f), meshContactMargin(0.01f * scale.length),
      contactCorrelationDistance(0.025f * scale.length), bounceThresholdVelocity(0.2f * scale.speed),
      frictionOffsetThreshold(0.04f * scale.length)
{
}

// Zero gravity, which the constructor sets, is valid. The bounce threshold and the wake counter
// reset value must be strictly above zero.
bool SceneDesc::isValid() const
{
    return filterShader != nullptr && cpuDispatcher != nullptr && IsFinite(gravity) &&
           IsFinite(bounceThresholdVelocity) && bounceThresholdVelocity > 0.0f && IsFinite(wakeCounterResetValue) &&
           wakeCounterResetValue > 0.0f;
}

// Starts this task with one reference for whoever sets it up, and adds one to the continuation so
// that it waits for this task. Call it on the continuation first, because the store of 1 would
// wipe references already added. If A and B both continue into C, C counts 1, then 2, then 3, and
// is submitted once its creator, A and B have each let go.
void LightCpuTask::setContinuation(TaskManager& taskManager, BaseTask* continuation)
{
    m_TaskManager = &taskManager;
    m_RefCount.store(1);
    m_Continuation.store(continuation);
    // A null continuation, or one that is not a LightCpuTask, fails the cast and is not counted.
    if (LightCpuTask* light = dynamic_cast<LightCpuTask*>(continuation))
        light->addReference();
}

void LightCpuTask::addReference()
{
    m_RefCount.fetch_add(1);
}

void LightCpuTask::removeReference()
{
    // fetch_sub returns the value before the subtraction, so of several threads letting go at
    // once, just the one that sees 1 submits the task. Without a manager or dispatcher the count
    // still falls but nothing is submitted.
    if (m_RefCount.fetch_sub(1) == 1 && m_TaskManager != nullptr && m_TaskManager->getCpuDispatcher() != nullptr)
        m_TaskManager->getCpuDispatcher()->submitTask(*this);
}

void LightCpuTask::release()
{
    // The exchange takes the continuation out atomically, so a second release finds null and
    // cannot drop the reference twice.
    BaseTask* continuation = m_Continuation.exchange(nullptr);
    if (LightCpuTask* light = dynamic_cast<LightCpuTask*>(continuation))
        light->removeReference();
}
} // namespace rbk

// A mesh's physics meshes, made, shared and released through a physics module that records what it is asked.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Mesh/CollisionMeshData.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "fakes/NullPhysics.h"

#include "EngineClassesTestSupport.h"

namespace
{
// Stands in for the physics module once SetUp installs it, so requests the mesh code makes through
// IPhysics land in calls in the order they came. The handles it gives out are addresses inside
// m_Handles, good for comparing but not for dereferencing as physics meshes.
class RecordingPhysics : public NullPhysics
{
public:
    struct Call
    {
        std::string what; // "create", "release triangle", "release convex"
        PhysicsModuleMesh* handle;
        Mesh* mesh;
        bool convex;
        // Worked out during the call, because the matrix arrives by reference and need not outlive
        // it.
        bool identity;
        int transformType;
    };

    PhysicsModuleMesh* CreateNxMeshFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix,
                                                 TransformType type) override
    {
        // Each creation takes the next byte of m_Handles as its handle, so eight in a row differ.
        // The ninth wraps, 8 % 8 = 0, and repeats the first.
        PhysicsModuleMesh* handle = reinterpret_cast<PhysicsModuleMesh*>(&m_Handles[m_Made++ % kHandles]);
        calls.push_back({"create", handle, mesh, convex, IsIdentity(matrix), (int)type});
        return handle;
    }
    void ReleaseNxTriangleMesh(PhysicsModuleMesh* handle) override
    {
        calls.push_back({"release triangle", handle, nullptr, false, false, 0});
    }
    void ReleaseNxConvexMesh(PhysicsModuleMesh* handle) override
    {
        calls.push_back({"release convex", handle, nullptr, false, false, 0});
    }

    // Flattens the calls to strings so a test can compare the whole sequence at once. Creations
    // share one text and get their kind from the convex flag; releases already name theirs.
    std::vector<std::string> What() const
    {
        std::vector<std::string> out;
        for (const Call& call : calls)
            out.push_back(call.what == "create" ? (call.convex ? "create convex" : "create triangle") : call.what);
        return out;
    }

    std::vector<Call> calls;

private:
    static bool IsIdentity(const Matrix4x4f& m)
    {
        for (int i = 0; i < 16; ++i)
            if (m.m_Data[i] != Matrix4x4f::identity.m_Data[i])
                return false;
        return true;
    }

    enum { kHandles = 8 };
    char m_Handles[kHandles] = {};
    int m_Made = 0;
};

class CollisionMeshDataTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeEngineClassesOnce(); }

    void SetUp() override
    {
        // The fake goes in before the mesh is created, so nothing the mesh asks for reaches the
        // earlier module.
        m_Previous = GetIPhysics();
        SetIPhysics(&m_Physics);
        m_Mesh = CreateObjectFromCode<Mesh>();
    }
    void TearDown() override
    {
        // The mesh goes while the fake is still installed, since its destruction can release
        // handles that mean nothing to another module. The pointer is null when a test has
        // destroyed the mesh itself.
        if (m_Mesh != nullptr)
            DestroySingleObject(m_Mesh);
        // m_Physics dies with the fixture, so the global pointer must stop naming it here.
        SetIPhysics(m_Previous);
    }

    RecordingPhysics m_Physics;
    IPhysics* m_Previous = nullptr;
    Mesh* m_Mesh = nullptr;
};

TEST(CollisionMeshDataLayout, FieldsInTheirOrder)
{
    static_assert(offsetof(CollisionMeshData, m_Reserved) < offsetof(CollisionMeshData, m_SharedPxConvexMesh));
    static_assert(offsetof(CollisionMeshData, m_SharedPxConvexMesh) < offsetof(CollisionMeshData, m_SharedPxMesh));
    static_assert(offsetof(CollisionMeshData, m_SharedPxMesh) < offsetof(CollisionMeshData, m_VertexDataChanged));
    static_assert(sizeof(CollisionMeshData::m_Reserved) == 2 * sizeof(void*));
    CollisionMeshData data;
    EXPECT_EQ(data.m_Reserved[0], nullptr);
    EXPECT_EQ(data.m_Reserved[1], nullptr);
    EXPECT_EQ(data.m_SharedPxConvexMesh, nullptr);
    EXPECT_EQ(data.m_SharedPxMesh, nullptr);
    EXPECT_FALSE(data.HasVertexDataChanged());
}

TEST_F(CollisionMeshDataTest, SharedMeshesAreMadeOnceAndShared)
{
    for (const bool convex : {false, true})
    {
        SCOPED_TRACE(convex ? "convex" : "triangle");
        // Drops the previous round's records, so index 0 is this round's creation and index 1 its
        // release.
        m_Physics.calls.clear();
        {
            CollisionMeshData data;
            PhysicsModuleMesh* first = convex ? data.GetSharedNxConvexMesh(*m_Mesh) : data.GetSharedNxMesh(*m_Mesh);
            PhysicsModuleMesh* second = convex ? data.GetSharedNxConvexMesh(*m_Mesh) : data.GetSharedNxMesh(*m_Mesh);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first, second);
            ASSERT_EQ(m_Physics.calls.size(), 1u);
            // This reference holds only until the next recorded call: the destructor's release
            // appends to the vector and may move its elements, so the checks after the block index
            // again.
            const RecordingPhysics::Call& made = m_Physics.calls[0];
            EXPECT_EQ(made.mesh, m_Mesh);
            EXPECT_EQ(made.convex, convex);
            EXPECT_TRUE(made.identity);
            EXPECT_EQ(made.transformType, 0);
            EXPECT_EQ(convex ? data.m_SharedPxConvexMesh : data.m_SharedPxMesh, first);
            EXPECT_EQ(convex ? data.m_SharedPxMesh : data.m_SharedPxConvexMesh, nullptr);
        }
        // The destructor releases it.
        ASSERT_EQ(m_Physics.calls.size(), 2u);
        EXPECT_EQ(m_Physics.calls[1].what, convex ? "release convex" : "release triangle");
        EXPECT_EQ(m_Physics.calls[1].handle, m_Physics.calls[0].handle);
    }
}

TEST_F(CollisionMeshDataTest, LoadMakesWhatTheUsageFlagsAskForOnce)
{
    struct Case
    {
        // The value 2 asks for the convex mesh and 4 for the triangle mesh. With 6 both are made,
        // triangle first, while 1 | 8 = 9 has neither bit, so nothing is made.
        int flags;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {0, {}},
        {2, {"create convex"}},
        {4, {"create triangle"}},
        {6, {"create triangle", "create convex"}},
        {1 | 8, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        m_Physics.calls.clear();
        m_Mesh->SetMeshUsageFlags(c.flags);
        // Through the mesh's own load hook, twice: the second call finds them made.
        m_Mesh->AwakeFromLoadThreaded();
        m_Mesh->AwakeFromLoadThreaded();
        EXPECT_EQ(m_Physics.What(), c.made);
        CollisionMeshData& data = m_Mesh->GetCollisionMeshData();
        EXPECT_EQ(data.m_SharedPxMesh != nullptr, (c.flags & 4) != 0);
        EXPECT_EQ(data.m_SharedPxConvexMesh != nullptr, (c.flags & 2) != 0);
        // Made at load, then shared.
        if ((c.flags & 4) != 0)
        {
            EXPECT_EQ(data.GetSharedNxMesh(*m_Mesh), data.m_SharedPxMesh);
        }
        // Same list as before, so the getter added no creation of its own.
        EXPECT_EQ(m_Physics.What(), c.made);
        // The next case uses the same mesh. Left in place, the convex mesh from flags 2 would make
        // the null check for flags 4 fail.
        data.Cleanup();
    }
}

TEST_F(CollisionMeshDataTest, CleanupReleasesTriangleThenConvex)
{
    CollisionMeshData data;
    // Created convex first, the reverse of the expected release order, so the check can't pass
    // just by following creation order.
    PhysicsModuleMesh* convex = data.GetSharedNxConvexMesh(*m_Mesh);
    PhysicsModuleMesh* triangle = data.GetSharedNxMesh(*m_Mesh);
    m_Physics.calls.clear();
    data.Cleanup();
    ASSERT_EQ(m_Physics.What(), (std::vector<std::string>{"release triangle", "release convex"}));
    EXPECT_EQ(m_Physics.calls[0].handle, triangle);
    EXPECT_EQ(m_Physics.calls[1].handle, convex);
    EXPECT_EQ(data.m_SharedPxMesh, nullptr);
    EXPECT_EQ(data.m_SharedPxConvexMesh, nullptr);
    data.Cleanup();
    EXPECT_EQ(m_Physics.calls.size(), 2u) << "nothing left to release";

    // A mesh going away releases what it made.
    m_Mesh->SetMeshUsageFlags(6);
    m_Mesh->AwakeFromLoadThreaded();
    m_Physics.calls.clear();
    DestroySingleObject(m_Mesh);
    // Keeps TearDown from destroying the mesh a second time.
    m_Mesh = nullptr;
    EXPECT_EQ(m_Physics.What(), (std::vector<std::string>{"release triangle", "release convex"}));
}

TEST_F(CollisionMeshDataTest, VertexChangesMarkOnlyExistingPhysicsMeshes)
{
    struct Case
    {
        const char* name;
        bool triangle, convex, flagged;
    };
    const Case cases[] = {
        {"none", false, false, false},
        {"triangle mesh", true, false, true},
        {"convex mesh", false, true, true},
        {"both", true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new object for each case, so a mark or physics mesh from one can't reach the next.
        CollisionMeshData data;
        if (c.triangle)
            data.GetSharedNxMesh(*m_Mesh);
        if (c.convex)
            data.GetSharedNxConvexMesh(*m_Mesh);
        // With neither mesh made, as in the first case, this call leaves the mark unset.
        data.VertexDataHasChanged();
        EXPECT_EQ(data.HasVertexDataChanged(), c.flagged);
    }
}
}

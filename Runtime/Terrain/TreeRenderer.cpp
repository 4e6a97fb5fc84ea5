/*
 * Draws a terrain's trees as meshes near the camera, as billboard quads farther out, and through
 * LOD groups for prototypes of the LOD type. Construction sorts the mesh-type instances into a
 * binary space partition and creates the per-tree renderers. Render walks the partition and
 * divides trees by distance into whole-leaf billboard meshes, single billboards and the mesh list.
 * CollectTreeRenderers then offers that mesh list and the LOD nodes for culling, and
 * WillRenderTrees updates wind for the nodes found visible. Squared camera distances travel
 * between the steps of Render in the instances' temporaryDistance. ReloadTrees rebuilds the
 * partition at once but leaves the renderers to the next Render.
 */
#include "Runtime/Terrain/TreeRenderer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Graphics/BillboardAsset.h"
#include "Runtime/Graphics/BillboardBatchManager.h"
#include "Runtime/Graphics/BillboardRenderer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include "Runtime/Terrain/PerlinNoise.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include "Runtime/Terrain/WindManager.h"

namespace
{
const int kTreeHideFlags = 61;
const float kPi = 3.14159265358979323846f;

// Shader property names looked up once and reused, so the per-tree work in UpdateMeshTree handles
// no strings.
struct TreeProperties
{
    Vireshold::FastPropertyName mainTex, bendTree, instanceColor, instanceScale, squashPlaneNormal, squashAmount, wind,
        cameraRight, cameraUp, cameraFront, cameraPos, distances;
    Vireshold::FastPropertyName lightDirections[4], lightColors[4];
    TreeProperties()
    {
        mainTex.Init("_MainTex");
        bendTree.Init("_TerrainEngineBendTree");
        instanceColor.Init("_TreeInstanceColor");
        instanceScale.Init("_TreeInstanceScale");
        squashPlaneNormal.Init("_SquashPlaneNormal");
        squashAmount.Init("_SquashAmount");
        wind.Init("_Wind");
        cameraRight.Init("_TreeBillboardCameraRight");
        cameraUp.Init("_TreeBillboardCameraUp");
        cameraFront.Init("_TreeBillboardCameraFront");
        cameraPos.Init("_TreeBillboardCameraPos");
        distances.Init("_TreeBillboardDistances");
        // Light names carry their slot number, _TerrainTreeLightColors0 to
        // _TerrainTreeLightColors3. Render fills the same four slots, so the two loops and the
        // array sizes have to change together.
        for (int k = 0; k < 4; ++k)
        {
            lightDirections[k].Init(("_TerrainTreeLightDirections" + std::to_string(k)).c_str());
            lightColors[k].Init(("_TerrainTreeLightColors" + std::to_string(k)).c_str());
        }
    }
};

// Interned again when the engine's name registry was restarted.
const TreeProperties& Properties()
{
    static TreeProperties properties;
    // One name can stand for the whole set, because the constructor initialises them together.
    if (!properties.mainTex.IsCurrent())
        properties = TreeProperties();
    return properties;
}

// Width drives both x and z, so a tree keeps its proportions seen from above; height scales y
// alone.
Vector3f InstanceScale(const TreeInstance& instance)
{
    return Vector3f(instance.widthScale, instance.heightScale, instance.widthScale);
}

// Null for a negative or too large prototype index. Code that later dereferences the result
// unchecked, such as UpdateMeshTree, relies on the instance having passed this test when the
// partition or the renderers were built.
const TreeDatabase::Prototype* PrototypeOf(const TreeDatabase& database, const TreeInstance& instance)
{
    const std::vector<TreeDatabase::Prototype>& prototypes = database.GetPrototypes();
    return instance.index >= 0 && (size_t)instance.index < prototypes.size() ? &prototypes[(size_t)instance.index]
                                                                              : nullptr;
}

// The squared distance from p to the box in the x-z plane.
float SqrDistanceXZ(const Vector3f& p, const AABB& box)
{
    // Height is left out, so a camera far above a leaf counts as being inside it. For a box
    // spanning 0 to 10 in x and z, p = (13, 500, 14) gives 3 * 3 + 4 * 4 = 25.
    const Vector3f lo = box.GetMin(), hi = box.GetMax();
    const float dx = p.x < lo.x ? lo.x - p.x : (p.x > hi.x ? p.x - hi.x : 0.0f);
    const float dz = p.z < lo.z ? lo.z - p.z : (p.z > hi.z ? p.z - hi.z : 0.0f);
    return dx * dx + dz * dz;
}

// A tree at the terrain's origin yields zero here. Dividing by its zero length would give NaN
// keys, and std::sort in BuildSortedIndices needs keys with a consistent order.
Vector3f NormalizedOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 1e-30f ? v / length : Vector3f::zero;
}

// The pointer is taken by reference and nulled, so an owner that runs this again later, such as a
// leaf's destructor, does nothing the second time.
void DestroyMesh(Mesh*& mesh)
{
    if (mesh != nullptr)
        DestroySingleObject(mesh);
    mesh = nullptr;
}

Mesh* CreateHiddenMesh(const char* name)
{
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    mesh->SetName(name);
    mesh->SetHideFlags(kTreeHideFlags);
    return mesh;
}

// Indexed by the result of ComputeSortCode: each outer entry points from the leaf towards the
// camera's cell. Code 5 means a camera past the box's maximum x and level with it in z, and entry
// 5 is (1, 0, 0). Reordering the table means changing that function too.
const Vector3f kSortDirections[9] = {Vector3f(-1, 0, 1),  Vector3f(0, 0, 1),  Vector3f(1, 0, 1),
                                     Vector3f(-1, 0, 0),  Vector3f(0, 0, 0),  Vector3f(1, 0, 0),
                                     Vector3f(-1, 0, -1), Vector3f(0, 0, -1), Vector3f(1, 0, -1)};

// Two triangles a quad, sharing the edge between corners 1 and 2. Quad 3 starts at vertex 12 and
// becomes 12, 13, 14, 14, 13, 15. With four vertices a quad, 16-bit indices reach 16384 quads and
// wrap beyond that, which bounds kMaxQuadsPerMesh.
void WriteQuadIndices(uint16_t* out, size_t quads)
{
    for (size_t k = 0; k < quads; ++k)
    {
        const uint16_t v = (uint16_t)(4 * k);
        uint16_t* q = out + 6 * k;
        q[0] = v;
        q[1] = (uint16_t)(v + 1);
        q[2] = (uint16_t)(v + 2);
        q[3] = (uint16_t)(v + 2);
        q[4] = (uint16_t)(v + 1);
        q[5] = (uint16_t)(v + 3);
    }
}

// The 16-bit flag has to agree with the uint16_t arrays passed to SetIndicesComplex.
const int kBillboardIndexFlags = kIndicesAre16Bit | kIndicesWholeMeshRange;
}

// ----- partition --------------------------------------------------------------------------------------------------

TreeBinaryTree::TreeBinaryTree(TreeDatabase* db) : database(db), instances(kMemTerrain) {}

// A node owns its billboard mesh and both children, so deleting the root frees the whole
// partition. The database is borrowed.
TreeBinaryTree::~TreeBinaryTree()
{
    DestroyMesh(mesh);
    delete left;
    delete right;
}

// Collects the mesh-type instances into a root and splits it; LOD trees stay out because they have
// their own nodes. The caller owns the result. With no mesh tree the result is null and not an
// empty root, since Split reads the first instance of its node without a check. A leaf size of
// zero or less counts as 1.
TreeBinaryTree* TreeBinaryTreeBuilder::Build(TreeDatabase& database, const Vector3f& position, const Vector3f& size,
                                             int maxPerLeaf)
{
    const std::vector<TreeInstance>& instances = database.GetInstances();
    TreeBinaryTree* root = new TreeBinaryTree(&database);
    for (size_t i = 0; i < instances.size(); ++i)
    {
        const TreeDatabase::Prototype* prototype = PrototypeOf(database, instances[i]);
        if (prototype != nullptr && prototype->m_Type == kTreeMesh)
            root->instances.push_back((unsigned long)i);
    }
    if (root->instances.empty())
    {
        delete root;
        return nullptr;
    }
    Split(*root, position, size, std::max(maxPerLeaf, 1));
    return root;
}

// Recursively halves a node across its longer horizontal axis until a leaf holds at most
// maxPerLeaf trees. Instances end up in leaves alone: a node that gets children gives its list
// away. Precondition: the node has at least one instance.
void TreeBinaryTreeBuilder::Split(TreeBinaryTree& node, const Vector3f& position, const Vector3f& size, int maxPerLeaf)
{
    TreeDatabase& database = *node.database;
    const std::vector<TreeInstance>& instances = database.GetInstances();
    auto world = [&](unsigned long i) { return Scale(size, instances[i].position) + position; };

    // Two boxes serve two purposes: this one includes the scaled prototype bounds and is used for
    // culling, while the one below holds bare tree positions and decides where to cut. A single
    // wide crown therefore cannot pull the plane off centre.
    MinMaxAABB bounds(world(node.instances[0]), world(node.instances[0]));
    MinMaxAABB positions(world(node.instances[0]), world(node.instances[0]));
    for (unsigned long i : node.instances)
    {
        const Vector3f w = world(i);
        positions.Encapsulate(w);
        const TreeDatabase::Prototype* prototype = PrototypeOf(database, instances[i]);
        if (prototype == nullptr)
            continue;
        const Vector3f s = InstanceScale(instances[i]);
        const Vector3f c = prototype->m_Bounds.GetCenter(), e = prototype->m_Bounds.GetExtent();
        bounds.Encapsulate(w + Scale(c - e, s));
        bounds.Encapsulate(w + Scale(c + e, s));
    }
    node.bounds = AABB(bounds);
    const size_t count = node.instances.size();
    // A leaf above one mesh's quads is cut in two by order when space cannot divide it (coincident trees).
    auto splitByCount = [&]() {
        if (count <= (size_t)TreeRenderer::kMaxQuadsPerMesh)
            return;
        node.splittingPlaneNormal = Vector3f(1, 0, 0);
        // The halves follow list order, so this plane does not separate them. It gives
        // RenderRecurse a valid plane for choosing which child to visit first, and nothing else
        // depends on it.
        node.splittingPlaneDistance = -positions.GetCenter().x;
        node.left = new TreeBinaryTree(&database);
        node.right = new TreeBinaryTree(&database);
        const size_t half = count / 2;
        node.left->instances.assign(node.instances.begin(), node.instances.begin() + half);
        node.right->instances.assign(node.instances.begin() + half, node.instances.end());
        node.instances.clear();
        Split(*node.left, position, size, maxPerLeaf);
        Split(*node.right, position, size, maxPerLeaf);
    };
    // A leaf small enough for maxPerLeaf can still exceed one mesh when maxPerLeaf is the larger
    // limit, hence the pass through splitByCount, which leaves smaller leaves untouched.
    if (count <= (size_t)maxPerLeaf)
        return splitByCount();
    const Vector3f half = positions.GetExtent();
    // Trees stacked at one x and z cannot be parted by a vertical plane, whatever their heights.
    if (half.x <= 1e-6f && half.z <= 1e-6f)
        return splitByCount();
    const Vector3f normal = half.x > half.z ? Vector3f(1, 0, 0) : Vector3f(0, 0, 1);
    // The plane passes through the middle of the positions. For x from 10 to 30 the distance is
    // -20: a tree at x = 25 gives 5 and goes to the positive side, and one at exactly 20 gives 0
    // and goes to the negative side.
    const float distance = -Dot(normal, positions.GetCenter());
    dynamic_array<unsigned long> positive(kMemTerrain), negative(kMemTerrain);
    for (unsigned long i : node.instances)
        (Dot(normal, world(i)) + distance > 0.0f ? positive : negative).push_back(i);
    // Rounding may leave one side empty. Recursing then would hand a child the same list again,
    // without end.
    if (positive.empty() || negative.empty())
        return splitByCount();
    node.splittingPlaneNormal = normal;
    node.splittingPlaneDistance = distance;
    node.instances.clear();
    node.left = new TreeBinaryTree(&database);
    node.right = new TreeBinaryTree(&database);
    // Left is the positive side of the plane. RenderRecurse depends on this when it visits the far
    // child first.
    node.left->instances = positive;
    node.right->instances = negative;
    Split(*node.left, position, size, maxPerLeaf);
    Split(*node.right, position, size, maxPerLeaf);
}

// ----- construction -----------------------------------------------------------------------------------------------

TreeRenderer::TreeRenderer(TreeDatabase* source, const Vector3f& position)
    : m_Database(nullptr), m_BillboardMaterial(nullptr), m_TerrainSize(Vector3f::zero), m_Layer(-1),
      m_Position(position), m_RootNode(nullptr), m_SingleBillboardMesh(nullptr),
      m_MoreSingleBillboardMeshes(kMemTerrain), m_MeshTrees(kMemTerrain), m_RenderedBatches(kMemTerrain),
      m_ImposterTexture(nullptr), m_Allocator(8192, kMemTerrain), m_ReloadRenderers(false),
      m_InstanceRenderer(kMemTerrain), m_MeshTreeNodes(kMemTerrain), m_MeshTreeBounds(kMemTerrain), m_ProbeOffset(-1),
      m_ProbeCount(0), m_LODNodes(kMemTerrain), m_LODBounds(kMemTerrain), m_SingleBillboards(kMemTerrain),
      m_PreviousBatches(kMemTerrain), m_ScratchPositions(kMemTerrain), m_ScratchColors(kMemTerrain), m_ScratchUV0(kMemTerrain),
      m_ScratchUV1(kMemTerrain), m_ScratchIndices(kMemTerrain), m_ScratchSort(kMemTerrain)
{
    // Leaving here keeps m_Database null, which marks a renderer with nothing to draw. Render,
    // PopulateRenderers and ReloadTrees test for it, and the pointers set in the initialiser list
    // let the destructor run as usual.
    if (source == nullptr)
        return;
    TreeDatabase& database = *source;
    // One prototype of a usable type is enough to go on; instances of the invalid ones are passed
    // over later, by type.
    bool typed = false;
    for (const TreeDatabase::Prototype& prototype : database.GetPrototypes())
        typed = typed || prototype.m_Type != kTreeInvalid;
    if (!typed)
        return;
    m_Database = &database;
    m_TerrainSize = database.GetTerrainData().GetHeightmap().GetSize();
    m_ImposterTexture = new ImposterRenderTexture(database);

    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/TerrainEngine/BillboardTree") : nullptr;
    // Without the billboard shader the error is reported and a plain one is tried. If that is
    // missing as well, the material stays null and later code checks for it.
    if (shader == nullptr)
    {
        ErrorMissingTerrainShaders();
        shader = mapper != nullptr ? mapper->FindShader("Diffuse") : nullptr;
    }
    if (shader != nullptr)
    {
        m_BillboardMaterial = Korva::Material::CreateMaterial(*shader, kTreeHideFlags);
        if (m_BillboardMaterial->HasProperty(Properties().mainTex))
            m_BillboardMaterial->SetTexture(Properties().mainTex, m_ImposterTexture->GetTexture());
    }
    if (!database.GetPrototypes().empty())
    {
        // The partition comes first but holds only instance indices; the renderers are built from
        // the database and do not read the partition.
        m_RootNode = TreeBinaryTreeBuilder::Build(database, m_Position, m_TerrainSize, kMaxInstancesPerLeaf);
        PopulateRenderers();
    }
}

TreeRenderer::~TreeRenderer()
{
    ClearRenderers();
    // Meshes of drawn leaves go before the partition does. DestroyMesh nulls the leaf's pointer,
    // so the node destructors run by deleting the root find nothing left to destroy.
    for (TreeBinaryTree* leaf : m_RenderedBatches)
        DestroyMesh(leaf->mesh);
    DestroyMesh(m_SingleBillboardMesh);
    for (Mesh*& mesh : m_MoreSingleBillboardMeshes)
        DestroyMesh(mesh);
    if (m_BillboardMaterial != nullptr)
        DestroySingleObject(m_BillboardMaterial);
    delete m_ImposterTexture;
    delete m_RootNode;
}

// ----- population -------------------------------------------------------------------------------------------------

Vector3f TreeRenderer::InstanceWorldPosition(unsigned long index) const
{
    // Stored positions are fractions of the terrain's size. On a 1000 x 600 x 1000 terrain placed
    // at (100, 0, 0), the stored position (0.5, 0.1, 0.25) becomes (600, 60, 250).
    return Scale(m_TerrainSize, m_Database->GetInstances()[index].position) + m_Position;
}

// The box is scaled and moved but not rotated. An instance without a valid prototype gets an empty
// box at its position.
AABB TreeRenderer::InstanceWorldBounds(unsigned long index) const
{
    const TreeInstance& instance = m_Database->GetInstances()[index];
    const TreeDatabase::Prototype* prototype = PrototypeOf(*m_Database, instance);
    const Vector3f s = InstanceScale(instance);
    const AABB local = prototype != nullptr ? prototype->m_Bounds : AABB(Vector3f::zero, Vector3f::zero);
    return AABB(InstanceWorldPosition(index) + Scale(local.GetCenter(), s), Scale(local.GetExtent(), s));
}

// Creates the scene nodes for the whole database. It expects empty node arrays, so a rebuild has
// to call ClearRenderers first, as Render does.
void TreeRenderer::PopulateRenderers()
{
    if (m_Database == nullptr)
        return;
    InitializePrototypeInfos();
    const std::vector<TreeInstance>& instances = m_Database->GetInstances();
    m_LODGroupManager.ReserveInternalArray((int)instances.size() + 1);
    // Minus one means no renderer. Other values index m_MeshTreeNodes for a mesh tree but
    // m_LODNodes for a LOD tree, so the prototype's type decides which array a value belongs to.
    m_InstanceRenderer.resize_initialized(instances.size(), -1);
    // The static allocator points at this object's pool just while renderers are created, and is
    // reset afterwards so that another terrain cannot allocate from it. ClearRenderers brackets
    // its deletes the same way.
    TreeIntermediateRenderer::s_Allocator = &m_Allocator;
    for (size_t i = 0; i < instances.size(); ++i)
    {
        const TreeDatabase::Prototype* prototype = PrototypeOf(*m_Database, instances[i]);
        if (prototype == nullptr)
            continue;
        if (prototype->m_Type == kTreeLOD && prototype->m_LODGroup != nullptr)
            CreateLODRenderersForTree((int)i);
        else if (prototype->m_Type == kTreeMesh && prototype->m_Mesh.GetInstanceID() != 0)
            CreateMeshTreeRenderer((int)i);
    }
    TreeIntermediateRenderer::s_Allocator = nullptr;
}

// Adds one node for a tree of the mesh type. The matrix carries translation alone; the instance's
// scale goes into the bounds here and reaches the shader through the property block in
// UpdateMeshTree.
void TreeRenderer::CreateMeshTreeRenderer(int instanceIndex)
{
    const TreeInstance& instance = m_Database->GetInstances()[(size_t)instanceIndex];
    const TreeDatabase::Prototype& prototype = *PrototypeOf(*m_Database, instance);
    const Vector3f s = InstanceScale(instance);
    Matrix4x4f matrix;
    matrix.SetTranslate(InstanceWorldPosition((unsigned long)instanceIndex));
    const AABB bounds(Scale(prototype.m_Bounds.GetCenter(), s), Scale(prototype.m_Bounds.GetExtent(), s));
    LegacyTreeInstanceRenderer* renderer = new LegacyTreeInstanceRenderer(
        this, instanceIndex, prototype.m_Mesh, &prototype.m_Materials, matrix, bounds);
    if (renderer == nullptr)
        return;
    // Taken before the push, so the size is the index the new node is about to get.
    m_InstanceRenderer[(size_t)instanceIndex] = (int)m_MeshTreeNodes.size();
    SceneNode node;
    node.renderer = renderer;
    node.layer = m_Layer;
    // A tree scaled to nothing keeps its node, which leaves the indices of the others intact, but
    // is disabled.
    node.disable = instance.widthScale == 0.0f || instance.heightScale == 0.0f;
    m_MeshTreeNodes.push_back(node);
    m_MeshTreeBounds.push_back(InstanceWorldBounds((unsigned long)instanceIndex));
}

// Drops the nodes, LOD groups, wind records and billboard registrations, and leaves the partition
// and its billboard meshes alone. The renderers have to be deleted before the purge at the end,
// because that releases the pool their memory came from.
void TreeRenderer::ClearRenderers()
{
    TreeIntermediateRenderer::s_Allocator = &m_Allocator;
    for (SceneNode& node : m_MeshTreeNodes)
        delete static_cast<TreeIntermediateRenderer*>(node.renderer);
    for (SceneNode& node : m_LODNodes)
        delete static_cast<TreeIntermediateRenderer*>(node.renderer);
    TreeIntermediateRenderer::s_Allocator = nullptr;
    m_MeshTreeNodes.clear();
    m_MeshTreeBounds.clear();
    m_LODNodes.clear();
    m_LODBounds.clear();
    m_InstanceRenderer.clear();
    m_MeshTrees.clear();
    m_LODGroupManager.ClearInternalArray();
    // Balances the Register calls in InitializePrototypeInfos, one for each record. Clearing the
    // records without this would leave the assets registered.
    if (BillboardBatchManager* manager = GetBillboardBatchManager())
        for (BillboardRenderers& record : m_BillboardAssetRenderers)
            manager->Unregister(record.asset);
    m_BillboardAssetRenderers.clear();
    m_PrototypeInfos.clear();
    m_LODTreeData.clear();
    m_Allocator.purge(false);
}

// Rebuilds the partition now and only flags the renderers, which Render replaces on its next call.
// Until then the nodes still describe the trees as they were.
void TreeRenderer::ReloadTrees(int maxPerLeaf)
{
    if (m_Database != nullptr)
    {
        // Leaves about to go lose their meshes with them.
        m_RenderedBatches.clear();
        delete m_RootNode;
        m_RootNode = TreeBinaryTreeBuilder::Build(*m_Database, m_Position, m_TerrainSize, maxPerLeaf);
    }
    // These indices were listed for the former instances, and CollectTreeRenderers would look them
    // up in m_InstanceRenderer.
    m_MeshTrees.clear();
    m_ReloadRenderers = true;
}

// Gives a renderer its own slot in the probe block that starts at m_ProbeOffset. With offset 100
// and count 50, tree 7 gets 107, while tree 60 lies past the block and takes the fallback with
// index -1. Renderers that use no probes are left as they are.
void TreeRenderer::ApplyProbe(TreeIntermediateRenderer& renderer, int instanceIndex) const
{
    if (renderer.GetLightProbeUsage() == 0)
        return;
    if (m_ProbeOffset >= 0 && instanceIndex < m_ProbeCount)
        renderer.SetLightProbe(2, m_ProbeOffset + instanceIndex);
    else
        renderer.SetLightProbe(1, -1);
}

void TreeRenderer::UpdateProbeIndex(int offset, int count)
{
    // The walk below touches the nodes of both kinds, so it is skipped while the block stays where
    // it was.
    if (offset == m_ProbeOffset && count == m_ProbeCount)
        return;
    m_ProbeOffset = offset;
    m_ProbeCount = count;
    for (dynamic_array<SceneNode>* nodes : {&m_MeshTreeNodes, &m_LODNodes})
        for (SceneNode& node : *nodes)
        {
            TreeIntermediateRenderer* renderer = static_cast<TreeIntermediateRenderer*>(node.renderer);
            ApplyProbe(*renderer, renderer->GetInstanceIndex());
        }
}

// ----- culling ----------------------------------------------------------------------------------------------------

void TreeRenderer::CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds)
{
    // Appends to whatever the caller has gathered. Both arrays are sized from the node count, so
    // they must come in with equal length for a node and its box to share an index.
    const size_t first = nodes.size();
    nodes.resize_uninitialized(first + m_MeshTrees.size() + m_LODNodes.size());
    bounds.resize_uninitialized(first + m_MeshTrees.size() + m_LODNodes.size());
    size_t at = first;
    for (unsigned long index : m_MeshTrees)
    {
        // Render's filter kept only trees with a renderer, so this cannot be -1.
        const int node = m_InstanceRenderer[index];
        nodes[at] = m_MeshTreeNodes[(size_t)node];
        bounds[at] = m_MeshTreeBounds[(size_t)node];
        ++at;
    }
    for (size_t i = 0; i < m_LODNodes.size(); ++i, ++at)
    {
        nodes[at] = m_LODNodes[i];
        bounds[at] = m_LODBounds[i];
    }
    // Resetting the flags lets ComputeWindProperties tick each tree's wind once more after this
    // collection.
    for (LODTreeInstanceData& data : m_LODTreeData)
        data.flags = 0;
}

// Updates wind for visible nodes. The flags array is shared between calls, so a node visible in
// several lists is handled once; indices outside it are ignored. Legacy mesh trees are merely
// marked, since their wind is set in UpdateMeshTree.
void TreeRenderer::WillRenderTrees(const IndexList& visible, const SceneNode* nodes, dynamic_array<bool>& flags)
{
    for (int i = 0; i < visible.size; ++i)
    {
        const int index = visible.indices[i];
        if (index < 0 || (size_t)index >= flags.size() || flags[(size_t)index])
            continue;
        TreeIntermediateRenderer* renderer = static_cast<TreeIntermediateRenderer*>(nodes[index].renderer);
        if (renderer == nullptr)
            continue;
        if (renderer->GetKind() == TreeIntermediateRenderer::kLODRenderer)
            static_cast<LODTreeInstanceRenderer*>(renderer)->UpdateWind();
        else if (renderer->GetKind() == TreeIntermediateRenderer::kBillboard)
            static_cast<BillboardTreeInstanceRenderer*>(renderer)->UpdateWind();
        flags[(size_t)index] = true;
    }
}

// ----- rendering --------------------------------------------------------------------------------------------------

int TreeRenderer::ComputeSortCode(const AABB& bounds, const Vector3f& p)
{
    // Places the camera in a 3 x 3 grid around the box, seen from above, with row 0 beyond the
    // maximum z. For a box from 0 to 10 on both axes, a camera at x = 15, z = 5 is in column 2 of
    // row 1 and gives 3 * 1 + 2 = 5. Code 4 means it stands over the box.
    const Vector3f lo = bounds.GetMin(), hi = bounds.GetMax();
    const int column = p.x <= lo.x ? 0 : (p.x <= hi.x ? 1 : 2);
    const int row = p.z > hi.z ? 0 : (p.z > lo.z ? 1 : 2);
    return 3 * row + column;
}

// Runs the work for one camera: bring the renderers up to date, walk the partition, then submit
// leaf billboards, single billboards and mesh trees. The unnamed parameter is not used.
void TreeRenderer::Render(Camera& camera, const std::vector<Light*>& lights, float treeDistance,
                          float billboardDistance, float crossFadeLength, int, int layer)
{
    if (m_Database == nullptr)
        return;
    // A rebuild reads the wind assets afresh, so the pointer update is needed only when the
    // renderers are kept.
    if (m_ReloadRenderers)
    {
        ClearRenderers();
        PopulateRenderers();
        m_ReloadRenderers = false;
    }
    else
        UpdateWindAssetPointers();
    // Has to precede the assignment to m_Layer, because it compares the new layer with the former
    // one to see whether the LOD nodes need changing.
    RenderLODTrees(layer);
    m_Layer = layer;

    Plane planes[6];
    ExtractProjectionPlanes(camera.GetWorldToClipMatrix(), planes);
    if (m_RootNode == nullptr)
    {
        m_MeshTrees.clear();
        return;
    }
    // The fade is cut so that B + F stays within the tree distance. With distances 500 and 50 and
    // a fade of 5, meshes reach 55, or 3025 squared. With a billboard distance of 498 the fade
    // shrinks to 2. Comparing squares saves a root for each tree.
    const float B = std::min(billboardDistance, treeDistance);
    const float F = crossFadeLength < 0.0f ? 0.0f : std::min(crossFadeLength, treeDistance - B);
    const float meshDistanceSqr = (B + F) * (B + F);
    const float treeDistanceSqr = treeDistance * treeDistance;
    const Vector3f position = camera.GetPosition();

    // Leaves drawn by the previous call are demoted here, and RenderBatch promotes those that are
    // drawn again. Whatever is still demoted after the walk has dropped out, and its mesh is
    // freed.
    for (TreeBinaryTree* leaf : m_RenderedBatches)
        if (leaf->visible == TreeBinaryTree::kDrawnThisFrame)
            leaf->visible = TreeBinaryTree::kDrawnLastFrame;
    m_PreviousBatches = m_RenderedBatches;
    m_RenderedBatches.clear();
    m_MeshTrees.clear();
    m_SingleBillboards.clear();
    RenderRecurse(m_RootNode, planes, m_SingleBillboards, position, meshDistanceSqr, treeDistanceSqr);
    for (TreeBinaryTree* leaf : m_PreviousBatches)
        if (leaf->visible == TreeBinaryTree::kDrawnLastFrame)
        {
            DestroyMesh(leaf->mesh);
            leaf->visible = TreeBinaryTree::kNoMesh;
        }

    // Farthest first (TreeInstanceIndexSorter).
    const std::vector<TreeInstance>& instances = m_Database->GetInstances();
    // (std::sort with the index as tie-break: no temporary buffer a frame.)
    std::sort(m_SingleBillboards.begin(), m_SingleBillboards.end(), [&](unsigned long a, unsigned long b) {
        const float da = instances[a].temporaryDistance, db = instances[b].temporaryDistance;
        return da > db || (da == db && a < b);
    });

    const TreeProperties& names = Properties();
    Vireshold::PropertySheet& globals = Vireshold::g_SharedPassContext->m_Properties;
    const size_t lit = std::min(lights.size(), (size_t)4);
    for (size_t k = 0; k < 4; ++k)
    {
        // A slot without a light gets a zero colour; otherwise the colour of a light set earlier
        // would remain in these shared properties. Its direction is left unchanged. Lights past
        // the fourth are ignored.
        if (k < lit && lights[k] != nullptr)
        {
            const Vector3f direction = -1.0f * lights[k]->GetWorldForward();
            globals.SetVector(names.lightDirections[k], Vector4f(direction.x, direction.y, direction.z, 0.0f));
            const ColorRGBAf color = lights[k]->GetFinalColor();
            globals.SetVector(names.lightColors[k], Vector4f(color.r, color.g, color.b, color.a));
        }
        else
            globals.SetVector(names.lightColors[k], Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    }

    // UpdateImposters stands first in the condition because it must run even when there is no
    // material. The parameters and camera matrix read below come after it for the same reason:
    // they belong to the updated imposters.
    if (m_ImposterTexture->UpdateImposters(camera) && m_BillboardMaterial != nullptr &&
        m_BillboardMaterial->HasProperty(names.mainTex))
        m_BillboardMaterial->SetTexture(names.mainTex, m_ImposterTexture->GetTexture());
    float a = 0.0f, b = 0.0f;
    m_ImposterTexture->GetBillboardParams(a, b);
    const Matrix4x4f& cameraToWorld = m_ImposterTexture->GetCameraToWorld();
    const Vector3f right = cameraToWorld.GetAxisX(), up = cameraToWorld.GetAxisY(), front = cameraToWorld.GetAxisZ();
    // One block serves the billboard meshes of this call, so it has to be complete before the
    // first DrawBillboardMesh. The spare fourth components carry the two billboard parameters: b
    // goes with the up vector and a with the camera position.
    m_BillboardProperties.Clear();
    const float rightValues[4] = {right.x, right.y, right.z, 0.0f};
    const float upValues[4] = {up.x, up.y, up.z, b};
    const float frontValues[4] = {front.x, front.y, front.z, 0.0f};
    const float positionValues[4] = {position.x, position.y, position.z, a};
    const float distanceValues[4] = {B, 0.0f, 0.0f, 0.0f};
    m_BillboardProperties.AddPropertyVector(names.cameraRight, rightValues);
    m_BillboardProperties.AddPropertyVector(names.cameraUp, upValues);
    m_BillboardProperties.AddPropertyVector(names.cameraFront, frontValues);
    m_BillboardProperties.AddPropertyVector(names.cameraPos, positionValues);
    m_BillboardProperties.AddPropertyVector(names.distances, distanceValues);
    m_BillboardProperties.ComputeHash();

    for (TreeBinaryTree* leaf : m_RenderedBatches)
        if (leaf->mesh != nullptr)
            DrawBillboardMesh(*leaf->mesh, camera, layer);

    // Single billboards, at most one mesh's quads a mesh.
    const size_t singles = m_SingleBillboards.size();
    // Rounds up. If a mesh held 100 quads, 250 billboards would take three meshes of 100, 100 and
    // 50.
    const size_t meshes = (singles + kMaxQuadsPerMesh - 1) / kMaxQuadsPerMesh;
    // Extra meshes no longer needed are freed. The first one lives in m_SingleBillboardMesh and is
    // kept even when there are no billboards, hence the minimum of 1.
    while (m_MoreSingleBillboardMeshes.size() + 1 > std::max(meshes, (size_t)1))
    {
        DestroyMesh(m_MoreSingleBillboardMeshes.back());
        m_MoreSingleBillboardMeshes.resize_uninitialized(m_MoreSingleBillboardMeshes.size() - 1);
    }
    for (size_t m = 0; m < meshes; ++m)
    {
        Mesh** slot = m == 0 ? &m_SingleBillboardMesh : nullptr;
        if (m > 0)
        {
            // The loop rises one mesh at a time, so a single push is enough. The slot's address is
            // taken after it because growing the array may move the elements.
            if (m_MoreSingleBillboardMeshes.size() < m)
                m_MoreSingleBillboardMeshes.push_back(nullptr);
            slot = &m_MoreSingleBillboardMeshes[m - 1];
        }
        if (*slot == nullptr)
        {
            *slot = CreateHiddenMesh("tree billboard");
            (*slot)->MarkDynamic();
        }
        const size_t begin = m * kMaxQuadsPerMesh, count = std::min(singles - begin, (size_t)kMaxQuadsPerMesh);
        GenerateBillboardMesh(**slot, m_SingleBillboards.data() + begin, count, true);
        DrawBillboardMesh(**slot, camera, layer);
    }

    // Mesh trees (CollectedTreeIndexFilter).
    size_t kept = 0;
    // Compacts the list in place, keeping trees that have a renderer and lie within mesh distance.
    // This also removes the off-screen billboard trees that RenderRecurse put on the list.
    for (unsigned long index : m_MeshTrees)
        if (m_InstanceRenderer[index] != -1 && instances[index].temporaryDistance < meshDistanceSqr)
            m_MeshTrees[kept++] = index;
    m_MeshTrees.resize_uninitialized(kept);
    const TimeManager* time = GetTimeManagerPtr();
    const float t = time != nullptr ? (float)time->GetTimeSinceLevelLoad() : 0.0f;
    const Vector3f forward =
        camera.GetGameObject().QueryComponentTransform()->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f));
    for (unsigned long index : m_MeshTrees)
        UpdateMeshTree(index, forward, B, F, t, b, layer);
}

// Refills one mesh tree's property block with its fade, tint, wind bend and squash for this
// camera. The index must come from the filtered m_MeshTrees, since neither the prototype nor the
// node index is checked here.
void TreeRenderer::UpdateMeshTree(unsigned long index, const Vector3f& forward, float B, float F, float t, float b,
                                  int layer)
{
    const TreeProperties& names = Properties();
    const TreeInstance& instance = m_Database->GetInstances()[index];
    const TreeDatabase::Prototype& prototype = *PrototypeOf(*m_Database, instance);
    SceneNode& node = m_MeshTreeNodes[(size_t)m_InstanceRenderer[index]];
    LegacyTreeInstanceRenderer& renderer = *static_cast<LegacyTreeInstanceRenderer*>(node.renderer);

    float f = 1.0f;
    // The fade f is 1 up to distance B and eases to 0 at B + F. With B = 50 and F = 5, a tree at
    // 52.5 has x = 0.5 and f = 0.5, and one at 54 has x = 0.2 and f = 0.104. A fade of no length
    // keeps f at 1 and avoids the division.
    if (F > 1e-6f)
    {
        const float x = std::min(std::max((B + F - std::sqrt(instance.temporaryDistance)) / F, 0.0f), 1.0f);
        f = x * x * (3.0f - 2.0f * x);
    }
    const Vector3f w = InstanceWorldPosition(index);
    const Vector3f s = InstanceScale(instance);
    Vector4f wind(0.0f, 0.0f, 0.0f, 0.0f);
    if (WindManager* manager = WindManager::GetInstance())
        wind = manager->ComputeWindForce(AABB(w, Scale(prototype.m_Bounds.GetExtent(), s)));

    // Adding 1 to the lightmap byte makes 255 leave the colour unchanged: 200 * 256 >> 8 = 200. A
    // lightmap value of 127 gives 200 * 128 >> 8 = 100.
    const ColorRGBA32 c = instance.color, l = instance.lightmapColor;
    const ColorRGBAf color((float)(uint8_t)((c.r * (l.r + 1)) >> 8) / 255.0f,
                           (float)(uint8_t)((c.g * (l.g + 1)) >> 8) / 255.0f,
                           (float)(uint8_t)((c.b * (l.b + 1)) >> 8) / 255.0f,
                           (float)(uint8_t)((c.a * (l.a + 1)) >> 8) / 255.0f);

    Quaternionf bend = Quaternionf::identity();
    const float horizontal = std::sqrt(wind.x * wind.x + wind.z * wind.z);
    if (horizontal > 1e-5f)
    {
        // The axis is horizontal and at right angles to the wind, so the tree leans downwind: wind
        // along +x gives the axis (0, 0, -1), which tips the top towards +x. The angle is 7
        // degrees for each unit of horizontal wind and bend factor, shrinking with the fade.
        // Near-zero wind is excluded because its length is the divisor.
        const Vector3f axis(wind.z / horizontal, 0.0f, -wind.x / horizontal);
        const float theta = 7.0f * f * prototype.m_BendFactor * horizontal * kPi / 180.0f;
        const float sine = std::sin(theta * 0.5f);
        bend = Quaternionf(axis.x * sine, axis.y * sine, axis.z * sine, std::cos(theta * 0.5f));
    }
    // Noise is sampled from the tree's own position and moves with time, so trees in different
    // places sway out of step.
    const float n1 = PerlinNoise::Noise(w.x * 0.22f - 4.7f * t, w.x * 9.005f);
    const float n2 = PerlinNoise::Noise(w.z * 0.22f - 4.3f * t, w.z * 9.005f);
    const float K = f * prototype.m_BendFactor * wind.w * kPi / 180.0f;
    // The offset and divisor map a noise value of -0.69 to 0 and one of 0.793 to 1, so between
    // those values the sway leans one way from rest and does not swing through it.
    const Quaternionf sway = EulerToQuaternion(
        Vector3f(0.7f * (n1 + 0.69f) / 1.483f * K, 0.0f, 0.5f * (n2 + 0.69f) / 1.483f * K));
    Matrix4x4f bendMatrix;
    // Sway acts first, and the steady lean is applied to the result.
    QuaternionToMatrix(bend * sway, bendMatrix);

    MaterialPropertyBlock& block = renderer.GetPropertyBlock();
    block.Clear();
    block.AddPropertyMatrix(names.bendTree, bendMatrix.GetPtr());
    block.AddPropertyColor(names.instanceColor, color);
    const float scale[4] = {s.x, s.y, s.z, 1.0f};
    block.AddPropertyVector(names.instanceScale, scale);
    const float plane[4] = {forward.x, forward.y, forward.z, 0.5f * prototype.m_TreeWidth * instance.widthScale * b};
    block.AddPropertyVector(names.squashPlaneNormal, plane);
    // Ranges from 0.04 to 1 and so does not reach zero, which would flatten the tree completely
    // along the camera's forward axis.
    block.AddPropertyFloat(names.squashAmount, f + 0.04f * (1.0f - f));
    const float windValues[4] = {wind.x, wind.y, wind.z, wind.w};
    block.AddPropertyVector(names.wind, windValues);
    block.ComputeHash();
    // True only for a tree that is not fading.
    renderer.Update(f >= 1.0f);
    node.layer = layer;
}

// Submits one mesh under an identity matrix, since billboard vertices are already in world space.
// Render must have filled m_BillboardProperties for this camera before the call.
void TreeRenderer::DrawBillboardMesh(Mesh& mesh, Camera& camera, int layer)
{
    MeshIntermediateRenderer* renderer =
        AddMeshIntermediateRenderer(Matrix4x4f::identity, &mesh, PPtr<Korva::Material>(m_BillboardMaterial), layer, 1,
                                    true, 0, &camera);
    if (renderer != nullptr)
        renderer->GetPropertyBlock() = m_BillboardProperties;
}

// Visits the partition far side first and sorts each reachable leaf into one of two treatments:
// drawn as one billboard mesh, or examined tree by tree.
void TreeRenderer::RenderRecurse(TreeBinaryTree* node, const Plane* planes, dynamic_array<unsigned long>& singles,
                                 const Vector3f& p, float meshDistanceSqr, float treeDistanceSqr)
{
    if (node == nullptr)
        return;
    const float s = SqrDistanceXZ(p, node->bounds);
    if (s > treeDistanceSqr)
        return;
    if (node->left != nullptr || node->right != nullptr)
    {
        // The left child holds the positive side, so a camera on that side sees the right child as
        // the farther one.
        if (Dot(node->splittingPlaneNormal, p) + node->splittingPlaneDistance > 0.0f)
        {
            RenderRecurse(node->right, planes, singles, p, meshDistanceSqr, treeDistanceSqr);
            RenderRecurse(node->left, planes, singles, p, meshDistanceSqr, treeDistanceSqr);
        }
        else
        {
            RenderRecurse(node->left, planes, singles, p, meshDistanceSqr, treeDistanceSqr);
            RenderRecurse(node->right, planes, singles, p, meshDistanceSqr, treeDistanceSqr);
        }
        return;
    }
    // The whole box lies past mesh distance, so the leaf is drawn as one mesh without testing
    // single trees. A leaf that straddles the tree distance therefore shows its farther trees too.
    if (s > meshDistanceSqr)
    {
        if (!IntersectAABBFrustumFull(node->bounds, planes))
            return;
        RenderBatch(*node, ComputeSortCode(node->bounds, p));
        return;
    }
    std::vector<TreeInstance>& instances = m_Database->GetInstances();
    for (unsigned long index : node->instances)
    {
        const Vector3f w = InstanceWorldPosition(index);
        const float dx = w.x - p.x, dz = w.z - p.z;
        const float d = dx * dx + dz * dz;
        // Refreshed only for leaves that reach this point. The sort, the filter and the fade in
        // Render read it just for indices listed below, so they do not meet an outdated value.
        instances[index].temporaryDistance = d;
        if (d >= treeDistanceSqr)
            continue;
        // Near trees are listed without a frustum test and are left to the culling that follows
        // CollectTreeRenderers. A billboard tree outside the frustum is listed as well, but fails
        // the distance filter in Render.
        if (d < meshDistanceSqr)
            m_MeshTrees.push_back(index);
        else if (IntersectAABBFrustumFull(InstanceWorldBounds(index), planes))
            singles.push_back(index);
        else
            m_MeshTrees.push_back(index);
    }
}

// Draws a leaf as one mesh that is kept while successive calls go on drawing it. Vertices are
// built once; the index order changes only when the camera moves into another cell around the
// leaf.
void TreeRenderer::RenderBatch(TreeBinaryTree& node, int sortCode)
{
    if (node.mesh == nullptr)
    {
        node.mesh = CreateHiddenMesh("tree billboard");
        GenerateBillboardMesh(*node.mesh, node.instances.data(), node.instances.size(), false);
        // No sort code equals -1, so a new mesh is sure to get its indices below. It was generated
        // without them.
        node.sortIndex = -1;
    }
    node.visible = TreeBinaryTree::kDrawnThisFrame;
    m_RenderedBatches.push_back(&node);
    node.targetSortIndex = sortCode;
    if (sortCode == node.sortIndex)
        return;
    BuildSortedIndices(node, sortCode);
    node.sortIndex = sortCode;
}

// Rewrites the index buffer so that quads are drawn in ascending order of their projection on the
// direction to the camera's cell. The vertices stay in place.
void TreeRenderer::BuildSortedIndices(TreeBinaryTree& node, int sortCode)
{
    const size_t count = std::min(node.instances.size(), (size_t)kMaxQuadsPerMesh);
    const std::vector<TreeInstance>& instances = m_Database->GetInstances();
    m_ScratchSort.resize_uninitialized(count);
    const Vector3f direction = kSortDirections[sortCode];
    // The second member is the quad's number within the leaf, not the instance index, and it
    // matches the order in which GenerateBillboardMesh wrote the vertices. It also settles equal
    // keys, which keeps the result repeatable.
    for (size_t k = 0; k < count; ++k)
        m_ScratchSort[k] = std::make_pair(Dot(direction, NormalizedOrZero(instances[node.instances[k]].position)),
                                          (unsigned long)k);
    // Code 4 has a zero direction, so its keys are equal and the pairs are already in order.
    if (sortCode != 4)
        std::sort(m_ScratchSort.begin(), m_ScratchSort.end());
    m_ScratchIndices.resize_uninitialized(6 * count);
    for (size_t k = 0; k < count; ++k)
    {
        const uint16_t v = (uint16_t)(4 * m_ScratchSort[k].second);
        uint16_t* q = m_ScratchIndices.data() + 6 * k;
        WriteQuadIndices(q, 1);
        for (int j = 0; j < 6; ++j)
            q[j] = (uint16_t)(q[j] + v);
    }
    node.mesh->SetIndicesComplex(m_ScratchIndices.data(), (uint32_t)m_ScratchIndices.size(), 0, kPrimitiveTriangles,
                                 kBillboardIndexFlags);
}

// Writes four vertices for each listed tree, in list order, and cuts the list at one mesh's
// capacity. Indices are optional because leaf meshes receive sorted ones from BuildSortedIndices,
// while single billboards arrive already sorted by distance and take them in sequence.
void TreeRenderer::GenerateBillboardMesh(Mesh& mesh, const unsigned long* list, size_t count, bool buildIndices)
{
    count = std::min(count, (size_t)kMaxQuadsPerMesh);
    const std::vector<TreeInstance>& instances = m_Database->GetInstances();
    const std::vector<Rectf>& areas = m_ImposterTexture->GetAreas();
    m_ScratchPositions.resize_uninitialized(4 * count);
    m_ScratchColors.resize_uninitialized(4 * count);
    m_ScratchUV0.resize_uninitialized(4 * count);
    m_ScratchUV1.resize_uninitialized(4 * count);
    MinMaxAABB bounds;
    for (size_t k = 0; k < count; ++k)
    {
        const unsigned long index = list[k];
        const TreeInstance& instance = instances[index];
        const TreeDatabase::Prototype* prototype = PrototypeOf(*m_Database, instance);
        const Vector3f w = InstanceWorldPosition(index);
        const float h = prototype != nullptr ? prototype->m_TreeHeight : 0.0f;
        const float top = prototype != nullptr ? prototype->m_TreeTop : 0.0f;
        const float width = prototype != nullptr ? prototype->m_TreeWidth : 0.0f;
        const float ws = instance.widthScale, hs = instance.heightScale;
        const float S = std::max(h, width);
        // A prototype without an imposter area gets an empty rectangle, so its quad samples a
        // single column.
        const Rectf r = instance.index >= 0 && (size_t)instance.index < areas.size() ? areas[(size_t)instance.index]
                                                                                   : Rectf(0, 0, 0, 0);
        const ColorRGBAf c((instance.color.r / 255.0f) * (instance.lightmapColor.r / 255.0f),
                           (instance.color.g / 255.0f) * (instance.lightmapColor.g / 255.0f),
                           (instance.color.b / 255.0f) * (instance.lightmapColor.b / 255.0f),
                           (instance.color.a / 255.0f) * (instance.lightmapColor.a / 255.0f));
        // Clamps and rounds to nearest. Colour 200 under lightmap 127 gives about 99.6 and is
        // stored as 100, close to the integer form used for mesh trees.
        auto byte = [](float v) { return (uint8_t)(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f); };
        const ColorRGBA32 packed(byte(c.r), byte(c.g), byte(c.b), byte(c.a));
        // The quad spans the larger of height and width, with the surplus shared between both
        // ends. For height 6, top 5, width 10 and scale 1, S is 10 and the surplus 2 at each end,
        // so it runs from -3 to 7 around the base.
        const float bottom = -hs * ((h - top) + (S - h) / 2.0f), upper = hs * (top + (S - h) / 2.0f);
        const float halfWidth = 0.5f * width * ws;
        const float halfSize = 0.5f * ws * S;
        for (int v = 0; v < 4; ++v)
        {
            const size_t i = 4 * k + (size_t)v;
            const bool rightSide = (v & 1) != 0, topSide = (v & 2) != 0;
            // The four corners share the tree's base position, and their offsets travel in the
            // second texture coordinate. Corner bit 0 selects the right side and bit 1 the top,
            // which is the order WriteQuadIndices expects.
            m_ScratchPositions[i] = w;
            m_ScratchColors[i] = packed;
            m_ScratchUV0[i] = Vector2f(rightSide ? r.x + r.width : r.x, topSide ? halfSize : -halfSize);
            m_ScratchUV1[i] = Vector2f(rightSide ? halfWidth : -halfWidth, topSide ? upper : bottom);
        }
        // Bounds come from the tree's dimensions because the vertices themselves have no extent: a
        // box around them would be flat for a single tree.
        const AABB box(Vector3f(w.x, w.y + hs * (top - h / 2.0f), w.z), Vector3f(halfWidth, 0.5f * h * hs, halfWidth));
        bounds.Encapsulate(box.GetMin());
        bounds.Encapsulate(box.GetMax());
    }
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) |
                              (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1);
    mesh.ResizeVertices((uint32_t)(4 * count), channels);
    mesh.SetVertices(m_ScratchPositions.data(), m_ScratchPositions.size());
    mesh.SetColors(m_ScratchColors.data(), m_ScratchColors.size());
    mesh.SetUv(0, m_ScratchUV0.data(), m_ScratchUV0.size());
    mesh.SetUv(1, m_ScratchUV1.data(), m_ScratchUV1.size());
    if (buildIndices)
    {
        m_ScratchIndices.resize_uninitialized(6 * count);
        WriteQuadIndices(m_ScratchIndices.data(), count);
        mesh.SetIndicesComplex(m_ScratchIndices.data(), (uint32_t)m_ScratchIndices.size(), 0, kPrimitiveTriangles,
                               kBillboardIndexFlags);
    }
    // With no quads nothing was added to the running box, so an explicit empty one is set.
    mesh.SetBounds(count > 0 ? AABB(bounds) : AABB(Vector3f::zero, Vector3f::zero));
}

// ----- LOD trees --------------------------------------------------------------------------------------------------

void TreeRenderer::InitializePrototypeInfos()
{
    // Gathers what trees of one LOD prototype share: the wind asset, the local matrix and level
    // mask of each mesh renderer, and the group's world scale. The entries line up with the
    // prototype indices, so other types keep a default one.
    const std::vector<TreeDatabase::Prototype>& prototypes = m_Database->GetPrototypes();
    m_PrototypeInfos.clear();
    m_PrototypeInfos.resize(prototypes.size());
    for (size_t p = 0; p < prototypes.size(); ++p)
    {
        const TreeDatabase::Prototype& prototype = prototypes[p];
        PrototypeInfo& info = m_PrototypeInfos[p];
        if (prototype.m_Type != kTreeLOD || prototype.m_LODGroup == nullptr)
            continue;
        LODGroup& group = *prototype.m_LODGroup;
        bool windFound = false;
        for (int level = 0; level < group.GetLODCount(); ++level)
        {
            bool treeSeen = false;
            for (const PPtr<Renderer>& reference : group.GetLOD(level).renderers)
            {
                Renderer* renderer = reference;
                if (renderer == nullptr)
                    continue;
                // Within a level the first Tree component found decides; if it has no wind asset,
                // the search moves on to the next level. Once an asset is found, later levels are
                // not searched.
                if (!windFound && !treeSeen)
                    if (Tree* tree = renderer->GetGameObject().QueryComponent<Tree>())
                    {
                        treeSeen = true;
                        if ((SpeedTreeWindAsset*)tree->GetSpeedTreeWindAsset() != nullptr)
                        {
                            info.windAsset = tree->GetSpeedTreeWindAsset();
                            info.windAssetPointer = info.windAsset;
                            windFound = true;
                        }
                    }
                if (dynamic_cast<MeshRenderer*>(renderer) == nullptr)
                    continue;
                // Must be asked before find_or_insert, which would make the entry exist.
                const bool fresh = info.renderers.find(renderer->GetInstanceID()) == info.renderers.end();
                RendererLODInfo& entry = info.renderers.find_or_insert(renderer->GetInstanceID());
                if (fresh)
                    if (Transform* transform = renderer->GetGameObject().QueryComponentTransform())
                        entry.localMatrix.SetTRS(transform->GetLocalPosition(), transform->GetLocalRotation(),
                                                 transform->GetLocalScale());
                // A renderer listed in several levels collects a bit for each: levels 0 and 1 give
                // mask 3. Levels from 32 up do not fit the mask.
                if (level < 32)
                    entry.lodMask |= 1u << level;
            }
        }
        if (Korva::GameObject* object = group.GetGameObjectPtr())
            if (Transform* transform = object->QueryComponentTransform())
                info.lossyScale = transform->GetWorldScaleLossy();
    }
    BillboardBatchManager* manager = GetBillboardBatchManager();
    for (const TreeDatabase::Prototype& prototype : prototypes)
    {
        if (manager == nullptr || prototype.m_BillboardRenderer == nullptr ||
            !prototype.m_BillboardRenderer->GetBillboard().GetInstanceID() != 0)
            continue;
        const PPtr<BillboardAsset> asset = prototype.m_BillboardRenderer->GetBillboard();
        // Prototypes may share an asset. One record for each asset keeps the Register calls equal
        // to the Unregister calls in ClearRenderers.
        bool known = false;
        for (const BillboardRenderers& record : m_BillboardAssetRenderers)
            known = known || record.asset == asset;
        if (known)
            continue;
        manager->Register(asset);
        BillboardRenderers record;
        record.asset = asset;
        record.material = manager->GetMaterialIntermediate(asset);
        record.mesh = manager->GetMesh(asset);
        m_BillboardAssetRenderers.push_back(record);
    }
}

// Builds the nodes of one LOD tree: one for each usable mesh renderer in the mesh levels and, if
// there is a billboard asset, one for the last level. They share a LOD group entry and, when the
// prototype has wind, one wind record. Needs the entries made by InitializePrototypeInfos.
void TreeRenderer::CreateLODRenderersForTree(int instanceIndex)
{
    const TreeInstance& instance = m_Database->GetInstances()[(size_t)instanceIndex];
    const TreeDatabase::Prototype& prototype = *PrototypeOf(*m_Database, instance);
    const PrototypeInfo& info = m_PrototypeInfos[(size_t)instance.index];
    LODGroup& group = *prototype.m_LODGroup;
    const Vector3f w = InstanceWorldPosition((unsigned long)instanceIndex);
    m_InstanceRenderer[(size_t)instanceIndex] = (int)m_LODNodes.size();
    Matrix4x4f instanceMatrix;
    prototype.GetTreeInstanceMatrix(instanceMatrix, w, instance);
    const bool disabled = instance.widthScale == 0.0f || instance.heightScale == 0.0f;

    BillboardAsset* asset = nullptr;
    if (prototype.m_BillboardRenderer != nullptr)
        asset = prototype.m_BillboardRenderer->GetBillboard();
    const int levels = group.GetLODCount();
    // A billboard renderer reserves the last level. With four levels, meshes fill levels 0 to 2
    // and the billboard takes mask 1 << 3 = 8.
    const int meshLevels = prototype.m_BillboardRenderer != nullptr ? std::max(levels - 1, 0) : levels;
    const bool billboardLevel = asset != nullptr && levels > 0;

    int windIndex = -1;
    // Renderers keep the record's index and not its address, because the vector may move its
    // records as more trees are added. An index of -1 means no wind.
    if (info.windAssetPointer != nullptr)
    {
        windIndex = (int)m_LODTreeData.size();
        m_LODTreeData.emplace_back();
        LODTreeInstanceData& data = m_LODTreeData.back();
        data.prototypeIndex = (uint16_t)instance.index;
        TransformAABB(prototype.m_Bounds, instanceMatrix, data.bounds);
        data.windAsset = info.windAssetPointer;
        if (meshLevels > 0)
            SpeedTreeWindManager::PrepareWindProperties(data.meshWindProperties, false);
        if (billboardLevel)
            SpeedTreeWindManager::PrepareWindProperties(data.billboardWindProperties, true);
    }

    const Vector3f& scale = info.lossyScale;
    // The group's size grows with the larger of the horizontal and vertical scales. A group of
    // size 10 at world scale 1, with width 1.2 and height 0.9, counts as 12.
    const float size = group.GetSize() * std::max(std::max(scale.x, scale.z) * instance.widthScale,
                                                  scale.y * instance.heightScale);
    const int groupIndex = m_LODGroupManager.AddLODGroup(group, w, size);

    // Appends a node and its box together, which keeps m_LODNodes and m_LODBounds parallel as
    // CollectTreeRenderers requires.
    auto addNode = [&](TreeIntermediateRenderer* renderer, int layer, uint32_t mask, const AABB& box) {
        SceneNode node;
        node.renderer = renderer;
        node.layer = layer;
        node.lodIndexDataIndex = (uint16_t)m_LODGroupManager.GetManagerID();
        node.lodGroup = (uint16_t)groupIndex;
        node.lodIndexMask = mask;
        node.disable = disabled;
        m_LODNodes.push_back(node);
        m_LODBounds.push_back(box);
    };
    for (int level = 0; level < meshLevels; ++level)
        for (const PPtr<Renderer>& reference : group.GetLOD(level).renderers)
        {
            MeshRenderer* meshRenderer = dynamic_cast<MeshRenderer*>((Renderer*)reference);
            if (meshRenderer == nullptr || (Mesh*)meshRenderer->GetSharedMesh() == nullptr)
                continue;
            auto found = info.renderers.find(meshRenderer->GetInstanceID());
            const Matrix4x4f local = found != info.renderers.end() ? found->second.localMatrix : Matrix4x4f::identity;
            const uint32_t mask = found != info.renderers.end() ? found->second.lodMask : 1u << level;
            Matrix4x4f matrix;
            // The renderer's own offset within the prototype is applied first, then the placement
            // of the tree.
            MultiplyMatrices3x4(instanceMatrix, local, matrix);
            LODTreeInstanceRenderer* renderer =
                new LODTreeInstanceRenderer(this, instanceIndex, *meshRenderer, matrix, windIndex);
            if (renderer == nullptr)
                continue;
            ApplyProbe(*renderer, instanceIndex);
            AABB box;
            TransformAABB(meshRenderer->GetSharedMesh()->GetLocalAABB(), matrix, box);
            addNode(renderer, meshRenderer->GetGameObject().GetLayer(), mask, box);
        }
    if (billboardLevel)
    {
        const bool probes = prototype.m_BillboardRenderer->GetLightProbeUsage() != 0;
        BillboardTreeInstanceRenderer* renderer =
            new BillboardTreeInstanceRenderer(this, instanceIndex, windIndex, asset, probes);
        if (renderer == nullptr)
            return;
        const Vector3f s = InstanceScale(instance);
        Matrix4x4f matrix;
        matrix.SetTranslate(w);
        const AABB local(Scale(prototype.m_Bounds.GetCenter(), s), Scale(prototype.m_Bounds.GetExtent(), s));
        renderer->Initialize(matrix, local, PPtr<Korva::Material>(), 0, prototype.m_BillboardRenderer->GetCastShadows(),
                             prototype.m_BillboardRenderer->GetReceiveShadows());
        for (BillboardRenderers& record : m_BillboardAssetRenderers)
            if (record.asset == PPtr<BillboardAsset>(asset))
            {
                renderer->UpdateMaterialAndMesh(record.material, record.mesh);
                // Recorded just before addNode, so the size is the index of the billboard node
                // about to be added. RenderLODTrees uses these indices to find the nodes to
                // refresh.
                record.nodes.push_back((int)m_LODNodes.size());
            }
        ApplyProbe(*renderer, instanceIndex);
        const bool complete = renderer->GetMesh() != nullptr && (Korva::Material*)renderer->GetMaterial(0) != nullptr;
        addNode(renderer, prototype.m_BillboardRenderer->GetGameObject().GetLayer(), 1u << (levels - 1),
                AABB(w + local.GetCenter(), local.GetExtent()));
        // A billboard whose mesh or material is not available yet starts disabled; RenderLODTrees
        // enables it when the manager supplies both.
        m_LODNodes.back().disable = disabled || !complete;
    }
}

// Brings the LOD nodes in line with the quality settings, the layer and the billboard manager's
// present resources.
void TreeRenderer::RenderLODTrees(int layer)
{
    if (QualitySettings* quality = GetQualitySettingsPtr())
    {
        m_LODGroupManager.SetLODBias(quality->GetCurrent().lodBias);
        m_LODGroupManager.SetMaximumLODLevel(quality->GetCurrent().maximumLODLevel);
    }
    if (layer != m_Layer)
        for (SceneNode& node : m_LODNodes)
            node.layer = layer;
    BillboardBatchManager* manager = GetBillboardBatchManager();
    if (manager == nullptr || m_Database == nullptr)
        return;
    const std::vector<TreeInstance>& instances = m_Database->GetInstances();
    for (BillboardRenderers& record : m_BillboardAssetRenderers)
    {
        Korva::Material* material = manager->GetMaterialIntermediate(record.asset);
        Mesh* mesh = manager->GetMesh(record.asset);
        // Nodes are touched only when the manager hands out a different mesh or material for the
        // asset, so an ordinary call costs one comparison for each asset.
        if (material == record.material && mesh == record.mesh)
            continue;
        record.material = material;
        record.mesh = mesh;
        for (int index : record.nodes)
        {
            SceneNode& node = m_LODNodes[(size_t)index];
            BillboardTreeInstanceRenderer& renderer = *static_cast<BillboardTreeInstanceRenderer*>(node.renderer);
            renderer.UpdateMaterialAndMesh(material, mesh);
            const TreeInstance& instance = instances[(size_t)renderer.GetInstanceIndex()];
            // Zero scale is tested again, since otherwise a newly supplied mesh would enable a
            // tree that was disabled for its size.
            node.disable = material == nullptr || mesh == nullptr || instance.widthScale == 0.0f ||
                           instance.heightScale == 0.0f;
        }
    }
}

// Resolves the wind asset references again and passes changed pointers on to the tree records, so
// that ComputeWindProperties does not use a pointer to an asset since replaced or unloaded.
void TreeRenderer::UpdateWindAssetPointers()
{
    bool changed = false;
    for (PrototypeInfo& info : m_PrototypeInfos)
    {
        SpeedTreeWindAsset* pointer = info.windAsset;
        changed = changed || pointer != info.windAssetPointer;
        info.windAssetPointer = pointer;
    }
    if (!changed)
        return;
    for (LODTreeInstanceData& data : m_LODTreeData)
        if (data.prototypeIndex < m_PrototypeInfos.size())
            data.windAsset = m_PrototypeInfos[data.prototypeIndex].windAssetPointer;
}

// Returns the wind block for one tree, computing it on first demand after CollectTreeRenderers has
// cleared the flags. The tree's mesh and billboard renderers share the record, so its wind
// advances once however many of them ask.
void TreeRenderer::ComputeWindProperties(int index, bool billboard, MaterialPropertyBlock*& block, bool& hasWind,
                                         float& time)
{
    block = nullptr;
    hasWind = false;
    time = 0.0f;
    // A tree without wind, including index -1, gets a null block, false and time 0, so callers
    // must test the block.
    if (index < 0 || (size_t)index >= m_LODTreeData.size() || m_LODTreeData[(size_t)index].windAsset == nullptr)
        return;
    LODTreeInstanceData& data = m_LODTreeData[(size_t)index];
    if ((data.flags & LODTreeInstanceData::kWindComputed) == 0)
    {
        SpeedTreeWindManager* manager = SpeedTreeWindManager::GetInstance();
        const SpeedTreeWindManager::WindData* wind =
            manager != nullptr ? manager->TickWind(data.windInstance, data.bounds, *data.windAsset) : nullptr;
        // The computed flag is set even when no wind came back, so a failed tick is not repeated
        // for the tree's other renderers.
        data.flags = LODTreeInstanceData::kWindComputed | (wind != nullptr ? LODTreeInstanceData::kWindFound : 0);
        // A block that PrepareWindProperties did not set up is still empty and is skipped. With
        // null wind data the fill still runs.
        if (!data.meshWindProperties.IsEmpty())
            SpeedTreeWindManager::FillWindProperties(data.meshWindProperties, true, false, wind, data.windInstance);
        if (!data.billboardWindProperties.IsEmpty())
            SpeedTreeWindManager::FillWindProperties(data.billboardWindProperties, true, true, wind,
                                                     data.windInstance);
    }
    // The pointer leads into m_LODTreeData, so it is good only until the renderers are cleared or
    // rebuilt.
    block = billboard ? &data.billboardWindProperties : &data.meshWindProperties;
    hasWind = (data.flags & LODTreeInstanceData::kWindFound) != 0;
    time = data.windInstance.m_OscillationTimes[0];
}

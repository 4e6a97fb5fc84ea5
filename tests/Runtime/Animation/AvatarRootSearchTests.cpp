/*
 * Checks path hashing, the search for a child by hash and the choice of an avatar's root
 * transform, all on small hierarchies built in memory. RootSearchSkeleton turns a list of node
 * names into the skeleton and name hashes a search needs, while the fixture's Build makes matching
 * game objects and returns their transforms by path. The tests then compare scores and winners for
 * two modes: by path hash, where the nesting must agree, and by name hash, where just the direct
 * children of a candidate count. The last test also repeats each search with a plain scan as a
 * reference.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AvatarTestSupport.h"
#include "Runtime/Animation/AvatarRootSearch.h"
#include "Runtime/talvine/crc32.h"

namespace
{
namespace skeleton = talvine::skeleton;

// A skeleton in node order from (name, parent) pairs; IDs are path hashes below the root, name IDs the names' own.
struct RootSearchSkeleton
{
    // The skeleton's memory comes from this allocator, so the skeleton is valid only while the
    // struct lives. Keep the struct in scope for as long as a search uses the raw pointer.
    talvine::memory::ChainedAllocator alloc{4096};
    skeleton::Skeleton* skeleton = nullptr;
    std::vector<uint32_t> nameIDs;

    RootSearchSkeleton(const std::vector<std::pair<std::string, int> >& nodes)
    {
        skeleton = skeleton::CreateSkeleton(int32_t(nodes.size()), 0, alloc);
        std::vector<std::string> paths(nodes.size());
        // A parent must come before its children in the list, because the loop reads
        // paths[parent], which is filled in only once the parent itself has been visited.
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            const int parent = nodes[i].second;
            skeleton->m_Node[i].m_ParentId = parent;
            // The root's path stays empty, so its children get their bare name without a leading
            // slash: in the test rig node 1 hashes "Hips", node 2 "Hips/Spine" and node 3
            // "Hips/Spine/Chest".
            if (parent >= 0)
                paths[i] = paths[size_t(parent)].empty() ? nodes[i].first : paths[size_t(parent)] + "/" + nodes[i].first;
            skeleton->m_ID[i] = talvine::crc32::calculate(paths[i].c_str());
            nameIDs.push_back(talvine::crc32::calculate(nodes[i].first.c_str()));
        }
    }
};

// The rig of the tests: a root with Hips, Spine under the hips, Chest under the spine, a left leg under the hips.
const std::vector<std::pair<std::string, int> > kRootSearchRig = {
    {"", -1}, {"Hips", 0}, {"Spine", 1}, {"Chest", 2}, {"LeftUpLeg", 1}};

class AvatarRootSearchTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeAvatarTestClasses(); }
    void TearDown() override
    {
        // Destroying the parentless objects with their hierarchies covers what Build made, and it
        // also happens when a test stops early on a failed assertion.
        for (Korva::GameObject* root : m_Roots)
            DestroyHierarchy(root);
    }

    // Game objects from "Name" or "Parent/.../Name" paths, in order; the first is the root.
    std::map<std::string, Transform*> Build(const std::vector<std::string>& paths)
    {
        // Both maps are keyed by the full path, so two objects of the same name under different
        // parents stay apart. A parent has to be listed before its children, since objects.at
        // throws for a path not yet built.
        std::map<std::string, Korva::GameObject*> objects;
        std::map<std::string, Transform*> transforms;
        for (const std::string& path : paths)
        {
            const size_t slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            Korva::GameObject* parent = slash == std::string::npos ? nullptr : objects.at(path.substr(0, slash));
            Korva::GameObject* object = NewGameObjectWithTransform(name.c_str(), parent);
            if (parent == nullptr)
                m_Roots.push_back(object);
            objects[path] = object;
            transforms[path] = object->QueryComponentTransform();
        }
        return transforms;
    }

    std::vector<Korva::GameObject*> m_Roots;
};

TEST_F(AvatarRootSearchTest, PathHashesExtendTheRunningState)
{
    // AppendPathToHash returns the running state before the final inversion, so it can be extended
    // further. The ~ turns it into the finished CRC-32 for the comparison.
    const uint32_t hips = AppendPathToHash(talvine::crc32(), "Hips");
    EXPECT_EQ(0xDED10611u, ~hips); // zlib's crc32 of "Hips"
    talvine::crc32 path;
    path.process_string("Hips");
    EXPECT_EQ(hips, path.state());
    EXPECT_EQ(0x8C21C2CEu, ~AppendPathToHash(path, "Spine")); // of "Hips/Spine": the separator only between names
    // An empty name adds neither characters nor a separator, which leaves the initial state of all
    // ones.
    EXPECT_EQ(0xFFFFFFFFu, AppendPathToHash(talvine::crc32(), ""));
}

TEST_F(AvatarRootSearchTest, FindChildWithIDStartsAtTheGivenChildAndWraps)
{
    std::map<std::string, Transform*> t = Build({"Rig", "Rig/Arm", "Rig/Spine", "Rig/Leg", "Rig/Spine2"});
    // Two siblings now share the name "Spine", at child indices 1 and 3, while the map still finds
    // the renamed one under its old path "Rig/Spine2".
    t["Rig/Spine2"]->GetGameObject().SetName("Spine");
    const uint32_t id = talvine::crc32::calculate("Spine");
    // Starting at 2 passes over Leg and reaches index 3. Starting at 5, past the four children,
    // still ends at index 1, the first match from the front.
    const struct
    {
        int start;
        const char* expected;
    } cases[] = {{0, "Rig/Spine"}, {1, "Rig/Spine"}, {2, "Rig/Spine2"}, {3, "Rig/Spine2"}, {5, "Rig/Spine"}};
    for (const auto& c : cases)
    {
        talvine::crc32 childPath;
        Transform* found = FindChildWithID(t["Rig"], talvine::crc32(), id, childPath, c.start);
        EXPECT_EQ(t[c.expected], found) << c.start;
        // The search also hands back the hash state of the child it found, whose checksum has to
        // equal the wanted ID.
        EXPECT_EQ(id, childPath.checksum());
    }
    talvine::crc32 unused;
    EXPECT_EQ(nullptr, FindChildWithID(t["Rig"], talvine::crc32(), 12345u, unused, 0));
    EXPECT_EQ(nullptr, FindChildWithID(t["Rig/Arm"], talvine::crc32(), id, unused, 0));
}

TEST_F(AvatarRootSearchTest, RigUnderTheAnimatorIsFound)
{
    RootSearchSkeleton rig(kRootSearchRig);
    std::map<std::string, Transform*> t =
        Build({"Animator", "Animator/Props", "Animator/Props/Box", "Animator/Rig", "Animator/Rig/Hips",
               "Animator/Rig/Hips/Spine", "Animator/Rig/Hips/Spine/Chest", "Animator/Rig/Hips/LeftUpLeg"});
    // The score is 4 because the four nodes below the skeleton's root are found at their paths;
    // the root node itself adds nothing.
    EXPECT_EQ(4, HiearchyMatches(t["Animator/Rig"], rig.skeleton, 0, talvine::crc32()));
    EXPECT_EQ(t["Animator/Rig"], FindAvatarRoot(rig.skeleton, rig.nameIDs.data(), *t["Animator"], true));

    std::map<std::string, Transform*> flat =
        Build({"Flat", "Flat/Props", "Flat/Rig", "Flat/Rig/Hips", "Flat/Rig/Spine", "Flat/Rig/Chest",
               "Flat/Rig/LeftUpLeg"});
    // The bones are all siblings here, so by path only Hips would match. Comparing names alone
    // still finds the four of them.
    EXPECT_EQ(4, HiearchyMatchesOpt(flat["Flat/Rig"], rig.skeleton, rig.nameIDs.data()));
    EXPECT_EQ(flat["Flat/Rig"], FindAvatarRoot(rig.skeleton, rig.nameIDs.data(), *flat["Flat"], false));

    std::map<std::string, Transform*> none = Build({"Other", "Other/Props", "Other/Props/Box"});
    EXPECT_EQ(nullptr, FindAvatarRoot(rig.skeleton, rig.nameIDs.data(), *none["Other"], true));
    EXPECT_EQ(nullptr, FindAvatarRoot(rig.skeleton, rig.nameIDs.data(), *none["Other"], false));
}

TEST_F(AvatarRootSearchTest, FindAvatarRootCases)
{
    RootSearchSkeleton rig(kRootSearchRig);
    RootSearchSkeleton loneRoot({{"", -1}});
    // "Spine" twice among the name IDs: a child named so counts twice in the optimised mode.
    RootSearchSkeleton twice({{"", -1}, {"Hips", 0}, {"Spine", 1}, {"Spine", 0}});
    // In the two cases of the optimised mode, R1 with Hips and Chest scores 1 against 2 for R2,
    // whose Spine equals two name IDs; then X and R2 both score 1 and X wins as the earlier one,
    // while R1, with Hips two levels down, scores 0.
    const struct
    {
        const char* what;
        RootSearchSkeleton* skeleton;
        bool hierarchy;
        std::vector<std::string> paths;
        const char* expected; // null: no winner
    } cases[] = {
        {"own transform first", &rig, true, {"A", "A/Hips", "A/Hips/Spine", "A/Hips/Spine/Chest", "A/Props"}, "A"},
        {"no node under the root", &loneRoot, true, {"A", "A/Hips"}, nullptr},
        {"equal scores: earlier in pre-order", &rig, true, {"A", "A/R1", "A/R1/Hips", "A/R2", "A/R2/Hips"}, "A/R1"},
        {"deeper match beats shallower", &rig, true,
         {"A", "A/R1", "A/R1/Hips", "A/R2", "A/R2/Hips", "A/R2/Hips/Spine"}, "A/R2"},
        {"optimised: counted once per equal ID", &twice, false,
         {"A", "A/R1", "A/R1/Hips", "A/R1/Chest", "A/R2", "A/R2/Spine"}, "A/R2"},
        {"optimised: only direct children", &rig, false, {"A", "A/R1", "A/R1/X", "A/R1/X/Hips", "A/R2", "A/R2/Hips"},
         "A/R1/X"},
    };
    for (const auto& c : cases)
    {
        std::map<std::string, Transform*> t = Build(c.paths);
        Transform* root = t[c.paths[0]];
        Transform* found = FindAvatarRoot(c.skeleton->skeleton, c.skeleton->nameIDs.data(), *root, c.hierarchy);
        EXPECT_EQ(c.expected != nullptr ? t[c.expected] : nullptr, found) << c.what;

        // The early stop gives what a full scan of every candidate gives.
        dynamic_array<Transform*> list;
        // The list holds the root first and then its descendants, and the order matters for the
        // scan below, which settles ties by position.
        BuildTransformList(*root, list);
        ASSERT_EQ(c.paths.size(), list.size());
        EXPECT_EQ(root, list[0]);
        int best = 0;
        Transform* winner = nullptr;
        for (Transform* candidate : list)
        {
            const int score = c.hierarchy
                                  ? HiearchyMatches(candidate, c.skeleton->skeleton, 0, talvine::crc32())
                                  : HiearchyMatchesOpt(candidate, c.skeleton->skeleton, c.skeleton->nameIDs.data());
            // The strict comparison keeps the earliest of equal scores, and starting from 0 means
            // that a hierarchy without a match has no winner, as in the lone root case.
            if (score > best)
            {
                best = score;
                winner = candidate;
            }
        }
        EXPECT_EQ(winner, found) << c.what;
    }
}
} // namespace

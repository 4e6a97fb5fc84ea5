/*
 * Scores the transforms at and below a root against an avatar skeleton and picks the best fit.
 * FindAvatarRoot lists the candidates in pre-order and scores them with HiearchyMatches, which
 * walks both trees together by path hash, or with HiearchyMatchesOpt, which looks at the names of
 * direct children. Paths travel downwards as unfinished CRC states, so going one level deeper
 * hashes just the new name.
 */
#include "Runtime/Animation/AvatarRootSearch.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace
{
// The running state of `path` extended by `name`.
talvine::crc32 AvatarRootExtendPath(const talvine::crc32& path, const char* name)
{
    talvine::crc32 extended = path;
    // State 0xFFFFFFFF means an empty path, so the first name gets no slash: "Hips" then "Spine"
    // hashes as "Hips/Spine".
    if (extended.state() != 0xFFFFFFFFu)
        extended.process_bytes("/", 1);
    extended.process_string(name);
    return extended;
}
}

uint32_t AppendPathToHash(const talvine::crc32& path, const char* name)
{
    return AvatarRootExtendPath(path, name).state();
}

Transform* FindChildWithID(Transform* parent, const talvine::crc32& parentPath, uint32_t id, talvine::crc32& childPath,
                           int start)
{
    const size_t count = parent->GetChildrenCount();
    if (count == 0)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        // Wraps round so that each child is visited once: 4 children from start 3 give 3, 0, 1, 2.
        // The return for 0 children keeps the modulo valid.
        Transform* child = parent->GetChildPtr((size_t(uint32_t(start)) + i) % count);
        if (child == nullptr)
            continue;
        const talvine::crc32 candidate = AvatarRootExtendPath(parentPath, child->GetName());
        // The ID is compared with the finished checksum, but the caller gets the unfinished state
        // so that it can append deeper names.
        if (candidate.checksum() == id)
        {
            childPath = candidate;
            return child;
        }
    }
    return nullptr;
}

int HiearchyMatches(Transform* transform, const talvine::skeleton::Skeleton* skeleton, int node,
                    const talvine::crc32& path)
{
    if (node < 0 || uint32_t(node) >= skeleton->m_Count)
        return 0;
    // Doubles as the start of the next search: when children and nodes share their order and none
    // is missing, the first try hits.
    int found = 0;
    int result = 0;
    // Children come after their parent in node order; a node is never its own child.
    for (uint32_t j = uint32_t(node) + 1; j < skeleton->m_Count; ++j)
    {
        if (skeleton->m_Node[j].m_ParentId != node)
            continue;
        talvine::crc32 childPath;
        Transform* child = FindChildWithID(transform, path, skeleton->m_ID[j], childPath, found);
        if (child != nullptr)
        {
            // One for the child plus the matches below it. A node that is not found adds nothing,
            // and its descendants are not tried.
            result += HiearchyMatches(child, skeleton, int(j), childPath) + 1;
            ++found;
        }
    }
    return result;
}

int HiearchyMatchesOpt(Transform* transform, const talvine::skeleton::Skeleton* skeleton, const uint32_t* nameIDs)
{
    const size_t count = transform->GetChildrenCount();
    if (count == 0 || nameIDs == nullptr)
        return 0;
    int result = 0;
    for (size_t i = 0; i < count; ++i)
    {
        Transform* child = transform->GetChildPtr(i);
        if (child == nullptr)
            continue;
        const uint32_t hash = talvine::crc32::calculate(child->GetName());
        for (uint32_t j = 0; j < skeleton->m_Count; ++j)
            if (hash == nameIDs[j])
                ++result;
    }
    return result;
}

void BuildTransformList(Transform& root, dynamic_array<Transform*>& list)
{
    list.push_back(&root);
    const size_t count = root.GetChildrenCount();
    for (size_t i = 0; i < count; ++i)
        if (Transform* child = root.GetChildPtr(i))
            BuildTransformList(*child, list);
}

Transform* FindAvatarRoot(const talvine::skeleton::Skeleton* skeleton, const uint32_t* nameIDs, Transform& root,
                          bool hasTransformHierarchy)
{
    if (skeleton == nullptr)
        return nullptr;
    dynamic_array<Transform*> candidates(kMemTempAlloc);
    candidates.reserve(size_t(skeleton->m_Count) * 2);
    BuildTransformList(root, candidates);
    int best = 0;
    Transform* winner = nullptr;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        // Node 0 stands for the candidate itself with an empty path, so the candidate's own name
        // is not compared.
        const int score = hasTransformHierarchy
                              ? HiearchyMatches(candidates[i], skeleton, 0, talvine::crc32())
                              : HiearchyMatchesOpt(candidates[i], skeleton, nameIDs);
        if (score > best)
        {
            best = score;
            winner = candidates[i];
        }
        // A later candidate has fewer transforms below it than are left in the list, so at one
        // match per transform it cannot win. With 10 candidates, a best of 7 stops the search at i
        // = 2.
        if (uint32_t(best) >= uint32_t(candidates.size() - i - 1))
            break;
    }
    return winner;
}

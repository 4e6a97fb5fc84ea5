#pragma once

// The seeded path of a run and where the ball turns on it, from the script random's draws, for the tests that play
// a run of the built game with taps at the turns.
#include <vector>

#include "Runtime/Math/Random.h"

namespace seededrun
{
// The ball's speed relative to the floor, units per second.
const float kSpeed = 2.2f;

// The direction of each step after the first tile (0 +x, 1 +z) and whether the tile of that step carries a gem.
struct Step
{
    int direction;
    bool gem;
};

// The path the controller lays out for the seed. The floor takes the script random's first draws: per tile one of
// two directions, then one of five for the gem.
inline std::vector<Step> SeededPath(unsigned seed)
{
    Rand random(seed);
    std::vector<Step> steps;
    int counter = 0;
    for (int i = 0; i < 43; ++i)
    {
        const int r = (int)(random.Get() % 2u);
        const bool alongX = (r == 0 && counter < 3) || (r == 1 && counter <= -5);
        counter += alongX ? 1 : -1;
        const bool gem = random.Get() % 5u == 0;
        steps.push_back({alongX ? 0 : 1, gem});
    }
    return steps;
}

// Distances the ball covers relative to the floor, from the start, at which it turns up to the first gem: on the
// platform it turns to +z after 2.5 units and back to +x after 5; from the first tile (6.5 units) on, at the centre
// of each tile before a change of direction.
inline std::vector<double> TurnsUpToFirstGem(const std::vector<Step>& path)
{
    std::vector<double> turns = {2.5, 5.0};
    int direction = 0;
    double distance = 6.5; // centre of the first tile
    bool gem = false;
    for (size_t i = 0; i < path.size() && !gem; ++i)
    {
        if (path[i].direction != direction)
        {
            turns.push_back(distance);
            direction = path[i].direction;
        }
        distance += 1.0;
        gem = path[i].gem;
    }
    return turns;
}
}

#pragma once

// Stand-in until scene culling is built: the results of one camera's cull hold nothing but whether the cull ran.
class CullResults
{
public:
    bool isCulled = false;
};

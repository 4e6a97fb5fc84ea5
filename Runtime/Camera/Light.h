#pragma once

// Stand-in until lights are built: the normalised attenuation curve the built-in attenuation texture samples.
class Light
{
public:
    // 1 / (1 + 25 d), fading linearly to 0 between d = 0.64 and 1; 0 beyond 1.
    static float AttenuateNormalized(float distance)
    {
        if (distance > 1.0f)
            return 0.0f;
        float value = 1.0f / (1.0f + 25.0f * distance);
        if (distance >= 0.64f)
            value *= 1.0f - (distance - 0.64f) / 0.36f;
        return value;
    }
};

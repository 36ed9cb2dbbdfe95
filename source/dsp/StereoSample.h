/*
 * Carries one left and right sample pair, silent by default.
 */
#pragma once

namespace orvalen
{

struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

} // namespace orvalen

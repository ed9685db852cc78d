// Distance fog for the world program: the built-in world sources extended, at link time, by a stage
// that runs the built-in shading unchanged and then blends the result towards the sky colour with
// the horizontal distance from the camera. Constant text in, new text out; any thread.
#pragma once

#include <string>

namespace render {

/// The built-in vertex source with its entry point renamed and a new one that calls it and passes
/// the horizontal distance of the vertex from `u_FogOrigin` (world x, z) on as `FogDistance`.
std::string foggedWorldVertexSource();
/// The built-in fragment source with its entry point renamed and a new one that calls it and mixes
/// its colour towards `u_FogColor` by smoothstep over `u_FogRange` (start, end in blocks); alpha and
/// discards stay as they are, and where the distance is below the start the colour is untouched.
/// With `u_Translucent` set (the translucent pass) the alpha is the texel's own, for blending; with
/// `u_Immersion.a` above 0 (the eye inside water or lava) the colour is tinted towards
/// `u_Immersion.rgb` and fogged into it with that density per block of view distance.
std::string foggedWorldFragmentSource();

} // namespace render

// The process-wide generator of the mob systems.
// Main thread only (spawn and the fixed step); it has no lock.
#include "world/entities/sample_random.h"

namespace world {

SampleRandom& mobRandom() {
    static SampleRandom generator;
    return generator;
}

void resetMobRandom() {
    mobRandom().reset();
}

} // namespace world

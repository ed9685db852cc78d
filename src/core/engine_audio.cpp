// The engine's sounds: the audio engine started at the settings' volume, and the cues of each frame's
// input step — a dug block, a placed block, footsteps paced by the distance walked, splashes in water.
// Main thread; reads the cells the world recorded the input step writing, and the camera; plays through
// the audio engine.
#include <cmath>
#include <span>
#include <string>

#include <spdlog/spdlog.h>

#include "audio/audio.h"
#include "core/engine.h"
#include "core/game/player.h"
#include "utils/settings.h"
#include "world/block.h"
#include "world/world_limits.h"

namespace core {

namespace {

// 0 mutes; 1 is the synthesised sounds' full level.
const utils::NumberSetting AUDIO_VOLUME{"audio.volume", 0.8, 0.0, std::nextafter(1.0, 2.0)};
// "system" plays on the system's default device; "null" on miniaudio's silent null device, which needs
// no sound system (headless runs, and the tests, which must not depend on the machine's sound server).
const utils::StringSetting AUDIO_BACKEND{"audio.backend", "system"};

bool isWater(uint16_t id) {
    return id == world::STILL_WATER || id == world::FLUID_RUNNY;
}

} // namespace

void Engine::startAudio() {
    setAudioVolume(float(AUDIO_VOLUME.read(settings).value_or(0.8)));
    const std::string backend = AUDIO_BACKEND.read(settings);
    if (backend != "system" && backend != "null")
        spdlog::warn(
            "[audio] audio.backend \"{}\" is neither \"system\" nor \"null\"; using the system's device",
            backend.substr(0, 64));
    audioReady = initAudio(backend == "null" ? AudioBackends::Null : AudioBackends::Defaults);
}

glm::vec3 Engine::feetPosition() const {
    return playerController.view.cameraPos - glm::vec3(0.0f, game::EYE_HEIGHT_BLOCKS, 0.0f);
}

void Engine::playSounds(std::span<const world::CellWrite> writes, glm::vec3 feetBefore) {
    if (!audioReady) return;
    // One cue a frame, for what the input step did first.
    if (const game::EditCue cue = game::editCue(writes); cue != game::EditCue::None)
        playSound(cue == game::EditCue::Dig ? audio::Sound::Dig : audio::Sound::Place);
    const glm::vec3 feet = feetPosition();
    const float walked = std::hypot(feet.x - feetBefore.x, feet.z - feetBefore.z);
    // The feet's own cell, a little above the sole so that standing on a surface reads the air above it.
    const uint16_t feetCell =
        world.getBlock(world::cellCoord(feet.x), world::cellCoord(feet.y + 0.1f), world::cellCoord(feet.z))
            .id;
    // A teleport (a restored save, a rescue from below the world) is no walk.
    if (walked > 2.0f) return;
    if (std::optional<audio::Sound> step =
            footsteps.advance(walked, playerController.body.onGround, isWater(feetCell)))
        playSound(*step);
}

} // namespace core

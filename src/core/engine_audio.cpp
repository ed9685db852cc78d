// The engine's sounds: the audio engine started at the settings' volume, and the cues of each frame's
// input step — a dug block, a placed block, footsteps paced by the distance walked, splashes in water.
// Main thread; reads the world's cells and the camera, plays through the audio engine.
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "audio/audio.h"
#include "core/engine.h"
#include "core/game/player.h"
#include "utils/settings.h"
#include "world/block.h"
#include "world/raycast.h"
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

Engine::SoundProbe Engine::probeSounds() const {
    SoundProbe probe;
    const game::PlayerView& camera = playerController.view;
    probe.feet = camera.cameraPos - glm::vec3(0.0f, game::EYE_HEIGHT_BLOCKS, 0.0f);
    world::RaycastHit hit =
        world::raycastBlock(camera.cameraPos, camera.cameraFront, game::REACH_BLOCKS, world);
    if (hit.hit) {
        probe.targetHit = true;
        probe.target = hit.block;
        probe.adjacent = hit.block + hit.normal;
        probe.targetId = world.getBlock(probe.target).id;
        probe.adjacentId = world.getBlock(probe.adjacent).id;
    }
    return probe;
}

void Engine::playSounds(const SoundProbe& before) {
    if (!audioReady) return;
    if (before.targetHit) {
        if (before.targetId != 0 && world.getBlock(before.target).id == 0)
            playSound(audio::Sound::Dig);
        else if (before.adjacentId == 0 && world.getBlock(before.adjacent).id != 0)
            playSound(audio::Sound::Place);
    }
    const glm::vec3 feet = playerController.view.cameraPos - glm::vec3(0.0f, game::EYE_HEIGHT_BLOCKS, 0.0f);
    const float walked = std::hypot(feet.x - before.feet.x, feet.z - before.feet.z);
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

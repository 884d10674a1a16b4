#pragma once
// The two volumes: the MIDI output's, a word read once at start and reduced
// to a level (VolumeWord.h), and the MP3 volume the bar sends to the media
// player's device.
#include "platform/mci/MediaDevice.h"

#include <cstdint>

namespace volume {

// The player's device, which both MIDI volume functions address as their
// output device too; 0 once the player has been released.
std::uint32_t deviceOf(const platform::MediaDevice *player);

// Sends the MP3 volume (1..1000) to the device the player holds, and to the
// one it holds ahead for the entry due next (MediaDevice::OpenAhead). The result
// is not looked at: no device, the sequencer or a refused value leave
// things as they were, silently.
void SetMPVolume(platform::MediaDevice *Player, std::int32_t Volume);

} // namespace volume

// The MIDI output volume (read once at start, held by the hidden ScrollBar1)
// and the MP3 volume bar ScrollBar2.
#include "app/PlayAudio.h"

// TODO: read the MIDI volume into VolumeBuffer and set both bars.
void TFormReadAudio::VolumeInit() {}

// TODO: 65535 divided by ScrollBar1's maximum.
std::int32_t TFormReadAudio::GetSlideBar() { return 0; }

// TODO: write the MIDI volume for ScrollBar1's level.
void TFormReadAudio::ScrollBar1Change(QObject *) {}

// TODO: send ScrollBar2's position as the MP3 volume.
void TFormReadAudio::ScrollBar2Change(QObject *) {}

// TODO: the MCI set-audio command to the player's device.
void SetMPVolume(platform::MediaPlayer *, std::int32_t) {}

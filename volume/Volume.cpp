// The MIDI output volume (read once at start, held by the hidden ScrollBar1)
// and the MP3 volume bar ScrollBar2.
#include "app/PlayAudio.h"
#include "volume/VolumeWord.h"

namespace {

const QString CannotSetVolume = QStringLiteral("غير ممكن تعديل الصوت");

// The player's device, which both MIDI volume functions address as their
// output device too; 0 once the player has been released.
std::uint32_t deviceOf(const platform::MediaPlayer *player)
{
    return player ? player->DeviceID() : 0;
}

} // namespace

// First activation step. Setting the bars runs their change handlers when
// the position really changes: ScrollBar1's writes the level back to the
// MIDI output (only from level 2 up, the bar starts at 1), ScrollBar2's
// always sends its volume to the device open at that moment.
void TFormReadAudio::VolumeInit()
{
    std::uint32_t local = 0;
    std::uint32_t *buffer = VolumeBuffer ? VolumeBuffer.get() : &local;
    // A failed read is not looked at: the buffer's word is taken as it is.
    services_.midiOut.midiOutGetVolume(deviceOf(MediaPlayer1), buffer);
    MidiVolume = *buffer;
    ScrollBar1->setValue(volume::levelOf(MidiVolume, GetSlideBar())); // 0 is raised to 1
    ScrollBar2->setValue(ScrollBar1->value() * 100);
}

std::int32_t TFormReadAudio::GetSlideBar()
{
    return 65535 / ScrollBar1->maximum();
}

void TFormReadAudio::ScrollBar1Change(QObject *)
{
    MidiVolume = volume::wordFor(ScrollBar1->value(), GetSlideBar());
    if (services_.midiOut.midiOutSetVolume(deviceOf(MediaPlayer1), MidiVolume) != 0)
        services_.dialogs.showMessage(CannotSetVolume, app() ? app()->Title() : QString());
}

void TFormReadAudio::ScrollBar2Change(QObject *)
{
    SetMPVolume(MediaPlayer1, ScrollBar2->value());
}

// The set-audio command (volume item, the value) to the player's device. Its
// result is not looked at: no device, the sequencer or a refused value leave
// things as they were, silently.
void SetMPVolume(platform::MediaPlayer *Player, std::int32_t Volume)
{
    if (Player != nullptr && Player->mci() != nullptr)
        Player->mci()->setAudioVolume(Player->DeviceID(), static_cast<std::uint32_t>(Volume));
}

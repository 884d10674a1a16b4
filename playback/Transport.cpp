// The player's button bar and the hidden image buttons. The transport never
// touches the play list or FileIndex: "next" moves the current entry to its
// end and the sequencer's tick loads the following one.
#include "app/PlayAudio.h"

// Runs after a press's default action (which throws, skipping this, when
// the player holds no device). "Previous" has moved the entry to its start
// and left it stopped: play it again from there.
void TFormReadAudio::MediaPlayer1PostClick(QObject *, platform::MediaPlayer::TMPBtnType Button)
{
    if (Button == platform::MediaPlayer::btPrev)
        MediaPlayer1->Play();
}

void TFormReadAudio::BtnPlayClick(QObject *Sender)
{
    Button2Click(Sender);
}

void TFormReadAudio::BtnPauseClick(QObject *)
{
    MediaPlayer1->Pause();
}

void TFormReadAudio::BtnRewindClick(QObject *)
{
    MediaPlayer1->Rewind();
}

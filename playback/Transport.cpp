// The player's button bar and the hidden image buttons.
#include "app/PlayAudio.h"

// TODO: "previous" reads the current entry again from its start.
void TFormReadAudio::MediaPlayer1PostClick(QObject *, platform::MediaPlayer::TMPBtnType) {}

// TODO: the start command.
void TFormReadAudio::BtnPlayClick(QObject *) {}

// TODO: the pause toggle.
void TFormReadAudio::BtnPauseClick(QObject *) {}

// TODO: back to the start of the entry.
void TFormReadAudio::BtnRewindClick(QObject *) {}

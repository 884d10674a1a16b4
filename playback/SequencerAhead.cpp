// The entry due next, opened ahead and joined to the one playing where the
// device service joins elements; and the catch-up that presents it once it
// is heard.
#include "playback/Sequencer.h"

#include "playback/TrackText.h"

namespace playback {

// Opens the entry due next ahead once the one playing nears its end, and
// asks the device service to start it there; closes one that is not due
// any more (opening the one due instead). Only where the service joins
// elements, and only while the list runs with an entry open.
void Sequencer::reviewAhead()
{
    if (!player_ || player_->mci() == nullptr || !player_->mci()->chains())
        return;
    const int due = list_->dueIndex();
    if (ahead_ && !aheadIsDue(due))
        dropAhead();
    if (!running() || due < 0 || opening_ || skipOpening_ || player_->DeviceID() == 0)
        return;
    if (!ahead_) {
        const std::int32_t left = player_->Length() - player_->Position();
        if (left <= 0 || left > AheadMs)
            return;
        ahead_ = list_->at(due);
        aheadChained_ = false;
        player_->OpenAhead(ahead_->file);
        emit entryOpenedAhead(track::isMp3(ahead_->text()));
    }
    if (!aheadChained_)
        aheadChained_ = player_->ChainAhead();
}

// The entry opened ahead is the one at `due` (by its file: the same file
// sounds the same wherever it stands in the list).
bool Sequencer::aheadIsDue(int due) const
{
    return ahead_ && due >= 0 && list_->at(due).file == ahead_->file;
}

void Sequencer::dropAhead()
{
    if (player_)
        player_->CloseAhead();
    ahead_.reset();
    aheadChained_ = false;
}

// The device service has started the entry ahead where the held one ended,
// and the tick has not presented it yet: presented now, so that the
// command that asks acts on the entry that is heard.
bool Sequencer::catchUp()
{
    if (!player_ || !ahead_ || opening_ || player_->DeviceID() == 0 || !player_->AheadStarted())
        return false;
    if (player_->Position() < player_->Length())
        return false;
    if (loadNext())
        emit progress(player_->Position());
    return true;
}

} // namespace playback

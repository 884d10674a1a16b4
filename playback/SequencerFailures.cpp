// Failed opens and reads: the report, one box at a time, and the wait with
// its retries once a whole round has failed.
#include "playback/Sequencer.h"

#include <QScopeGuard>

namespace playback {

bool Sequencer::wholeRoundFailed() const
{
    return loadFailuresInRow_ > 0 && loadFailuresInRow_ >= list_->count();
}

// The sequence goes on with the next entry, so one bad file never holds the
// music; when a whole round has failed in a row the list waits, trying the
// entry due every few seconds rather than every tick. The report is left to
// the event loop: the box never holds the tick nor runs inside it. One box
// at a time, a file once per start command, and one box for a run of
// failures in a row (a folder gone takes every entry with it: one report
// says so): a file that fails while a box is shown, or after another of
// its run was reported, is reported at a later round, when it fails again.
void Sequencer::loadFailure(const playlist::Entry &entry, const QString &message)
{
    ++loadFailuresInRow_;
    if (wholeRoundFailed())
        setWaiting(true);
    report(entry.file, message);
}

// The entry being left lost the end of its sound: its file stopped reading
// midway and the device ended it at the last frame read. Reported by the
// same rules as a failed open, and in the same run of failures as the opens
// that fail after it (a share gone takes the entry playing too); it played,
// so it does not count towards a whole round failed.
void Sequencer::readFailure()
{
    if (!player_ || player_->DeviceID() == 0 || loadedFile_.isNull())
        return;
    const std::string text = player_->ReadFailure();
    if (!text.empty())
        report(loadedFile_, QString::fromUtf8(text.c_str()));
}

// The report of a failure of `file`, whose texts are shown: from the event
// loop, unless its run or the file since the start was reported already, or
// a report is still waiting or shown.
void Sequencer::report(const QByteArray &file, const QString &message)
{
    if (reportedInRun_ || reporting_ || reported_.contains(file))
        return;
    reportedInRun_ = true;
    reported_.insert(file);
    reporting_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, message, caption = trackText_] {
            const auto done = qScopeGuard([this] { reporting_ = false; });
            emit loadFailed(message, caption);
        },
        Qt::QueuedConnection);
}

// Counts a tick while waiting: true once every RetryTicks ticks.
bool Sequencer::retryDue()
{
    if (--retryIn_ > 0)
        return false;
    retryIn_ = RetryTicks;
    return true;
}

void Sequencer::setWaiting(bool waiting)
{
    retryIn_ = RetryTicks;
    if (waiting == waiting_)
        return;
    waiting_ = waiting;
    emit stateChanged();
}

} // namespace playback

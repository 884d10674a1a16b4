#pragma once
// The sequencer: plays the play list through the media player, one entry
// after another, from the first to the last and round again without end,
// driven by a 100 ms tick. It shows nothing itself: it tells the window what
// to show through its signals (connected directly, so they run in order,
// inside the step that emits them).
#include "platform/mci/MediaDevice.h"
#include "playlist/PlayList.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>

namespace playback {

class Sequencer : public QObject {
    Q_OBJECT
public:
    // `tick` is the window's tick timer; the sequencer starts it, the
    // window's tick handler calls tick().
    Sequencer(platform::MediaDevice *player, playlist::PlayList *list, QTimer *tick, QObject *parent = nullptr);

    // The start command: from the first entry, whatever was playing.
    void start();
    // One tick: moves the gauge, and loads the entry due next once the one
    // playing has reached its end. An entry whose file is still being read
    // is waited for: the gauge keeps its values until it is open.
    void tick();
    // The list has become empty: the tick stops, the player is stopped and
    // its bar greyed until the next start.
    void stopForEmptyList();

    // True only while the start command makes its own call of the tick.
    bool FirstLoad() const { return firstLoad_; }

    // The list plays on: started, its tick running (not emptied, not waiting
    // for a list whose whole round failed, the player not released by the
    // exit).
    bool running() const { return player_ && tick_->isActive() && !waiting_; }
    // When a whole round has failed to open (every file gone, say its
    // folder removed for a while), the list waits: not running, its tick
    // going on and trying the entry due once every RetryTicks ticks,
    // silently, until one opens; then the list plays on as it was meant to.
    static constexpr int RetryTicks = 30; // 3 s of 100 ms ticks
    // The player it plays through; none once the exit has released it.
    platform::MediaDevice *player() const { return player_; }

    enum class State { Stopped, Playing, Paused };
    // What the list means to do, whatever the device does in between:
    // Stopped while the list is not running; otherwise what the last
    // command that means it asked for (the start, the desktop's play, pause
    // and stop, the bar's buttons as they act on the device). An entry at
    // its end, still opening, or open and not yet started counts as what
    // the list intends; the tick starts it so.
    State state() const;

    // The desktop's transport. Each sets the list's intent, and brings the
    // device to it when it holds an entry that has started; an entry at its
    // end is replaced by the tick as usual, and one still opening or not yet
    // started is started (or not) as intended. The device is moved as the
    // bar's own buttons move it. Nothing happens while the list is not
    // running.
    void play();
    void pause();
    // Stopped; an entry that has started goes back to its start (true then:
    // the position jumped).
    bool stop();

    // The desktop's Next and Previous. Both keep the list's intent: playing
    // goes on playing, a paused or stopped list loads the entry paused or
    // stopped. Next loads the entry due next. Previous takes the entry
    // before the one playing (before the first comes the last) when that
    // one has played less than RestartAfterMs, and otherwise reads it again
    // from its start. Nothing happens while the list is not running.
    // The entry due next is opened ahead once the one playing has this
    // little left, where the device service can join two elements: the
    // service then starts it at the very frame where the one playing ends,
    // and the tick that finds that end presents it as it would any entry.
    // Anything that changes the entry due next (a removal, the undo, an
    // add, the start, Next, Previous) closes it or opens the one now due;
    // one that fails is reported when its turn comes, as any entry.
    static constexpr std::int32_t AheadMs = 10000;
    // The window's tick (Timer1), which calls tick().
    static constexpr int TickMs = 100;

    enum class Skip { Nothing, Moved, Rewound };
    Skip next();
    Skip previous();
    static constexpr std::int32_t RestartAfterMs = 3000;

signals:
    // The start command found nothing to play.
    void emptyListRefused();
    // An entry is about to be opened: its texts and whether it is an MP3.
    // Sent before the open, so that the texts name the entry even when it
    // cannot be opened.
    void entryShown(const QString &labelText, const QString &trackText, bool mp3);
    // The entry is open and not playing yet.
    void entryOpened(bool mp3);
    // The entry plays; the gauge starts again from 0 on its length.
    void entryLoaded(std::int32_t length);
    // The playing entry's length has changed since its load (an estimate
    // was made exact): the gauge's scale follows.
    void lengthChanged(std::int32_t length);
    // The gauge's progress, at every tick.
    void progress(std::int32_t position);
    // An entry could not be opened, or its file stopped reading midway so
    // that the end of its sound was lost: the device's text and the entry's
    // track text, to be reported in the error box. Sent from the event loop,
    // after the tick that met the failure (for a read, the tick that leaves
    // the entry); the list goes on meanwhile.
    void loadFailed(const QString &message, const QString &trackText);
    // state() may have changed.
    void stateChanged();
    // The entry due next has been opened ahead (see AheadMs), and whether
    // it is an MP3: its volume is set before its first sound.
    void entryOpenedAhead(bool mp3);

private:
    bool loadNext();
    Skip load();
    void intend(State state);
    void setWaiting(bool waiting);
    void barPressed(platform::MediaDevice::TMPBtnType button);
    bool retryDue();
    bool started() const;
    void AudioRead(const playlist::Entry &Nom, bool ahead);
    void reviewAhead();
    void dropAhead();
    bool aheadIsDue(int due) const;
    bool catchUp();
    bool finishLoad();
    void loaded(const playlist::Entry &entry);
    void loadFailure(const playlist::Entry &entry, const QString &message);
    void readFailure();
    void report(const QByteArray &file, const QString &message);
    bool wholeRoundFailed() const;
    void prepareForMidi(int first, int last);

    QPointer<platform::MediaDevice> player_; // released by the exit
    playlist::PlayList *list_;
    QTimer *tick_;
    bool firstLoad_ = false;
    std::int32_t length_ = 0; // of the entry playing, as the gauge knows it
    QString trackText_;       // of the entry loaded last
    QByteArray loadedFile_;   // the file of the entry that last opened
    int loadFailuresInRow_ = 0;
    // The entry whose open is in progress, while its file is being read.
    // The cursor has moved past it already, so that removals made
    // meanwhile keep the next entry due, as for an entry that plays.
    std::optional<playlist::Entry> opening_;
    // The bar's next pressed while the entry opens: the tick passes it over.
    bool skipOpening_ = false;
    // The entry opened ahead on the player's second device, and whether
    // the service has been asked to start it at the held entry's end.
    std::optional<playlist::Entry> ahead_;
    bool aheadChained_ = false;
    State intent_ = State::Stopped;
    bool waiting_ = false;           // a whole round failed; see RetryTicks
    int retryIn_ = 0;                // ticks until the next try while waiting
    bool sequencerPrepared_ = false; // the SoundFont's load was asked for
    // Failed opens and reads are reported one box at a time, once per start
    // command and once per run of failures: the files reported since the start,
    // whether a report is waiting or shown, and whether one was made since
    // the last entry that opened.
    QSet<QByteArray> reported_;
    bool reporting_ = false;
    bool reportedInRun_ = false;
};

} // namespace playback

#pragma once
// The media player component's device: FileName, DeviceType, Open, Play,
// ... over the Mci service, and the default action of each of its bar's
// buttons. No widget: the sequencer, the volumes and the desktop's
// controls use it; the bar (platform/widgets/MediaPlayer.h) shows it and
// reports the presses.
//
// Errors are EMCIDeviceError exceptions carrying the French text.
#include "platform/mci/Mci.h"
#include "platform/mci/PlayerProperties.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class EMCIDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error; // message is UTF-8
};

class MediaDevice : public PlayerProperties {
    Q_OBJECT
public:
    explicit MediaDevice(QObject *parent = nullptr);
    ~MediaDevice() override; // closes the open device, silently

    // Must be set before the first Open; the product passes the engine.
    void setMci(Mci *mci) { mci_ = mci; }
    Mci *mci() const { return mci_; } // the service the device lives in

    // Closes what is held, then opens without waiting for the element's
    // file: the device is held at once, its element may still be opening
    // (see Opened). Throws EMCIDeviceError with the device's text, or
    // "Code d'erreur inconnu", for an error the service finds at once; then
    // no device is held.
    void Open();
    // Whether the held device's open has finished: true once its element is
    // open, false while its file is still being read. When the open failed
    // (or took too long), the device is closed and EMCIDeviceError carries
    // its text; then no device is held. Throws the no-device error without
    // a device.
    bool Opened();
    void Close(); // silent
    void Play();  // AutoRewind when Position == Length; returns at once
    void Pause(); // toggle by the device's mode; resume falls back to Play
    void Stop();
    void Next();     // to the end, stopped, Position == Length
    void Previous(); // to the start, stopped
    void Rewind();   // the same as Previous
    // These throw "Aucun périphérique MCI ouvert" when no device is held
    // (Play, Pause, Stop, Next, Previous, Rewind, Length); MCI errors of the
    // commands themselves are silent.
    // Milliseconds, never negative: a count above INT32_MAX is INT32_MAX.
    std::int32_t Position() const; // 0 when no device
    std::int32_t Length() const;
    std::uint16_t DeviceID() const { return deviceId_; } // 0 when none
    TMPModes Mode() const;                               // the device's mode; mpNotReady when none
    // The text of the held device's read error: its file stopped reading
    // midway for good and its sound ends at the last frame read. Empty when
    // there is none (or no device).
    std::string ReadFailure() const;

    // A second device, for the entry due after the held one: opened while
    // the held one plays, so that it can follow it with nothing between
    // them. It is never what the bar, the position or the mode show until
    // TakeAhead makes it the held device.
    // Opens `file` (auto-selected by its extension) as the device ahead,
    // closing one held ahead before. Silent: an error is kept for TakeAhead.
    void OpenAhead(const QByteArray &nativeFile);
    void CloseAhead(); // silent; nothing when none is held
    bool HoldsAhead() const { return aheadHeld_; }
    std::uint16_t AheadID() const { return aheadId_; } // 0 when none (or its open failed at once)
    // Once the device ahead is open, asks the service to start it at the
    // very end of the held device's element: true once that is arranged.
    // False while it opens, when its open failed, or when the service
    // cannot join elements.
    bool ChainAhead();
    // The device ahead has been started by the service (the held one
    // played to its end and it took over).
    bool AheadStarted() const;
    // Closes the held device and makes the device ahead the held one, with
    // its file as FileName and the auto-selected type, as Open would; then
    // Opened says how its open went. An error the open met at once is
    // thrown as Open throws it, with no device held.
    void TakeAhead();

    // A button's press as the bar makes it: PreClick, the default action,
    // then PostClick. An error of the action skips PostClick and propagates.
    void Click(TMPBtnType button);
    // The same, only when the button is usable (buttonUsable); nothing
    // otherwise.
    void press(TMPBtnType button);

signals:
    void PreClick(platform::MediaPlayerTypes::TMPBtnType button);  // before the default action
    void PostClick(platform::MediaPlayerTypes::TMPBtnType button); // OnPostClick

private:
    void requireDevice() const; // throws the no-device error

    Mci *mci_ = nullptr;
    std::uint16_t deviceId_ = 0;
    bool aheadHeld_ = false; // OpenAhead was called and nothing has taken or closed it
    std::uint16_t aheadId_ = 0;
    QByteArray aheadFile_;
    std::string aheadError_; // the open's error found at once
};

} // namespace platform

#pragma once
// The media player component: the device side (FileName, DeviceType, Open,
// Play, ... over the Mci service) and its button bar (play, pause, next,
// previous) in one widget, as the window uses it.
//
// Errors are EMCIDeviceError exceptions carrying the French text.
#include "platform/mci/Mci.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <stdexcept>

namespace platform {

class EMCIDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error; // message is UTF-8
};

class MediaPlayer : public QWidget {
    Q_OBJECT
public:
    enum TMPDevTypes { dtAutoSelect, dtSequencer };
    enum TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
    enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };
    Q_ENUM(TMPBtnType)
    using TButtonSet = QSet<TMPBtnType>;

    explicit MediaPlayer(QWidget *parent = nullptr);
    ~MediaPlayer() override; // closes the open device, silently

    // Must be set before the first Open; the product passes the engine.
    void setMci(Mci *mci);
    Mci *mci() const { return mci_; } // the service the player's device lives in

    // The element as text. Linux file names are bytes that need not be
    // valid UTF-8: the player opens the bytes it was given, and the text
    // shows them (with replacement characters where they are not UTF-8).
    QString FileName() const;
    void setFileName(const QString &name);
    QByteArray nativeFileName() const;
    void setNativeFileName(const QByteArray &nativeName);
    TMPDevTypes DeviceType() const;
    void setDeviceType(TMPDevTypes type);
    bool AutoEnable() const;
    void setAutoEnable(bool on);
    bool AutoRewind() const;
    void setAutoRewind(bool on);
    TButtonSet VisibleButtons() const;
    void setVisibleButtons(const TButtonSet &buttons);
    TButtonSet EnabledButtons() const;
    void setEnabledButtons(const TButtonSet &buttons);
    // Enabled is QWidget's enabled state.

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
    void Pause(); // toggle; resume falls back to Play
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
    std::uint16_t DeviceID() const; // 0 when none
    TMPModes Mode() const;          // the device's mode; mpNotReady when none

    // Presses a button as a click or the space key would: the default
    // action, then PostClick. An error of the action skips PostClick and
    // propagates.
    void Click(TMPBtnType button);

    // The bar as assistive technologies see it: the buttons shown, left to
    // right; where each is; whether it takes a press; the one that has the
    // focus (Space presses it); and a press as a click makes it, its error
    // shown in the error box.
    QList<TMPBtnType> shownButtons() const;
    QRect buttonGeometry(TMPBtnType button) const; // empty when not shown
    bool buttonUsable(TMPBtnType button) const;
    TMPBtnType focusedButton() const; // the focus, moved onto a visible button
    void press(TMPBtnType button);    // nothing when not usable

signals:
    void PostClick(platform::MediaPlayer::TMPBtnType button); // OnPostClick

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static constexpr int kNoButton = -1;

    void requireDevice() const;             // throws the no-device error
    void pressFromEvent(TMPBtnType button); // Click, errors shown where caught
    QRect buttonRect(int index, int count) const;
    int buttonAt(const QPoint &pos) const;    // a TMPBtnType or kNoButton
    void setFocusedButton(TMPBtnType button); // tells screen readers too
    void releasePress();                      // forgets a press in progress

    Mci *mci_ = nullptr;
    QString fileName_;
    QByteArray element_; // what Open hands to the device
    TMPDevTypes deviceType_ = dtAutoSelect;
    bool autoEnable_ = true;
    bool autoRewind_ = true;
    TButtonSet visibleButtons_;
    TButtonSet enabledButtons_;
    std::uint16_t deviceId_ = 0;

    TMPBtnType focused_ = btPlay;
    int pressed_ = kNoButton;  // button held by the mouse or the space key
    bool pressedDown_ = false; // drawn down: pointer still over it, or key held
    bool keyPress_ = false;    // the press in progress is the space key's
};

} // namespace platform

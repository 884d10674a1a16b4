#pragma once
// The media player component's settings, as the window and the sequencer
// set them: its element and device type, AutoEnable and AutoRewind, the
// buttons its bar shows and those that take a press, and whether it is
// enabled. No widget: the device keeps them, the bar paints from them and
// follows their Enabled.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace platform {

// The component's enumerations, shared by the device and its bar.
struct MediaPlayerTypes {
    Q_GADGET
public:
    enum TMPDevTypes { dtAutoSelect, dtSequencer };
    enum TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
    enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };
    Q_ENUM(TMPBtnType)
    using TButtonSet = QSet<TMPBtnType>;

    // All buttons in the order the bar shows them.
    static const QList<TMPBtnType> &allButtons();
};

class PlayerProperties : public QObject, public MediaPlayerTypes {
    Q_OBJECT
public:
    explicit PlayerProperties(QObject *parent = nullptr);

    // The element as text. Linux file names are bytes that need not be
    // valid UTF-8: the player opens the bytes it was given, and the text
    // shows them (with replacement characters where they are not UTF-8).
    QString FileName() const { return fileName_; }
    void setFileName(const QString &name);
    QByteArray nativeFileName() const { return element_; }
    void setNativeFileName(const QByteArray &nativeName);
    TMPDevTypes DeviceType() const { return deviceType_; }
    void setDeviceType(TMPDevTypes type) { deviceType_ = type; }
    bool AutoEnable() const { return autoEnable_; }
    void setAutoEnable(bool on);
    bool AutoRewind() const { return autoRewind_; }
    void setAutoRewind(bool on) { autoRewind_ = on; }
    TButtonSet VisibleButtons() const { return visibleButtons_; }
    void setVisibleButtons(const TButtonSet &buttons);
    TButtonSet EnabledButtons() const { return enabledButtons_; }
    void setEnabledButtons(const TButtonSet &buttons);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool on);

    // The buttons shown, left to right.
    QList<TMPBtnType> shownButtons() const;
    // Whether a button is shown and in EnabledButtons. With AutoEnable on
    // the buttons would follow the device's mode; the component is only
    // ever in that setting while it is disabled and every button is greyed
    // anyway, so this is what decides, whatever AutoEnable says. Not asking
    // the device keeps painting free of device traffic.
    bool buttonListed(TMPBtnType button) const
    {
        return enabledButtons_.contains(button) && visibleButtons_.contains(button);
    }
    // Whether a press of `button` acts: the component enabled and the
    // button listed.
    bool buttonUsable(TMPBtnType button) const { return enabled_ && buttonListed(button); }

signals:
    // A setting the bar shows has changed.
    void changed();

private:
    QString fileName_;
    QByteArray element_; // what Open hands to the device
    TMPDevTypes deviceType_ = dtAutoSelect;
    bool autoEnable_ = true;
    bool autoRewind_ = true;
    bool enabled_ = true;
    TButtonSet visibleButtons_;
    TButtonSet enabledButtons_;
};

} // namespace platform

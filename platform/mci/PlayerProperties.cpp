/*
 * Stores the player's settings, keeping the file name's text and byte forms in step without a
 * signal, while setters for what the bar paints emit changed() after storing.
 */
#include "platform/mci/PlayerProperties.h"

#include <QFile>

namespace platform {

const QList<MediaPlayerTypes::TMPBtnType> &MediaPlayerTypes::allButtons()
{
    static const QList<TMPBtnType> all{btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject};
    return all;
}

// enabledButtons_ copies visibleButtons_, so it must stay declared after it in the class.
PlayerProperties::PlayerProperties(QObject *parent)
    : QObject(parent)
    , visibleButtons_(TButtonSet(allButtons().cbegin(), allButtons().cend()))
    , enabledButtons_(visibleButtons_)
{
}

void PlayerProperties::setFileName(const QString &name)
{
    fileName_ = name;
    element_ = QFile::encodeName(name);
}

void PlayerProperties::setNativeFileName(const QByteArray &nativeName)
{
    // Bytes are kept as given, since encoding the decoded text again could name another file.
    element_ = nativeName;
    fileName_ = QFile::decodeName(nativeName);
}

void PlayerProperties::setAutoEnable(bool on)
{
    autoEnable_ = on;
    emit changed();
}

void PlayerProperties::setVisibleButtons(const TButtonSet &buttons)
{
    visibleButtons_ = buttons;
    emit changed();
}

void PlayerProperties::setEnabledButtons(const TButtonSet &buttons)
{
    enabledButtons_ = buttons;
    emit changed();
}

void PlayerProperties::setEnabled(bool on)
{
    // Unlike the other setters here, repeating the current value emits nothing.
    if (on == enabled_)
        return;
    enabled_ = on;
    emit changed();
}

QList<PlayerProperties::TMPBtnType> PlayerProperties::shownButtons() const
{
    // A QSet has no order, so the bar's order comes from walking allButtons().
    QList<TMPBtnType> list;
    for (auto b : allButtons())
        if (visibleButtons_.contains(b))
            list.append(b);
    return list;
}

} // namespace platform

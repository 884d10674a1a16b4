/*
 * Drives one media element through the Mci service and keeps a second one opened ahead to follow
 * it. Opening goes in two steps: Open obtains a device id, then Opened is polled until the element
 * is ready or its failure is thrown. Both devices are held as plain ids, where 0 means none, and
 * the commands check the current id before they reach the service. An element opened ahead can be
 * chained to the current one, and TakeAhead then makes it the current device.
 */
#include "platform/mci/MediaDevice.h"

#include <algorithm>
#include <string>

namespace platform {

namespace {

const char kNoDevice[] = "Aucun périphérique MCI ouvert";
const char kUnknownCode[] = "Code d'erreur inconnu";

// The service's unsigned count as the window's signed one. The service caps
// it already; a count above INT32_MAX would turn negative and make every
// position look past the end, so it is capped here as well.
std::int32_t milliseconds(std::uint32_t ms)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(ms, INT32_MAX));
}

// The error's text from the service, or the text of an unknown code.
std::string textOf(Mci &mci, MciError err)
{
    std::string text = mci.errorString(err);
    return text.empty() ? std::string(kUnknownCode) : text;
}

} // namespace

MediaDevice::MediaDevice(QObject *parent)
    : PlayerProperties(parent)
{
}

// Both ids go back to the service, the one opened ahead through CloseAhead.
MediaDevice::~MediaDevice()
{
    // The device must not outlive the component; a failure here has nowhere to go.
    if (deviceId_ != 0 && mci_ != nullptr)
        mci_->close(deviceId_);
    deviceId_ = 0;
    CloseAhead();
}

void MediaDevice::requireDevice() const
{
    if (deviceId_ == 0 || mci_ == nullptr)
        throw EMCIDeviceError(kNoDevice);
}

void MediaDevice::Open()
{
    Close();
    if (mci_ == nullptr)
        throw EMCIDeviceError(kUnknownCode);

    const MciDeviceType type = DeviceType() == dtSequencer ? MciDeviceType::Sequencer : MciDeviceType::AutoSelect;
    std::uint16_t id = 0;
    const MciError err = mci_->open(type, nativeFileName().toStdString(), id);
    // An id of 0 counts as a failure even with MCI_OK, because 0 stands for no device everywhere
    // in this class.
    if (err != MCI_OK || id == 0) {
        deviceId_ = 0;
        throw EMCIDeviceError(err != MCI_OK ? textOf(*mci_, err) : std::string(kUnknownCode));
    }
    deviceId_ = id;
}

// Meant to be polled after Open: false means still opening. A failed open throws its own text
// once; the id is then 0, so a further call throws kNoDevice instead.
bool MediaDevice::Opened()
{
    requireDevice();
    const MciError result = mci_->openResult(deviceId_);
    if (result == MCI_OK)
        return true;
    if (result == MCIERR_OPEN_PENDING)
        return false;
    // A failed device stays in the service until closed: release it, so
    // that the player holds nothing, as after an open that failed at once.
    const std::string text = textOf(*mci_, result);
    mci_->close(deviceId_);
    deviceId_ = 0;
    throw EMCIDeviceError(text);
}

void MediaDevice::Close()
{
    if (deviceId_ == 0 || mci_ == nullptr)
        return;
    // A refused close keeps the id, so the device can still be addressed and closed later.
    if (mci_->close(deviceId_) == MCI_OK)
        deviceId_ = 0;
}

// Never throws for a failed open: the text waits in aheadError_ until TakeAhead, so the element
// now playing is not disturbed. aheadHeld_ is set even then.
void MediaDevice::OpenAhead(const QByteArray &nativeFile)
{
    CloseAhead();
    aheadHeld_ = true;
    aheadFile_ = nativeFile;
    if (mci_ == nullptr) {
        aheadError_ = kUnknownCode;
        return;
    }
    std::uint16_t id = 0;
    const MciError err = mci_->open(MciDeviceType::AutoSelect, nativeFile.toStdString(), id);
    if (err != MCI_OK || id == 0)
        aheadError_ = err != MCI_OK ? textOf(*mci_, err) : std::string(kUnknownCode);
    else
        aheadId_ = id;
}

void MediaDevice::CloseAhead()
{
    if (aheadId_ != 0 && mci_ != nullptr)
        mci_->close(aheadId_);
    aheadId_ = 0;
    aheadHeld_ = false;
    aheadFile_.clear();
    aheadError_.clear();
}

// False also while the element ahead is still opening, since playAfter then chains nothing; a
// later call may succeed.
bool MediaDevice::ChainAhead()
{
    if (aheadId_ == 0 || deviceId_ == 0 || mci_ == nullptr || !mci_->chains())
        return false;
    return mci_->playAfter(deviceId_, aheadId_) == MCI_OK;
}

bool MediaDevice::AheadStarted() const
{
    MciMode mode = MciMode::NotReady;
    return aheadId_ != 0 && mci_ != nullptr && mci_->mode(aheadId_, mode) == MCI_OK && mode == MciMode::Playing;
}

// Replaces the current device with the one ahead. The file name is taken over even when that open
// had failed, and the stored error is thrown last, once the ahead state is empty.
void MediaDevice::TakeAhead()
{
    Close();
    setNativeFileName(aheadFile_);
    setDeviceType(dtAutoSelect);
    deviceId_ = aheadId_;
    const std::string error = aheadError_;
    // Cleared before CloseAhead, which would otherwise close the device just taken over. The error
    // is copied first because CloseAhead erases it.
    aheadId_ = 0;
    CloseAhead();
    if (deviceId_ == 0)
        throw EMCIDeviceError(error.empty() ? std::string(kUnknownCode) : error);
}

void MediaDevice::Play()
{
    requireDevice();
    // Stopped at 3000 of 3000 ms, it starts again from 0; at 1200 it goes on from there. While an
    // element is opening both values are 0 and look like the end, so a device already playing is
    // left alone: seekToStart would stop it.
    if (AutoRewind() && Position() == Length()) {
        MciMode mode = MciMode::NotReady;
        if (mci_->mode(deviceId_, mode) != MCI_OK || mode != MciMode::Playing)
            mci_->seekToStart(deviceId_);
    }
    mci_->play(deviceId_);
}

// Toggles between playing and paused; other modes are left as they are. A device that cannot
// resume is played instead, with Play's rewind rule.
void MediaDevice::Pause()
{
    requireDevice();
    MciMode mode = MciMode::NotReady;
    if (mci_->mode(deviceId_, mode) != MCI_OK)
        return;
    if (mode == MciMode::Playing) {
        mci_->pause(deviceId_);
    } else if (mode == MciMode::Paused) {
        if (mci_->resume(deviceId_) != MCI_OK)
            Play();
    }
}

void MediaDevice::Stop()
{
    requireDevice();
    mci_->stop(deviceId_);
}

// Moves to the end of the same element, not to another file.
void MediaDevice::Next()
{
    requireDevice();
    mci_->seekToEnd(deviceId_);
}

void MediaDevice::Previous()
{
    requireDevice();
    mci_->seekToStart(deviceId_);
}

void MediaDevice::Rewind()
{
    Previous();
}

// Gives 0 without a device, where Length throws.
std::int32_t MediaDevice::Position() const
{
    if (deviceId_ == 0 || mci_ == nullptr)
        return 0;
    std::uint32_t ms = 0;
    if (mci_->position(deviceId_, ms) != MCI_OK)
        return 0;
    return milliseconds(ms);
}

std::int32_t MediaDevice::Length() const
{
    requireDevice();
    std::uint32_t ms = 0;
    if (mci_->length(deviceId_, ms) != MCI_OK)
        return 0;
    return milliseconds(ms);
}

std::string MediaDevice::ReadFailure() const
{
    if (deviceId_ == 0 || mci_ == nullptr)
        return {};
    const MciError err = mci_->readError(deviceId_);
    // An id the service no longer knows is not reported as a read failure.
    return err == MCI_OK || err == MCIERR_INVALID_DEVICE_ID ? std::string() : textOf(*mci_, err);
}

MediaDevice::TMPModes MediaDevice::Mode() const
{
    MciMode mode = MciMode::NotReady;
    if (deviceId_ == 0 || mci_ == nullptr || mci_->mode(deviceId_, mode) != MCI_OK)
        return mpNotReady;
    switch (mode) {
    case MciMode::Stopped: return mpStopped;
    case MciMode::Playing: return mpPlaying;
    case MciMode::Paused: return mpPaused;
    case MciMode::Seeking: return mpSeeking;
    case MciMode::Open: return mpOpen;
    case MciMode::NotReady: break;
    }
    return mpNotReady;
}

// A command that throws leaves PostClick unsent, though PreClick has already gone out.
void MediaDevice::Click(TMPBtnType button)
{
    emit PreClick(button);
    switch (button) {
    case btPlay: Play(); break;
    case btPause: Pause(); break;
    case btStop: Stop(); break;
    case btNext: Next(); break;
    case btPrev: Previous(); break;
    case btStep:
    case btBack:
    case btRecord:
    case btEject:
        // Nothing to step through, record or eject on these devices, but
        // like every other button they need one.
        requireDevice();
        break;
    }
    emit PostClick(button);
}

void MediaDevice::press(TMPBtnType button)
{
    if (buttonUsable(button))
        Click(button);
}

} // namespace platform

#include "volume/Volume.h"

namespace volume {

std::uint32_t deviceOf(const platform::MediaDevice *player)
{
    return player ? player->DeviceID() : 0;
}

void SetMPVolume(platform::MediaDevice *Player, std::int32_t Volume)
{
    if (Player == nullptr || Player->mci() == nullptr)
        return;
    Player->mci()->setAudioVolume(Player->DeviceID(), static_cast<std::uint32_t>(Volume));
    // The entry opened ahead sounds at the bar's volume from its first frame.
    if (Player->AheadID() != 0)
        Player->mci()->setAudioVolume(Player->AheadID(), static_cast<std::uint32_t>(Volume));
}

} // namespace volume

#pragma once
// The rate the mix runs at on a device of a given rate. The mix runs at the
// device's own rate, so that the sound server converts nothing, but never
// below CD rate: the mix's rate is fixed once for the process, and a stream
// opened on a headset in its call profile (8 or 16 kHz) would keep the
// music cut at 4 or 8 kHz all night, after the server has moved it to
// speakers or the headset has gone back to its music profile. Below the
// floor the mix runs at 48 kHz, which the server converts down for the
// headset and which most speakers take as it is.

namespace audio {

inline constexpr int kLeastMixRate = 44100;
inline constexpr int kMixRateOverSlowDevices = 48000;

// 0 (the device's rate unknown) gives 0.
constexpr int mixRateFor(int deviceRate)
{
    if (deviceRate <= 0)
        return 0;
    return deviceRate < kLeastMixRate ? kMixRateOverSlowDevices : deviceRate;
}

} // namespace audio

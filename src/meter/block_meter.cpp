// Ovra_EP's work and the take: splits each host block at window ends,
// compensates the weighted energy for device and volume step, and turns every
// full second into a risk score through the threshold and score tables.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "meter/bt_volume.h"
#include "meter/meter.h"
#include "meter/weighting_filter.h"
#include "ovra_ep.h"  // the device codes
#include "platform/conversions.h"
#include "platform/float_eval.h"
#include "platform/log.h"

namespace ovra::meter {

using platform::kDebug;
using platform::kError;
using platform::kInfo;

namespace {

enum class Branch { Earphone, Bluetooth, Unsupported };

Branch branch_of(int32_t device, int32_t volume) {
    if (device == EP_DEVICE_EARPHONE) return Branch::Earphone;
    if (device == EP_DEVICE_BT_HEADSET && static_cast<uint32_t>(volume) <= 15u) return Branch::Bluetooth;
    return Branch::Unsupported;
}

// Records the call's device; writes the first-device or the change line.
void track_device(MeterState& m, int32_t device, int32_t volume, Branch branch) {
    int32_t previous = m.m_Device;
    if (m.m_DeviceSeen == 0) {
        m.m_Device = device;
        if (device == EP_DEVICE_EARPHONE) {
            platform::log(kInfo, "ovra_ep_earphone\n");  // pinned text
        } else if (device == EP_DEVICE_BT_HEADSET) {
            platform::log(kInfo, "ovra_ep_bt_volume %d\n", volume);  // pinned text
        }
        previous = device;
        m.m_DeviceSeen = 1;
    }
    if (device != previous) {
        switch (branch) {
            case Branch::Earphone: platform::log(kDebug, "ovra_ep_earphone\n"); break;  // pinned text
            case Branch::Bluetooth: platform::log(kInfo, "ovra_ep_bt_headset\n"); break;  // pinned text
            case Branch::Unsupported: platform::log(kInfo, "ovra_ep_unsupported_equip...\n"); break;  // pinned text
        }
        m.m_Device = device;
    }
}

// The window's energy with the energy E of newly metered frames added,
// scaled for the device branch and the rate factor f, in double, in this order.
int64_t compensate(int64_t power_acc, int64_t energy, Branch branch, int32_t volume, double f) {
    double e = static_cast<double>(energy);
    if (branch == Branch::Bluetooth) {
        const double g = BtVolumeGainTable[static_cast<std::size_t>(15 - volume)];
        e = e * kBtBaseGain;
        e = e * kBtBaseGain;
        e = e * g;
        e = e * g;
    }
    return platform::trunc_to_i64(static_cast<double>(power_acc) + e * f);
}

// Closes a full window: RMS, score scan, log line, accumulation.
void window_end(MeterState& m, const RiskTables& tables) {
    float p = static_cast<float>(m.m_PowerAcc);
    p = p * 0x1p-30f;
    const float ms = p / static_cast<float>(m.m_SampleRate);
    const float rms = static_cast<float>(std::sqrt(static_cast<double>(ms)));

    float score = 0.0f;
    for (std::size_t i = 0; i < kScoreSteps; ++i) {
        if (rms > tables.thresholds[i]) score = tables.scores[i];
    }

    platform::log(kInfo, "ovra_ep %d %lf %f\n", m.m_Volume, static_cast<double>(rms),  // pinned text
                  static_cast<double>(score));
    m.m_AccScore = m.m_AccScore + score;
    m.m_PowerAcc = 0;
    m.m_SampleCount = 0;
    if (m.observer.on_window != nullptr) m.observer.on_window(m.observer.context, rms, score);
}

}  // namespace

void meter_block(MeterState& m, const RiskTables& tables, std::span<const int16_t> interleaved, int32_t device,
                 int32_t volume) {
    const Branch branch = branch_of(device, volume);
    m.m_Volume = volume;
    track_device(m, device, volume, branch);

    // Every frame belongs to the window it falls into: split the block at each
    // window end, meter and count every piece alike.
    const double rate_factor = m.m_SampleRate == 96000 ? 0.5 : 1.0;
    const int16_t* pcm = interleaved.data();
    auto frames = static_cast<int32_t>(interleaved.size() / 2);
    while (frames > 0) {
        const int32_t room = m.m_SampleRate - m.m_SampleCount;
        const int32_t n = frames < room ? frames : room;
        int64_t energy = 0;
        weighting_filter(pcm, m.m_pBqCoef->data(), m.m_BqState, n, &energy);
        m.m_PowerAcc = compensate(m.m_PowerAcc, energy, branch, volume, rate_factor);
        m.m_SampleCount += n;
        if (m.m_SampleCount >= m.m_SampleRate) window_end(m, tables);
        pcm += 2 * static_cast<std::size_t>(n);
        frames -= n;
    }
}

float take_score(MeterState& m) {
    const float score = m.m_AccScore;
    m.m_AccScore = 0.0f;
    return score;
}

}  // namespace ovra::meter

#include <cmath>

#include "dsp/beat.hpp"
#include "dsp/onset.hpp"
#include "engine/key/mode.hpp"
#include "engine/key/mode_steps.hpp"

namespace korvane::engine {

std::vector<int> _key_beat_frames(const std::vector<float>& y, int sr, std::optional<double> bpm,
                                  const OnsetEnvelope* onset_envelope) {
    // Reuse the tempo envelope when there is one; otherwise a median envelope at the coarse key hop.
    std::vector<float> own_envelope;
    int source_hop = KEY_HOP_LENGTH;
    if (onset_envelope == nullptr) {
        dsp::OnsetStrengthOptions onset_options;
        onset_options.hop_length = KEY_HOP_LENGTH;
        onset_options.aggregate = dsp::Aggregate::median;
        own_envelope = dsp::onset_strength(y, sr, onset_options);
    } else {
        source_hop = onset_envelope->hop_length;
    }
    const std::vector<float>& onset = onset_envelope != nullptr ? onset_envelope->values : own_envelope;

    dsp::BeatOptions beat_options;
    beat_options.trim = false;  // weak leading and trailing beats stay
    if (bpm && std::isfinite(*bpm) && *bpm > 0.0) beat_options.bpm = *bpm;  // placed at this tempo
    const dsp::BeatResult tracked = dsp::beat_track(onset, sr, source_hop, beat_options);
    if (tracked.beats.empty()) return {};
    return _beat_frames_to_key_frames(tracked.beats, source_hop, sr);
}

}  // namespace korvane::engine

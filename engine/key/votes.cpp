/*
 * Cuts chroma matrices into half-overlapping blocks, averages each block into one 12-bin vector
 * and turns that into softmax probabilities over the 24 key candidates. The section votes take one
 * matrix and sum the probabilities weighted by how clear and how loud each block is. The timeline
 * takes several matrices and sums them by method weight, then names the winner of each window.
 * Both get their blocks from the same start-frame helper and clamp the stop frame themselves,
 * because a track shorter than one block still yields a start.
 */
#include "engine/key/votes.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "core/camelot.hpp"
#include "core/numbers.hpp"
#include "dsp/numeric.hpp"
#include "engine/key/profiles.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

namespace {

// Frames per block of `seconds`, at least 8.
int block_frames_for(double seconds, int sr) {
    // At 22050 Hz, 24 seconds give 258.4, so 258 frames, and 30 seconds give 323.
    return std::max(8, static_cast<int>(core::round_half_even(seconds * sr / KEY_HOP_LENGTH)));
}

// Per pitch class, the mean of columns [start, stop) (zeros when the range is empty).
std::vector<double> mean_columns(const dsp::Matrix& chroma, int start, int stop) {
    std::vector<double> v(12, 0.0);
    if (stop <= start) return v;
    // A matrix with fewer than 12 rows leaves the remaining pitch classes at zero.
    const size_t rows = std::min<size_t>(12, chroma.rows());
    for (size_t r = 0; r < rows; ++r) {
        const float* row = chroma.row(r);
        double sum = 0.0;
        for (int c = start; c < stop; ++c) sum += row[c];
        v[r] = sum / (stop - start);
    }
    return v;
}

// Ties go to the lowest candidate index: the lower root, and major before minor.
size_t first_argmax(const std::vector<double>& v) {
    return static_cast<size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

}  // namespace

std::vector<int> _section_starts(int frame_count, int block_frames) {
    if (frame_count <= block_frames) return {0};
    const int step = std::max(1, block_frames / 2);
    std::vector<int> starts;
    // With 600 frames and blocks of 258 the step is 129 and the loop gives 0, 129 and 258; the
    // tail start 342 is then added so that the last frames are covered.
    for (int s = 0; s <= frame_count - block_frames; s += step) starts.push_back(s);
    const int tail = frame_count - block_frames;
    if (starts.back() != tail) starts.push_back(tail);
    return starts;
}

SectionVotes _section_key_votes(const dsp::Matrix& chroma, const std::vector<float>& rms, int sr) {
    const int block_frames = block_frames_for(KEY_SECTION_SECONDS, sr);
    const int frames = static_cast<int>(chroma.cols());
    const int rms_count = static_cast<int>(rms.size());

    SectionVotes out;
    out.votes.assign(24, 0.0);
    out.early_votes.assign(24, 0.0);
    double early_weight = 0.0;

    double rms_reference = 1.0;
    // A high percentile stands for the loud parts of the track without letting a single peak set
    // the scale; the floor covers a silent series.
    if (!rms.empty()) rms_reference = std::max(dsp::percentile(std::span<const float>(rms), 90.0), 1e-9);

    for (const int start : _section_starts(frames, block_frames)) {
        const int stop = std::min(start + block_frames, frames);
        const std::vector<double> vector = mean_columns(chroma, start, stop);

        std::vector<double> sorted = vector;
        std::sort(sorted.begin(), sorted.end());
        // The median of 12 sorted values is the mean of the sixth and seventh.
        const double median = (sorted[5] + sorted[6]) / 2.0;
        const double mean = std::accumulate(vector.begin(), vector.end(), 0.0) / 12.0;
        // How far the strongest pitch class rises above the median, relative to the mean. A flat
        // or all-zero vector gives 0.
        const double clarity = (sorted[11] - median) / std::max(mean, 1e-9);

        const int rms_stop = std::min(stop, rms_count);
        // Sections beyond the end of the loudness series count as loud as the reference, so their
        // loudness is 1.
        double section_rms = rms_reference;
        if (rms_stop > start) {
            double sum = 0.0;
            for (int i = start; i < rms_stop; ++i) sum += rms[static_cast<size_t>(i)];
            section_rms = sum / (rms_stop - start);
        }
        const double loudness = section_rms / rms_reference;
        // Clarity 1.2 and loudness 0.8 give 1.2 * 1.05 = 1.26. The clamps hold the weight between
        // 0.0375 and 3.0, so a quiet or unclear section still votes a little and none dominates.
        const double weight = std::clamp(clarity, 0.15, 2.0) * std::clamp(0.25 + loudness, 0.25, 1.5);

        const std::vector<double> probabilities = _softmax(_candidate_profile_scores(vector));
        // Tested before this section is added to tops, so it holds for the first four sections.
        const bool early = out.tops.size() < 4;
        for (size_t i = 0; i < 24; ++i) {
            out.votes[i] += weight * probabilities[i];
            if (early) out.early_votes[i] += weight * probabilities[i];
        }
        if (early) early_weight += weight;
        out.tops.push_back(static_cast<int>(first_argmax(probabilities)));
        out.weights.push_back(weight);
    }

    double total = 0.0;
    for (double w : out.weights) total += w;
    // Dividing by the summed weights turns the sums into weighted means. With four sections or
    // fewer, early and full votes are the same.
    const double votes_divisor = std::max(total, 1e-12);
    const double early_divisor = std::max(early_weight, 1e-12);
    for (size_t i = 0; i < 24; ++i) {
        out.votes[i] /= votes_divisor;
        out.early_votes[i] /= early_divisor;
    }
    return out;
}

std::vector<KeyTimelineRow> _rolling_key_timeline(const std::vector<MethodChroma>& method_chromas, int sr,
                                                  double window_seconds) {
    std::vector<KeyTimelineRow> timeline;
    if (method_chromas.empty()) return timeline;
    size_t frame_count = method_chromas.front().second->cols();
    // The shortest matrix sets the length, so each window lies inside all of them.
    for (const auto& [weight, chroma] : method_chromas) frame_count = std::min(frame_count, chroma->cols());
    if (frame_count == 0) return timeline;

    const int frames = static_cast<int>(frame_count);
    const int block_frames = block_frames_for(window_seconds, sr);
    for (const int start : _section_starts(frames, block_frames)) {
        const int stop = std::min(start + block_frames, frames);
        std::vector<double> scores(24, 0.0);
        for (const auto& [method_weight, chroma] : method_chromas) {
            const auto probabilities = _softmax(_candidate_profile_scores(mean_columns(*chroma, start, stop)));
            for (size_t i = 0; i < 24; ++i) scores[i] += method_weight * probabilities[i];
        }
        std::vector<int> ranking(24);
        std::iota(ranking.begin(), ranking.end(), 0);
        // The stable sort leaves equal scores in candidate-index order.
        std::stable_sort(ranking.begin(), ranking.end(), [&](int a, int b) {
            return scores[static_cast<size_t>(a)] > scores[static_cast<size_t>(b)];
        });
        const double top_score = scores[static_cast<size_t>(ranking[0])];
        const double runner_score = scores[static_cast<size_t>(ranking[1])];
        const auto [root, mode] = _candidate_from_index(ranking[0]);
        const std::string_view root_name = core::NOTE_NAMES[static_cast<size_t>(root)];

        KeyTimelineRow row;
        // At 22050 Hz the second window starts at frame 161, which is 14.95 seconds.
        row.start_seconds = core::round_to(static_cast<double>(start) * KEY_HOP_LENGTH / sr, 2);
        row.end_seconds = core::round_to(static_cast<double>(stop) * KEY_HOP_LENGTH / sr, 2);
        row.camelot = core::to_camelot(root_name, mode);
        row.musical_key = core::display_key(root_name, mode);
        // The lead over the runner-up as a share of the top score: 0.30 against 0.24 gives 0.2.
        // Being a ratio, it does not depend on whether the method weights add up to 1.
        row.profile_margin = core::round_to(std::max(0.0, top_score - runner_score) / std::max(top_score, 1e-12), 4);
        timeline.push_back(std::move(row));
    }
    return timeline;
}

core::Json to_json(const KeyTimelineRow& row) {
    core::Json out = core::Json::object();
    out["start_seconds"] = row.start_seconds;
    out["end_seconds"] = row.end_seconds;
    out["camelot"] = row.camelot;
    out["musical_key"] = row.musical_key;
    out["profile_margin"] = row.profile_margin;
    return out;
}

}  // namespace korvane::engine

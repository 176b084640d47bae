// Placement of the sampled windows and their reading through libsndfile.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/declared_length.hpp"
#include "core/error.hpp"
#include "quality/quality.hpp"

namespace korvane::quality {

long long _window_frames(long long total_frames, long long sample_rate) {
    const long long nominal =
        static_cast<long long>(std::nearbyint(static_cast<double>(sample_rate) * QUALITY_WINDOW_SECONDS));
    return std::min(total_frames, std::max<long long>(QUALITY_FFT_SIZE, nominal));
}

std::vector<long long> _sample_starts(long long total_frames, long long sample_rate) {
    std::vector<long long> starts;
    if (total_frames <= 0 || sample_rate <= 0) return starts;
    const long long window = _window_frames(total_frames, sample_rate);
    if (total_frames <= window) {
        starts.push_back(0);
        return starts;
    }
    for (double position : QUALITY_SAMPLE_POSITIONS) {
        const long long center =
            static_cast<long long>(std::nearbyint(static_cast<double>(total_frames) * position));
        long long start = center - window / 2;
        start = std::min(start, total_frames - window);
        start = std::max<long long>(start, 0);
        if (std::find(starts.begin(), starts.end(), start) == starts.end()) starts.push_back(start);
    }
    return starts;
}

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::string sndfile_message(SNDFILE* file) {
    const char* text = sf_strerror(file);
    return text != nullptr ? std::string(text) : std::string("libsndfile error");
}

// Decodes from the current position to the end and returns the number of frames delivered; the
// handle is then sought back to the first frame. Every failure is libsndfile's error.
long long count_frames(SNDFILE* file, long long channels) {
    if (channels <= 0) throw core::Error(sndfile_message(file));
    const sf_count_t chunk_frames = std::max<sf_count_t>(1, (sf_count_t{1} << 20) / channels);  // 4 MB of floats
    std::vector<float> chunk(static_cast<size_t>(chunk_frames * channels));
    long long total = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file, chunk.data(), chunk_frames);
        if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR) throw core::Error(sndfile_message(file));
        total += got;
        if (got < chunk_frames) break;
    }
    if (sf_seek(file, 0, SEEK_SET) < 0) throw core::Error(sndfile_message(file));
    return total;
}

}  // namespace

PcmWindows _read_pcm_windows(const std::filesystem::path& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw core::Error(sndfile_message(nullptr));

    PcmWindows out;
    out.sample_rate = info.samplerate;
    out.channels = info.channels;
    long long total_frames = info.frames;
    if (total_frames == SF_COUNT_MAX || total_frames < 0 ||
        (info.samplerate > 0 && !core::length_fits_file(static_cast<double>(total_frames) / info.samplerate, path))) {
        // libsndfile could not tell the length (an Ogg stream cut off before its last page), or
        // took it from a damaged header (an MP3's frame count, a FLAC's sample total): count the
        // frames by decoding to the end, then start again from the beginning.
        total_frames = count_frames(file.get(), out.channels);
    }
    out.duration = out.sample_rate > 0 ? static_cast<double>(total_frames) / static_cast<double>(out.sample_rate) : 0.0;

    const long long window = _window_frames(total_frames, out.sample_rate);
    for (long long start : _sample_starts(total_frames, out.sample_rate)) {
        if (sf_seek(file.get(), start, SEEK_SET) < 0) throw core::Error(sndfile_message(file.get()));
        PcmWindow block(static_cast<size_t>(window), static_cast<size_t>(out.channels));
        const sf_count_t got = sf_readf_float(file.get(), block.data().data(), window);
        if (got < 0 || sf_error(file.get()) != SF_ERR_NO_ERROR) throw core::Error(sndfile_message(file.get()));
        if (got < window) {
            // The data stopped early: keep only the frames delivered.
            PcmWindow shorter(static_cast<size_t>(got), static_cast<size_t>(out.channels));
            std::copy_n(block.data().begin(), static_cast<size_t>(got * out.channels), shorter.data().begin());
            block = std::move(shorter);
        }
        out.windows.push_back(std::move(block));
    }
    return out;
}

}  // namespace korvane::quality

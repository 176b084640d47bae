#pragma once
// Whether a playing time that a file's header declares can be true. A damaged header field (an
// MP3's frame count, a FLAC's sample total, an MP4 track's duration, an AIFF's frame count) can
// declare days or years of audio in a file of a few megabytes. Audio costs bytes: at the lowest
// rate its coding allows, a file cannot carry more seconds than its size pays for, and a length
// beyond that is not believed; the decoded length, or none, takes its place.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace korvane::core {

// The fewest bytes one second of audio takes in MPEG audio: 8 kbit/s, the lowest bitrate an MPEG
// audio frame can declare.
inline constexpr double MPEG_AUDIO_MIN_BYTES_PER_SECOND = 8000.0 / 8;

// The same for every other compressed coding: 4 kbit/s, below the lowest rate any of them is used
// at for sound (Opus goes down to 6 kbit/s). Only long digital silence packs tighter; its length
// then comes from decoding.
inline constexpr double COMPRESSED_MIN_BYTES_PER_SECOND = 4000.0 / 8;

// Uncompressed PCM: every frame takes the channels times the whole bytes of one sample. 0 when a
// fact is missing (no bound then).
inline double pcm_bytes_per_second(long long sample_rate, long long channels, long long bits_per_sample) {
    if (sample_rate <= 0 || channels <= 0 || bits_per_sample <= 0) return 0.0;
    return static_cast<double>(sample_rate) * static_cast<double>(channels) *
           static_cast<double>((bits_per_sample + 7) / 8);
}

// Whether `seconds` of audio fit in a file of `file_bytes` at `min_bytes_per_second` or more. A
// millisecond of slack covers lengths rounded to the millisecond.
inline bool length_fits_file(double seconds, std::uintmax_t file_bytes, double min_bytes_per_second) {
    if (!std::isfinite(seconds) || seconds < 0.0) return false;
    return (seconds - 0.001) * min_bytes_per_second <= static_cast<double>(file_bytes);
}

// The bound for a decoder's length, which does not tell how the stream is coded: `seconds` must fit
// the file at `path` at the compressed floor (uncompressed audio takes far more). True when the
// file's size cannot be read: there is nothing to hold the length against.
inline bool length_fits_file(double seconds, const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error || length_fits_file(seconds, bytes, COMPRESSED_MIN_BYTES_PER_SECOND);
}

}  // namespace korvane::core

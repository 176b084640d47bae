/*
 * Turns an audio file into mono float samples at SAMPLE_RATE and works out its length in seconds.
 * _load_audio first tries sndfile_load, which reads blocks, averages the channels and sends them
 * through MonoResampler when the rates differ. If that throws, FFmpeg writes a WAV into a
 * TemporaryFolder and sndfile_load reads that instead; the first exception is kept and handed on
 * with each DecodeError. Non-finite samples become 0 before mixing and again at the end, so no NaN
 * or infinity reaches the caller. _audio_duration opens the file anew and needs the decoded
 * samples only as its last resort.
 */
#include "engine/decode.hpp"

#include <sndfile.h>
#include <soxr.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/declared_length.hpp"
#include "core/numbers.hpp"
#include "engine/records.hpp"
#include "platform/process.hpp"

namespace korvane::engine {

namespace {

namespace fs = std::filesystem;

// Samples (all channels) read per block: memory stays small whatever the length and channel count.
constexpr sf_count_t BLOCK_SAMPLES = 1 << 15;

// unique_ptr skips its deleter for a null pointer, so a failed sf_open never reaches sf_close.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

struct SoxrDeleter {
    void operator()(soxr* resampler) const { soxr_delete(resampler); }
};
using SoxrHandle = std::unique_ptr<soxr, SoxrDeleter>;

// Streams mono blocks through soxr into `out`.
class MonoResampler {
public:
    MonoResampler(int in_rate, int out_rate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        handle_.reset(soxr_create(in_rate, out_rate, 1, &error, &io, &quality, &runtime));
        // soxr reports failure through the error text; a null handle without a text is refused as
        // well.
        if (error || !handle_) throw core::Error(std::string("Cannot create the resampler: ") + (error ? error : "?"));
        // Output frames per input frame, from which process() sizes its buffer.
        ratio_ = static_cast<double>(out_rate) / in_rate;
    }

    // One call may take just part of the input, so the rest is offered again from the new offset.
    // A call that neither takes nor gives anything would repeat for ever, hence the exception.
    void push(const float* in, size_t frames, std::vector<float>& out) {
        size_t offset = 0;
        while (offset < frames) {
            size_t consumed = 0;
            const size_t produced = process(in + offset, frames - offset, &consumed, out);
            if (consumed == 0 && produced == 0) throw core::Error("The resampler stopped taking input");
            offset += consumed;
        }
    }

    // A null input tells soxr that the signal has ended; it then hands out the samples still held
    // in its filter, over as many calls as it takes. Call it once, after the last push().
    void flush(std::vector<float>& out) {
        for (;;) {
            const size_t produced = process(nullptr, 0, nullptr, out);
            if (produced == 0) break;
        }
    }

private:
    size_t process(const float* in, size_t frames, size_t* consumed, std::vector<float>& out) {
        // The expected output plus headroom for samples held back from earlier calls: 32768 frames
        // from 44100 to 22050 Hz give 16384 + 1024 = 17408. While flushing, frames is 0 and each
        // call can yield up to 1024.
        const size_t capacity = static_cast<size_t>(std::ceil(frames * ratio_)) + 1024;
        buffer_.resize(capacity);
        size_t produced = 0;
        size_t done = 0;
        soxr_error_t error = soxr_process(handle_.get(), in, frames, &done, buffer_.data(), capacity, &produced);
        if (error) throw core::Error(std::string("Resampling failed: ") + error);
        if (consumed) *consumed = done;
        out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(produced));
        return produced;
    }

    SoxrHandle handle_;
    double ratio_ = 1.0;
    std::vector<float> buffer_;
};

// v, or 0 for NaN and ±infinity.
inline float finite_or_zero(float v) { return std::fabs(v) <= std::numeric_limits<float>::max() ? v : 0.0f; }

#if defined(__SSE2__)
// The same for four values: |v| <= the largest float is false for NaN and the infinities.
inline __m128 finite_or_zero(__m128 v) {
    // Clearing the sign bit gives |v|. The comparison below yields all ones or all zeros per lane,
    // so the final AND keeps the value or makes it 0.
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_and_ps(v, _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max())));
}
#endif

// Non-finite values of x[0, n) become 0.
void clear_non_finite(float* x, size_t n) {
    // The index is shared by both loops: with SSE2 and n = 10 the first handles 8 values and the
    // second the last 2; without SSE2 the second does them all.
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, finite_or_zero(_mm_loadu_ps(x + i)));
#endif
    for (; i < n; ++i) x[i] = finite_or_zero(x[i]);
}

// The mean of each frame's channels (non-finite samples count as 0), `frames` frames.
void mix_to_mono(const float* interleaved, size_t frames, int channels, float* mono) {
    if (channels == 1) {
        std::copy(interleaved, interleaved + frames, mono);
        clear_non_finite(mono, frames);
        return;
    }
    size_t i = 0;
    if (channels == 2) {
#if defined(__SSE2__)
        const __m128 two = _mm_set1_ps(2.0f);
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = finite_or_zero(_mm_loadu_ps(interleaved + 2 * i));      // l0 r0 l1 r1
            const __m128 b = finite_or_zero(_mm_loadu_ps(interleaved + 2 * i + 4));  // l2 r2 l3 r3
            // Takes lanes 0 and 2 of a, then of b, giving l0 l1 l2 l3; the next shuffle takes
            // lanes 1 and 3 for the right channel.
            const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(mono + i, _mm_div_ps(_mm_add_ps(left, right), two));
        }
#endif
        // Carries on where the vector loop stopped, or from frame 0 without SSE2, with the same
        // add and divide.
        for (; i < frames; ++i)
            mono[i] = (finite_or_zero(interleaved[2 * i]) + finite_or_zero(interleaved[2 * i + 1])) / 2.0f;
        return;
    }
    const size_t n = static_cast<size_t>(channels);
    for (; i < frames; ++i) {
        const float* frame = interleaved + i * n;
        float sum = 0.0f;
        // A non-finite sample adds 0 but its channel still counts in the divisor: NaN, 0.3 and 0.6
        // average to 0.3.
        for (size_t c = 0; c < n; ++c) sum += finite_or_zero(frame[c]);
        mono[i] = sum / static_cast<float>(channels);
    }
}

// Decodes `path` with libsndfile to mono at `target_sr`, reading at most `max_seconds` at the
// file's own rate. Throws core::Error with libsndfile's reason when the file cannot be read.
LoadedAudio sndfile_load(const fs::path& path, int target_sr, std::optional<double> max_seconds) {
    // libsndfile expects the format field to be 0 when a file is opened for reading, so the struct
    // is zeroed.
    SF_INFO info{};
    SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    // There is no handle to ask after a failed open; null makes sf_strerror report the error of
    // that open.
    if (!file) throw core::Error("libsndfile cannot read " + path.string() + ": " + sf_strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0)
        throw core::Error("libsndfile reports no audio stream in " + path.string());

    sf_count_t limit = -1;  // frames at the native rate; -1: to the end
    // Seconds become whole frames at the file's rate: 2.5 s at 44100 Hz is 110250 frames.
    if (max_seconds) limit = static_cast<sf_count_t>(std::nearbyint(info.samplerate * *max_seconds));

    const int channels = info.channels;
    const bool resample = info.samplerate != target_sr;
    std::unique_ptr<MonoResampler> resampler;
    if (resample) resampler = std::make_unique<MonoResampler>(info.samplerate, target_sr);

    LoadedAudio audio;
    audio.sr = target_sr;
    // Merely saves reallocations. The header's count may be 0 or SF_COUNT_MAX when the length is
    // unknown, and the read loop below does not rely on it.
    if (info.frames > 0 && info.frames != SF_COUNT_MAX) {
        sf_count_t expected = limit >= 0 ? std::min(limit, info.frames) : info.frames;
        audio.y.reserve(static_cast<size_t>(std::ceil(expected * (static_cast<double>(target_sr) / info.samplerate))) + 16);
    }

    // Stereo gives 32768 / 2 = 16384 frames per block; 64 channels would give 512 and are raised
    // to 1024.
    const sf_count_t block_frames = std::max<sf_count_t>(1024, BLOCK_SAMPLES / channels);
    std::vector<float> interleaved(static_cast<size_t>(block_frames) * static_cast<size_t>(channels));
    std::vector<float> mono(static_cast<size_t>(block_frames));
    sf_count_t total = 0;
    for (;;) {
        sf_count_t want = block_frames;
        // The last block shrinks to what is left of the limit, so total never passes it; nothing
        // left ends the loop.
        if (limit >= 0) want = std::min(want, limit - total);
        if (want <= 0) break;
        const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), want);
        if (got <= 0) break;
        mix_to_mono(interleaved.data(), static_cast<size_t>(got), channels, mono.data());
        if (resampler)
            resampler->push(mono.data(), static_cast<size_t>(got), audio.y);
        else
            audio.y.insert(audio.y.end(), mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(got));
        total += got;
        // A short read means the end of the data or an error; sf_error after the loop tells them
        // apart.
        if (got < want) break;
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw core::Error("libsndfile failed while decoding " + path.string() + ": " + sf_strerror(file.get()));

    if (resampler) {
        // The tail has to be drained before the resize below, or real samples would be replaced by
        // zeros.
        resampler->flush(audio.y);
        // The resampled length is ceil(frames * target / native); the filter tail is cut or padded.
        const auto wanted = static_cast<size_t>((static_cast<std::uint64_t>(total) * static_cast<std::uint64_t>(target_sr) +
                                                 static_cast<std::uint64_t>(info.samplerate) - 1) /
                                                static_cast<std::uint64_t>(info.samplerate));
        // The integer sum above rounds up: 44101 frames from 44100 to 22050 Hz make 22050.5, so
        // 22051 samples.
        audio.y.resize(wanted, 0.0f);
    }
    // Finite input can still resample to an infinity near the largest floats.
    clear_non_finite(audio.y.data(), audio.y.size());
    return audio;
}

bool is_executable_file(const fs::path& candidate) {
    std::error_code ec;
    // Directories usually carry the execute bit too, so access() alone would accept them.
    return fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
}

// A private folder "vantorix-lite-XXXXXX" in the system's temporary directory, removed with
// everything in it when the holder goes.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "vantorix-lite-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, which is why pattern is a mutable string;
        // path_ takes the finished name afterwards.
        if (!::mkdtemp(pattern.data()))
            throw core::Error("Cannot create a temporary folder in " + base.string());
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the program.
        fs::remove_all(path_, ec);
    }
    // Two holders of one path would both delete the folder, the first while the other still uses
    // it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string trim_white(std::string_view text) {
    const char* white = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(white);
    // Text of nothing but white space gives an empty string, which lets callers put in their own
    // message.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(white);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::string> _ffmpeg_path() {
    std::error_code ec;
    // The link names the running program, so a copy in tools/ffmpeg beside it wins over the one
    // found by find_executable.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path bundled = exe.parent_path() / "tools" / "ffmpeg";
        if (is_executable_file(bundled)) return bundled.string();
    }
    if (const std::optional<fs::path> found = platform::find_executable("ffmpeg")) return found->string();
    return std::nullopt;
}

LoadedAudio _load_audio(const fs::path& path, double ffmpeg_timeout_seconds) {
    std::exception_ptr first_error;
    try {
        return sndfile_load(path, SAMPLE_RATE, MAX_ANALYSIS_SECONDS);
    } catch (const std::exception&) {
        // Any standard exception leads to the FFmpeg route, including a failed resampling, not
        // just an unknown format.
        first_error = std::current_exception();
    }

    const std::optional<std::string> ffmpeg = _ffmpeg_path();
    if (!ffmpeg || ffmpeg->empty())
        throw DecodeError("Khong doc duoc dinh dang nay. Hay cai FFmpeg hoac doi file sang WAV/MP3/FLAC.", first_error);

    // Lives until the function returns or throws, so the WAV is still there for the second
    // sndfile_load and is removed on each way out.
    TemporaryFolder temp_dir;
    const fs::path wav_path = temp_dir.path() / "decoded.wav";
    // "file:" keeps a name that begins with "-" or a protocol word ("concat:") plain data.
    const std::string input = "file:" + fs::absolute(path).string();
    // Length, channel count and rate are already set here, so the WAV is loaded below without a
    // time limit.
    const std::vector<std::string> command = {
        *ffmpeg, "-v", "error", "-y", "-i", input,
        "-t", core::format_int(static_cast<long long>(MAX_ANALYSIS_SECONDS)),
        "-ac", "1",
        "-ar", core::format_int(SAMPLE_RATE),
        wav_path.string(),
    };
    platform::ProcessOptions options;
    options.timeout_seconds = ffmpeg_timeout_seconds;
    const platform::ProcessResult result = platform::run_process(command, options);
    // The exit code is looked at last, once the process is known to have started and not been
    // stopped by the timeout.
    if (!result.started) throw core::Error("FFmpeg khong chay duoc: " + result.start_error);
    if (result.timed_out)
        throw DecodeError("FFmpeg giai ma qua lau (hon " + core::format_shortest(ffmpeg_timeout_seconds) +
                              " giay) nen da bi dung.",
                          first_error);
    if (result.exit_code != 0) {
        std::string message = trim_white(result.stderr_data);
        if (message.empty()) message = "FFmpeg khong the giai ma file.";
        throw DecodeError(message, first_error);
    }
    LoadedAudio decoded = sndfile_load(wav_path, SAMPLE_RATE, std::nullopt);
    if (decoded.y.empty()) {
        // ffmpeg may end with status 0 yet decode nothing (an encoding it does not support): say
        // so, instead of calling the file too short.
        std::string message = trim_white(result.stderr_data);
        if (message.empty()) message = "FFmpeg khong the giai ma file.";
        throw DecodeError(message, first_error);
    }
    return decoded;
}

// Tries three sources in turn: the header as libsndfile reads it, the caller's reader, then the
// decoded samples. The samples come last because _load_audio stops at MAX_ANALYSIS_SECONDS, so
// they can be shorter than the file.
double _audio_duration(const fs::path& path, const std::vector<float>& y, int sr, const DurationReader& reader) {
    double duration = 0.0;
    {
        // The inner block closes the file before the length check and the reader open or inspect
        // the same path.
        SF_INFO info{};
        SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
        if (file && info.samplerate > 0 && info.frames > 0 && info.frames != SF_COUNT_MAX)
            duration = static_cast<double>(info.frames) / static_cast<double>(info.samplerate);
    }
    // A length from a damaged header (an MP3's frame count, a FLAC's sample total) that the
    // file's bytes cannot carry moves on to the next source, as an unusable one does.
    if (duration > 0.0 && !core::length_fits_file(duration, path)) duration = 0.0;
    if (!std::isfinite(duration) || duration <= 0.0) {
        duration = 0.0;
        if (reader) {
            const std::optional<double> read = reader(path);
            // No answer becomes 0, which the next test treats like NaN, infinity or a negative
            // value and passes on to the sample count.
            duration = read.value_or(0.0);
        }
    }
    if (!std::isfinite(duration) || duration <= 0.0)
        duration = static_cast<double>(y.size()) / static_cast<double>(std::max(sr, 1));
    return duration;
}

}  // namespace korvane::engine

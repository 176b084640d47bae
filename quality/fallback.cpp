// Fallback window decoding through ffprobe and ffmpeg, for what libsndfile cannot read
// (MP4/AAC/ALAC, damaged files). One ffprobe call for the stream facts, then one ffmpeg call per
// 1.5 s block at the native rate with the channels kept apart.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>

#include "core/declared_length.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "platform/process.hpp"
#include "quality/quality.hpp"

namespace korvane::quality {

namespace {

constexpr double PROBE_TIMEOUT_SECONDS = 30.0;
constexpr double BLOCK_TIMEOUT_SECONDS = 30.0;
const char* const NO_DURATION_MESSAGE = "Không xác định được thời lượng audio.";

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Runs a decoder program and returns its standard output; any failure becomes an error whose
// text is what the program said on its error stream.
std::string run_decoder(const std::vector<std::string>& argv, double timeout) {
    platform::ProcessOptions options;
    options.timeout_seconds = timeout;
    const platform::ProcessResult result = platform::run_process(argv, options);
    const std::string& program = argv.front();
    if (!result.started) throw core::Error("Không chạy được " + program + ": " + result.start_error);
    if (result.timed_out) {
        throw core::Error(program + " không trả lời sau " + core::format_shortest(timeout) + " giây.");
    }
    if (result.exit_code != 0) {
        const std::string said = trimmed(result.stderr_data);
        if (!said.empty()) throw core::Error(said);
        throw core::Error(program + " kết thúc với mã lỗi " + core::format_int(result.exit_code) + ".");
    }
    return result.stdout_data;
}

// A path handed to ffmpeg is "file:" + the absolute path, so no name is read as an option or a
// protocol.
std::string ffmpeg_input(const std::filesystem::path& path) {
    return "file:" + std::filesystem::absolute(path).lexically_normal().string();
}

struct StreamFacts {
    long long sample_rate = 0;
    long long channels = 0;
    double duration = std::nan("");
};

std::optional<double> json_number(const core::Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->as_double();
    if (value->is_string()) return core::parse_double(value->as_string());
    return std::nullopt;
}

StreamFacts probe_stream(const std::string& input) {
    const std::string out = run_decoder({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=sample_rate,channels:format=duration", "-of", "json", input},
                                        PROBE_TIMEOUT_SECONDS);
    core::Json doc;
    try {
        doc = core::parse_json(out);
    } catch (const core::Error&) {
        throw core::Error("ffprobe trả về dữ liệu không đọc được.");
    }
    StreamFacts facts;
    if (const core::Json* format = doc.find("format")) {
        if (auto d = json_number(format->find("duration"))) facts.duration = *d;
    }
    if (const core::Json* streams = doc.find("streams"); streams != nullptr && streams->is_array() &&
                                                         !streams->as_array().empty()) {
        const core::Json& stream = streams->as_array().front();
        if (auto rate = json_number(stream.find("sample_rate")); rate && std::isfinite(*rate))
            facts.sample_rate = static_cast<long long>(*rate);
        if (auto channels = json_number(stream.find("channels")); channels && std::isfinite(*channels))
            facts.channels = static_cast<long long>(*channels);
    }
    return facts;
}

// One 1.5 s block from `start` seconds as frames x channels floats.
PcmWindow load_block(const std::string& input, double start, long long channels) {
    const std::string bytes =
        run_decoder({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-ss", core::format_fixed(start, 6), "-i",
                     input, "-t", core::format_shortest(QUALITY_WINDOW_SECONDS), "-map", "0:a:0", "-vn", "-sn",
                     "-dn", "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"},
                    BLOCK_TIMEOUT_SECONDS);
    const size_t frame_bytes = static_cast<size_t>(channels) * 4;
    const size_t frames = bytes.size() / frame_bytes;
    PcmWindow block(frames, static_cast<size_t>(channels));
    float* out = block.data().data();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i, in += 4) {
        const std::uint32_t word = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
                                   std::uint32_t{in[3]} << 24;
        out[i] = std::bit_cast<float>(word);
    }
    return block;
}

}  // namespace

std::vector<double> _fallback_block_starts(double duration) {
    std::vector<double> starts{0.0};
    for (size_t i = 1; i < QUALITY_SAMPLE_POSITIONS.size(); ++i) {
        const double centred = duration * QUALITY_SAMPLE_POSITIONS[i] - QUALITY_WINDOW_SECONDS / 2;
        starts.push_back(std::max(0.0, std::min(duration - QUALITY_WINDOW_SECONDS, centred)));
    }
    return starts;
}

PcmWindows _read_fallback_windows(const std::filesystem::path& path) {
    const std::string input = ffmpeg_input(path);
    const StreamFacts facts = probe_stream(input);
    // ffprobe's duration comes from the container's header: one the file cannot hold is no duration.
    if (!std::isfinite(facts.duration) || facts.duration <= 0.0 || !core::length_fits_file(facts.duration, path))
        throw core::ValueError(NO_DURATION_MESSAGE);
    if (facts.sample_rate <= 0 || facts.channels <= 0) {
        throw core::Error("Không tìm thấy luồng audio để giải mã.");
    }
    PcmWindows out;
    out.sample_rate = facts.sample_rate;
    out.channels = facts.channels;
    out.duration = facts.duration;
    // Each block is its own short ffmpeg run; starting a process costs more than decoding 1.5 s,
    // so the blocks are decoded side by side. They are collected in order, and the first failing
    // block (in order) decides the error, as a run one after another would.
    std::vector<std::future<PcmWindow>> blocks;
    for (double start : _fallback_block_starts(facts.duration))
        blocks.push_back(std::async(std::launch::async, load_block, std::cref(input), start, facts.channels));
    std::exception_ptr first_error;
    for (auto& block : blocks) {
        try {
            PcmWindow window = block.get();
            if (!first_error) out.windows.push_back(std::move(window));
        } catch (...) {
            if (!first_error) first_error = std::current_exception();
        }
    }
    if (first_error) std::rethrow_exception(first_error);
    return out;
}

}  // namespace korvane::quality

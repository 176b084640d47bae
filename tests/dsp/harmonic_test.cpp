// Harmonic/percussive separation: the stored reference parts and known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "dsp/harmonic.hpp"
#include "tests/dsp/chroma_reference.hpp"

namespace korvane::dsp {
namespace {

namespace ref = chroma_reference;

double rms(const std::vector<float>& y) {
    double sum = 0.0;
    for (float v : y) sum += static_cast<double>(v) * v;
    return y.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(y.size()));
}

struct Setting {
    const char* key;
    int hop;
    int kernel;
};

TEST(Harmonic, MatchesReference) {
    const Setting settings[] = {{"harmonic_hop640_k23", 640, 23}, {"harmonic_hop512_k31", 512, 31}};
    for (const char* name : ref::NAMES) {
        const auto y = ref::signal(name);
        for (const Setting& s : settings) {
            SCOPED_TRACE(std::string(name) + " " + s.key);
            const auto& expected = ref::entry(name, s.key);
            const auto h = harmonic(y, 3.0, s.hop, s.kernel);
            ASSERT_EQ(static_cast<long long>(h.size()), expected.at("length").as_int());
            const auto samples = ref::numbers(expected.at("samples_every_1000"));
            ASSERT_EQ(samples.size(), (h.size() + 999) / 1000);
            for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(h[i * 1000], samples[i], 2e-5) << "sample " << i * 1000;
            const double r = expected.at("rms").as_double();
            EXPECT_NEAR(rms(h), r, 1e-4 * r);
        }
    }
}

}  // namespace
}  // namespace korvane::dsp

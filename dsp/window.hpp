#pragma once
// Analysis windows.
#include <vector>

namespace korvane::dsp {

// Hann window of length n as float32, computed in double.
// periodic (the spectral-analysis form): w[i] = 0.5 - 0.5·cos(2π·i/n).
// symmetric: w[i] = 0.5 - 0.5·cos(2π·i/(n-1)), both end points exactly 0.
// n == 0 gives an empty window, n == 1 gives {1}.
std::vector<float> hann(int n, bool periodic = true);

}  // namespace korvane::dsp

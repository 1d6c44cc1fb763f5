// Kernels of the pixel stage over spans of packed BGR pixels, in two forms: a plain scalar one,
// written pixel by pixel, and a vector one (branch-free, one walk in which every image is read
// and written once) compiled for the x86-64 baseline and for AVX2, with hand-written AVX2 for the
// methods that do the most arithmetic, chosen at run time. All forms give the same bytes; the
// tests run every form the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class KernelPath {
    Scalar,     // pixel by pixel, as plain as it gets
    Baseline,   // vector form, x86-64 baseline instructions
    Avx2,       // vector form, AVX2 instructions
};

// True when the processor can run the path (Scalar and Baseline always).
bool KernelPathSupported(KernelPath path);
// Every path the processor can run, plainest first.
std::vector<KernelPath> SupportedKernelPaths();
// "scalar", "baseline" or "avx2".
const char* KernelPathName(KernelPath path);
// The path the pixel stage uses: the best the processor offers unless SetKernelPath chose another.
KernelPath ActiveKernelPath();
// Chooses the path for every later pass; an unsupported one falls back to Baseline.
// Returns the path now active. Not for use while a pass runs on another thread.
KernelPath SetKernelPath(KernelPath path);

// D = difference of F and B by the method, each byte times the pixel's mask byte M[p + 2], low
// 8 bits kept. A method outside 0..3 stores nothing and only applies the mask to D again.
// F, B, M, D hold 3 x pixels bytes and must not overlap (D may not alias any input).
void DifferenceKernel(KernelPath path, int method, const uint8_t* F, const uint8_t* B, const uint8_t* M,
                      uint8_t* D, size_t pixels);

// hue[i] = the hue 0..359 of pixel i, as CObjectAnalyzer::RgbToHsv gives it.
void HueKernel(KernelPath path, const uint8_t* bgr, uint16_t* hue, size_t pixels);

// The whole pixel stage over n = 3 x pixels bytes in one walk: the difference with the mask,
// then the renewal of B, with Ave (S and slot given) or as a copy of F (S and slot null).
void PixelStageKernel(KernelPath path, int method, const uint8_t* F, uint8_t* B, const uint8_t* M, uint8_t* D,
                      uint16_t* S, uint8_t* slot, size_t pixels);

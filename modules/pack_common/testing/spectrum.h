// Spectra for the pack's quality tests: a windowed power spectrum through
// FFTW, and a least-squares fit of a sine of known frequency.
#ifndef ALG_PACK_SPECTRUM_H
#define ALG_PACK_SPECTRUM_H

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace packtest {

// Kaiser window of n points: beta 20 puts its side lobes near -190 dB, far
// below every product the tests look for.
inline std::vector<double> kaiser(size_t n, double beta = 20.0)
{
    auto i0 = [](double x) {  // modified Bessel function of order 0
        double sum = 1, term = 1;
        for (int k = 1; k < 200 && term > 1e-30 * sum; k++) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    std::vector<double> w(n);
    const double norm = i0(beta);
    for (size_t i = 0; i < n; i++) {
        const double t = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        w[i] = i0(beta * std::sqrt(1 - t * t)) / norm;
    }
    return w;
}

// Power of each bin (0 to n/2) of x under window w, unscaled: the tests
// compare bins with one another.
inline std::vector<double> power_spectrum(const std::vector<double> &x,
                                          const std::vector<double> &w)
{
    const size_t n = x.size();
    double *in = fftw_alloc_real(n);
    fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    for (size_t i = 0; i < n; i++) {
        in[i] = x[i] * w[i];
    }
    fftw_execute(plan);
    std::vector<double> p(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; k++) {
        p[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return p;
}

// Amplitude of the sine of hz (at rate) that fits x best, by least squares.
inline double fitted_amplitude(const std::vector<double> &x, double hz, double rate)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < x.size(); i++) {
        const double a = 2 * 3.14159265358979323846 * hz * static_cast<double>(i) / rate;
        const double s = std::sin(a), c = std::cos(a);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double bs = (xs * cc - xc * sc) / det;
    const double bc = (xc * ss - xs * sc) / det;
    return std::sqrt(bs * bs + bc * bc);
}

inline double db(double power_ratio)
{
    return 10 * std::log10(power_ratio + 1e-300);
}

}  // namespace packtest

#endif

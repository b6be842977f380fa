#include "termchart/Indicators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace termchart {

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TValues none(std::size_t n) { return TValues(n, kNone); }

// An output whose first `undefined` points hold NaN; the rest is written by the caller.
TValues output(std::size_t n, std::size_t undefined)
{
    TValues out(n);
    std::fill(out.begin(), out.begin() + std::ptrdiff_t(std::min(n, undefined)), kNone);
    return out;
}

}  // namespace

namespace {
// The bands of m points from the sums of their windows (values shifted by `shift`).
void bands(const double* sums, const double* squares, std::size_t m, double shift, double inv, double deviations,
           double* upper, double* lower)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128d vInv = _mm_set1_pd(inv), vShift = _mm_set1_pd(shift), vDev = _mm_set1_pd(deviations);
    const __m128d zero = _mm_setzero_pd();
    for (; k + 2 <= m; k += 2) {
        const __m128d mean = _mm_mul_pd(_mm_loadu_pd(sums + k), vInv);
        const __m128d var = _mm_sub_pd(_mm_mul_pd(_mm_loadu_pd(squares + k), vInv), _mm_mul_pd(mean, mean));
        const __m128d width = _mm_mul_pd(vDev, _mm_sqrt_pd(_mm_max_pd(var, zero)));
        const __m128d middle = _mm_add_pd(vShift, mean);
        _mm_storeu_pd(upper + k, _mm_add_pd(middle, width));
        _mm_storeu_pd(lower + k, _mm_sub_pd(middle, width));
    }
#endif
    for (; k < m; ++k) {
        const double mean = sums[k] * inv;
        const double width = deviations * std::sqrt(std::max(0.0, squares[k] * inv - mean * mean));
        upper[k] = shift + mean + width;
        lower[k] = shift + mean - width;
    }
}
}  // namespace

TValues MovingAverage(const TValues& close, int period)
{
    if (period < 1)
        return none(close.size());
    TValues out = output(close.size(), std::size_t(period - 1));
    const std::size_t p = std::size_t(period);
    double sum = 0;
    for (std::size_t i = 0; i < close.size(); ++i) {
        sum += close[i];
        if (i >= p)
            sum -= close[i - p];
        if (i + 1 >= p)
            out[i] = sum / double(p);
    }
    return out;
}

TValues ExponentialMovingAverage(const TValues& close, int period)
{
    if (period < 1 || close.size() < std::size_t(period))
        return none(close.size());
    TValues out = output(close.size(), std::size_t(period - 1));
    const std::size_t p = std::size_t(period);
    const double k = 2.0 / (double(period) + 1.0);
    double ema = 0;
    for (std::size_t i = 0; i < p; ++i)
        ema += close[i];
    ema /= double(p);
    out[p - 1] = ema;
    for (std::size_t i = p; i < close.size(); ++i) {
        ema += k * (close[i] - ema);
        out[i] = ema;
    }
    return out;
}

TBands Bollinger(const TValues& close, int period, double deviations)
{
    const std::size_t n = close.size();
    if (period < 1)
        return {none(n), none(n)};
    const std::size_t p = std::size_t(period);
    TBands b{output(n, p - 1), output(n, p - 1)};
    double* upper = b.Upper.data();
    double* lower = b.Lower.data();
    const double inv = 1.0 / double(p);
    // Running sums of the window, started afresh every `restart` points over values shifted by a
    // close of the current window: the squares stay small whatever the price level, so the
    // variance keeps its digits, and rounding cannot pile up along a long series. The sums are
    // taken in chunks and the bands of a chunk worked out after, two points at a time.
    const std::size_t restart = std::max<std::size_t>(128, 8 * p);
    constexpr std::size_t kChunk = 256;
    double sums[kChunk], squares[kChunk];
    for (std::size_t start = p - 1; start < n; start += restart) {
        const double shift = close[start];
        double sum = 0, sq = 0;
        for (std::size_t j = start + 1 - p; j <= start; ++j) {
            const double v = close[j] - shift;
            sum += v;
            sq += v * v;
        }
        const std::size_t end = std::min(n, start + restart);
        for (std::size_t i = start; i < end;) {
            const std::size_t m = std::min(kChunk, end - i);
            sums[0] = sum;
            squares[0] = sq;
            for (std::size_t k = 1; k < m; ++k) {
                // One addition on the chain of each sum; the difference of squares as a product.
                const double v = close[i + k] - shift, w = close[i + k - p] - shift;
                sum += v - w;
                sq += (v - w) * (v + w);
                sums[k] = sum;
                squares[k] = sq;
            }
            bands(sums, squares, m, shift, inv, deviations, upper + i, lower + i);
            i += m;
            if (i < end) {
                const double v = close[i] - shift, w = close[i - p] - shift;
                sum += v - w;
                sq += (v - w) * (v + w);
            }
        }
    }
    return b;
}

TValues Rsi(const TValues& close, int period)
{
    if (period < 1 || close.size() <= std::size_t(period))
        return none(close.size());
    const std::size_t p = std::size_t(period);
    TValues out = output(close.size(), p);
    // 100 - 100 / (1 + gain / loss), written with one division.
    auto value = [](double gain, double loss) {
        const double total = gain + loss;
        return total == 0 ? 50.0 : 100.0 * gain / total;
    };
    double gain = 0, loss = 0;
    for (std::size_t i = 1; i <= p; ++i) {
        const double d = close[i] - close[i - 1];
        (d > 0 ? gain : loss) += std::fabs(d);
    }
    const double keep = double(p - 1) / double(p), add = 1.0 / double(p);
    gain *= add;
    loss *= add;
    out[p] = value(gain, loss);
    for (std::size_t i = p + 1; i < close.size(); ++i) {
        const double d = close[i] - close[i - 1];
        gain = gain * keep + (d > 0 ? d : 0) * add;
        loss = loss * keep + (d < 0 ? -d : 0) * add;
        out[i] = value(gain, loss);
    }
    return out;
}

TValues Momentum(const TValues& close, int period)
{
    if (period < 1)
        return none(close.size());
    TValues out = output(close.size(), std::size_t(period));
    for (std::size_t i = std::size_t(period); i < close.size(); ++i)
        out[i] = close[i] - close[i - std::size_t(period)];
    return out;
}

TValues Stochastic(const TValues& high, const TValues& low, const TValues& close, int period)
{
    const std::size_t n = std::min({high.size(), low.size(), close.size()});
    if (period < 1 || n < std::size_t(period))
        return none(close.size());
    const std::size_t p = std::size_t(period);
    TValues out = output(close.size(), p - 1);
    std::fill(out.begin() + std::ptrdiff_t(n), out.end(), kNone);
    double* k = out.data();
    // The window's highest high and lowest low without a branch on the data (van Herk /
    // Gil-Werman): within blocks of p points a running extreme from the block's start and one
    // from its end; the window ending at point j of a block spans the end of the block before
    // from j + 1 and the start of its own block up to j. Only two blocks' ends are kept.
    auto higher = [](double a, double b) { return a > b ? a : b; };
    auto lower = [](double a, double b) { return a < b ? a : b; };
    std::vector<double> hiEnd(p), loEnd(p), hiEndBefore(p), loEndBefore(p);
    auto put = [&](std::size_t i, double hh, double ll) {
        const double range = hh - ll;
        k[i] = range > 0 ? 100.0 * (close[i] - ll) / range : 50.0;
    };
    for (std::size_t b = 0; b < n; b += p) {
        const std::size_t len = std::min(p, n - b);
        const double* h = high.data() + b;
        const double* l = low.data() + b;
        hiEnd[len - 1] = h[len - 1];
        loEnd[len - 1] = l[len - 1];
        for (std::size_t j = len - 1; j-- > 0;) {
            hiEnd[j] = higher(hiEnd[j + 1], h[j]);
            loEnd[j] = lower(loEnd[j + 1], l[j]);
        }
        double hs = h[0], ls = l[0];
        // Points whose window reaches into the block before; the first block has none.
        const std::size_t inBoth = b > 0 ? std::min(len, p - 1) : 0;
        if (inBoth > 0)
            put(b, higher(hiEndBefore[1], hs), lower(loEndBefore[1], ls));
        for (std::size_t j = 1; j < inBoth; ++j) {
            hs = higher(hs, h[j]);
            ls = lower(ls, l[j]);
            put(b + j, higher(hiEndBefore[j + 1], hs), lower(loEndBefore[j + 1], ls));
        }
        if (b == 0) {
            for (std::size_t j = 1; j + 1 < len; ++j) {
                hs = higher(hs, h[j]);
                ls = lower(ls, l[j]);
            }
        }
        if (len == p) {
            // The window is this whole block.
            if (p > 1) {
                hs = higher(hs, h[p - 1]);
                ls = lower(ls, l[p - 1]);
            }
            put(b + p - 1, higher(hiEnd[0], hs), lower(loEnd[0], ls));
        }
        hiEnd.swap(hiEndBefore);
        loEnd.swap(loEndBefore);
    }
    return out;
}

TValues Macd(const TValues& close, int fast, int slow)
{
    const std::size_t n = close.size();
    if (fast < 1 || slow < 1)
        return none(n);
    // Both averages in one pass, each started at the mean of its first values.
    const std::size_t f = std::size_t(fast), s = std::size_t(slow), start = std::max(f, s) - 1;
    if (n <= start)
        return none(n);
    TValues out = output(n, start);
    const double kf = 2.0 / (double(fast) + 1.0), ks = 2.0 / (double(slow) + 1.0);
    double ef = 0, es = 0;
    for (std::size_t i = 0; i < f; ++i)
        ef += close[i];
    ef /= double(f);
    for (std::size_t i = 0; i < s; ++i)
        es += close[i];
    es /= double(s);
    for (std::size_t i = f; i <= start; ++i)
        ef += kf * (close[i] - ef);
    for (std::size_t i = s; i <= start; ++i)
        es += ks * (close[i] - es);
    out[start] = ef - es;
    for (std::size_t i = start + 1; i < n; ++i) {
        ef += kf * (close[i] - ef);
        es += ks * (close[i] - es);
        out[i] = ef - es;
    }
    return out;
}

namespace {

// The line's state between candles: its last value, its step and the extremes of the current
// run up and of the current run down.
struct TSarState {
    double Prev;
    double Step;
    double EpRising;
    double EpFalling;
};

// Carries the line on from candle i while it keeps its direction; returns the candle after the
// one that turned it (having written that candle's point), or n. One loop per direction, so that
// the body neither asks which way the line goes nor picks between the two extremes.
// `yes ? a : b` without a branch.
inline double select(bool yes, double a, double b)
{
#if defined(__SSE2__)
    const __m128d mask = _mm_castsi128_pd(_mm_set1_epi64x(-std::int64_t(yes)));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(a)), _mm_andnot_pd(mask, _mm_set_sd(b))));
#else
    return yes ? a : b;
#endif
}

template <bool Rising>
std::size_t sarRun(const double* high, const double* low, std::size_t i, std::size_t n, double acceleration,
                   double maxStep, TSarState& s, double* out)
{
    double prev = s.Prev, step = s.Step;
    double ep = Rising ? s.EpRising : s.EpFalling;
    // The step after one more extreme; changes only when the step does.
    double grown = std::min(step + acceleration, maxStep);
    for (; i < n; ++i) {
        double sar = prev + step * (ep - prev);
        if (Rising ? low[i] < sar : high[i] > sar) {
            sar = ep;
            if (Rising) {
                s.EpRising = ep;
                s.EpFalling = low[i];
            } else {
                s.EpFalling = ep;
                s.EpRising = high[i];
            }
            s.Step = acceleration;
            s.Prev = sar;
            out[i] = sar;
            return i + 1;
        }
        // A new extreme comes at no pace a branch predictor could learn, so it is taken without one.
        const double x = Rising ? high[i] : low[i];
        const bool extreme = Rising ? x > ep : x < ep;
        ep = extreme ? x : ep;
        step = select(extreme, grown, step);
        grown = std::min(step + acceleration, maxStep);
        sar = Rising ? std::min(std::min(low[i - 2], low[i - 1]), sar)
                     : std::max(std::max(high[i - 2], high[i - 1]), sar);
        out[i] = sar;
        prev = sar;
    }
    s.Prev = prev;
    s.Step = step;
    (Rising ? s.EpRising : s.EpFalling) = ep;
    return n;
}

}  // namespace

TValues ParabolicSar(const TValues& high, const TValues& low, const TValues& close, double acceleration,
                     double maxStep)
{
    const std::size_t n = std::min({high.size(), low.size(), close.size()});
    if (n <= 2)
        return none(close.size());
    TValues out = output(close.size(), 2);
    std::fill(out.begin() + std::ptrdiff_t(n), out.end(), kNone);
    // sar[1] = high[1]; sar[0] = close[0] is never shown. The line starts rising.
    TSarState s{high[1], acceleration, high[0], low[0]};
    std::size_t i = 2;
    while (i < n) {
        i = sarRun<true>(high.data(), low.data(), i, n, acceleration, maxStep, s, out.data());
        if (i < n)
            i = sarRun<false>(high.data(), low.data(), i, n, acceleration, maxStep, s, out.data());
    }
    return out;
}

}  // namespace termchart

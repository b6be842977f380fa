#include "termchart/Indicators.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    if (period < 1)
        return {none(close.size()), none(close.size())};
    TBands b{output(close.size(), std::size_t(period - 1)), output(close.size(), std::size_t(period - 1))};
    const std::size_t p = std::size_t(period);
    // Running sums of the window over values shifted by the first close, so that the squares
    // stay small and the variance keeps its digits for large prices.
    const double shift = close.empty() ? 0 : close[0];
    const double inv = 1.0 / double(p);
    double sum = 0, sq = 0;
    for (std::size_t i = 0; i < close.size(); ++i) {
        const double v = close[i] - shift;
        sum += v;
        sq += v * v;
        if (i >= p) {
            const double w = close[i - p] - shift;
            sum -= w;
            sq -= w * w;
        }
        if (i + 1 < p)
            continue;
        const double mean = sum * inv;
        const double sd = std::sqrt(std::max(0.0, sq * inv - mean * mean));
        b.Upper[i] = shift + mean + deviations * sd;
        b.Lower[i] = shift + mean - deviations * sd;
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

namespace {

// The highest (or lowest) of every window of p values ending at i, for i >= p - 1, without a
// branch on the data (van Herk / Gil-Werman): within blocks of p values a running extreme from
// the block's start and one from its end; a window spans at most two blocks.
template <class Pick>
void windowExtremes(const double* v, std::size_t n, std::size_t p, std::vector<double>& out, Pick pick)
{
    std::vector<double> fromStart(n), fromEnd(n);
    for (std::size_t b = 0; b < n; b += p) {
        const std::size_t e = std::min(n, b + p);
        fromStart[b] = v[b];
        for (std::size_t i = b + 1; i < e; ++i)
            fromStart[i] = pick(fromStart[i - 1], v[i]);
        fromEnd[e - 1] = v[e - 1];
        for (std::size_t i = e - 1; i-- > b;)
            fromEnd[i] = pick(fromEnd[i + 1], v[i]);
    }
    out.resize(n);
    for (std::size_t i = p - 1; i < n; ++i)
        out[i] = pick(fromEnd[i + 1 - p], fromStart[i]);
}

}  // namespace

TValues Stochastic(const TValues& high, const TValues& low, const TValues& close, int period)
{
    const std::size_t n = std::min({high.size(), low.size(), close.size()});
    if (period < 1 || n < std::size_t(period))
        return none(close.size());
    const std::size_t p = std::size_t(period);
    TValues out = output(close.size(), p - 1);
    std::fill(out.begin() + std::ptrdiff_t(n), out.end(), kNone);
    std::vector<double> hh, ll;
    windowExtremes(high.data(), n, p, hh, [](double a, double b) { return a > b ? a : b; });
    windowExtremes(low.data(), n, p, ll, [](double a, double b) { return a < b ? a : b; });
    for (std::size_t i = p - 1; i < n; ++i) {
        const double range = hh[i] - ll[i];
        out[i] = range > 0 ? 100.0 * (close[i] - ll[i]) / range : 50.0;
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

TValues ParabolicSar(const TValues& high, const TValues& low, const TValues& close, double acceleration,
                     double maxStep)
{
    const std::size_t n = std::min({high.size(), low.size(), close.size()});
    if (n <= 2)
        return none(close.size());
    TValues out = output(close.size(), 2);
    std::fill(out.begin() + std::ptrdiff_t(n), out.end(), kNone);
    double prev = high[1];  // sar[1]; sar[0] = close[0] is never shown
    bool rising = true;
    double step = acceleration;
    double epRising = high[0];
    double epFalling = low[0];
    for (std::size_t i = 2; i < n; ++i) {
        double sar = prev + step * ((rising ? epRising : epFalling) - prev);
        if (rising && low[i] < sar) {
            sar = epRising;
            epFalling = low[i];
            rising = false;
            step = acceleration;
        } else if (!rising && high[i] > sar) {
            sar = epFalling;
            epRising = high[i];
            rising = true;
            step = acceleration;
        } else if (rising) {
            if (high[i] > epRising) {
                epRising = high[i];
                step = std::min(step + acceleration, maxStep);
            }
            sar = std::min(std::min(low[i - 2], low[i - 1]), sar);
        } else {
            if (low[i] < epFalling) {
                epFalling = low[i];
                step = std::min(step + acceleration, maxStep);
            }
            sar = std::max(std::max(high[i - 2], high[i - 1]), sar);
        }
        out[i] = sar;
        prev = sar;
    }
    return out;
}

}  // namespace termchart

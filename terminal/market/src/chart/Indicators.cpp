#include "termchart/Indicators.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace termchart {

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TValues none(std::size_t n) { return TValues(n, kNone); }
}  // namespace

TValues MovingAverage(const TValues& close, int period)
{
    TValues out = none(close.size());
    if (period < 1)
        return out;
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
    TValues out = none(close.size());
    if (period < 1 || close.size() < std::size_t(period))
        return out;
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
    TBands b{none(close.size()), none(close.size())};
    if (period < 1)
        return b;
    const std::size_t p = std::size_t(period);
    // Running sums of the window over values shifted by the first close, so that the squares
    // stay small and the variance keeps its digits for large prices.
    const double shift = close.empty() ? 0 : close[0];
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
        const double mean = sum / double(p);
        const double sd = std::sqrt(std::max(0.0, sq / double(p) - mean * mean));
        b.Upper[i] = shift + mean + deviations * sd;
        b.Lower[i] = shift + mean - deviations * sd;
    }
    return b;
}

TValues Rsi(const TValues& close, int period)
{
    TValues out = none(close.size());
    if (period < 1 || close.size() <= std::size_t(period))
        return out;
    const std::size_t p = std::size_t(period);
    auto value = [](double gain, double loss) {
        if (loss == 0)
            return gain == 0 ? 50.0 : 100.0;
        return 100.0 - 100.0 / (1.0 + gain / loss);
    };
    double gain = 0, loss = 0;
    for (std::size_t i = 1; i <= p; ++i) {
        const double d = close[i] - close[i - 1];
        (d > 0 ? gain : loss) += std::fabs(d);
    }
    gain /= double(p);
    loss /= double(p);
    out[p] = value(gain, loss);
    for (std::size_t i = p + 1; i < close.size(); ++i) {
        const double d = close[i] - close[i - 1];
        gain = (gain * double(p - 1) + (d > 0 ? d : 0)) / double(p);
        loss = (loss * double(p - 1) + (d < 0 ? -d : 0)) / double(p);
        out[i] = value(gain, loss);
    }
    return out;
}

TValues Momentum(const TValues& close, int period)
{
    TValues out = none(close.size());
    if (period < 1)
        return out;
    for (std::size_t i = std::size_t(period); i < close.size(); ++i)
        out[i] = close[i] - close[i - std::size_t(period)];
    return out;
}

TValues Stochastic(const TValues& high, const TValues& low, const TValues& close, int period)
{
    const std::size_t n = std::min({high.size(), low.size(), close.size()});
    TValues out = none(close.size());
    if (period < 1)
        return out;
    const std::size_t p = std::size_t(period);
    // The highest high and lowest low of the window from two monotonic queues of indexes:
    // every point enters and leaves each queue once.
    std::deque<std::size_t> highs, lows;
    for (std::size_t i = 0; i < n; ++i) {
        while (!highs.empty() && high[highs.back()] <= high[i])
            highs.pop_back();
        highs.push_back(i);
        while (!lows.empty() && low[lows.back()] >= low[i])
            lows.pop_back();
        lows.push_back(i);
        if (highs.front() + p <= i)
            highs.pop_front();
        if (lows.front() + p <= i)
            lows.pop_front();
        if (i + 1 < p)
            continue;
        const double hh = high[highs.front()], ll = low[lows.front()];
        out[i] = hh > ll ? 100.0 * (close[i] - ll) / (hh - ll) : 50.0;
    }
    return out;
}

TValues Macd(const TValues& close, int fast, int slow)
{
    const TValues f = ExponentialMovingAverage(close, fast);
    const TValues s = ExponentialMovingAverage(close, slow);
    TValues out = none(close.size());
    for (std::size_t i = 0; i < close.size(); ++i)
        if (!std::isnan(f[i]) && !std::isnan(s[i]))
            out[i] = f[i] - s[i];
    return out;
}

TValues ParabolicSar(const TValues& high, const TValues& low, const TValues& close, double acceleration,
                     double maxStep)
{
    const std::size_t n = std::min({high.size(), low.size(), close.size()});
    TValues out = none(close.size());
    if (n <= 2)
        return out;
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
            sar = std::min({low[i - 2], low[i - 1], sar});
        } else {
            if (low[i] < epFalling) {
                epFalling = low[i];
                step = std::min(step + acceleration, maxStep);
            }
            sar = std::max({high[i - 2], high[i - 1], sar});
        }
        out[i] = sar;
        prev = sar;
    }
    return out;
}

}  // namespace termchart

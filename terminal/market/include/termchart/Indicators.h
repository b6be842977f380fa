#pragma once
// The chart's indicators, each a pure function over arrays of equal length. An output has one
// value per input point; points where an indicator is not yet defined (too few values before
// them) hold NaN, and the chart leaves them out.
//
// Definitions (the chart draws what these compute):
// - MovingAverage: the simple mean of the last `period` closes.
// - ExponentialMovingAverage: weight 2 / (period + 1), started at the simple mean of the first
//   `period` closes.
// - Bollinger: the moving average ± `deviations` population standard deviations of the same
//   `period` closes.
// - Rsi: Wilder's relative strength index: average gain and loss over `period` changes,
//   carried on with weight 1/period; 100 when there were no losses, 50 when nothing moved.
// - Momentum: the close less the close `period` points before.
// - Stochastic: %K, where the close stands between the lowest low and the highest high of the
//   last `period` points, in per cent (50 when high and low are one price).
// - Macd: EMA(fast) − EMA(slow) of the closes (12 and 26 by default).
// - ParabolicSar: the stop-and-reverse line of the terminal's own definition, see below.

#include <vector>

namespace termchart {

using TValues = std::vector<double>;

TValues MovingAverage(const TValues& close, int period);
TValues ExponentialMovingAverage(const TValues& close, int period);

struct TBands {
    TValues Upper;
    TValues Lower;
};
TBands Bollinger(const TValues& close, int period, double deviations = 2.0);

TValues Rsi(const TValues& close, int period);
TValues Momentum(const TValues& close, int period);
TValues Stochastic(const TValues& high, const TValues& low, const TValues& close, int period);

inline constexpr int kMacdFast = 12;
inline constexpr int kMacdSlow = 26;
TValues Macd(const TValues& close, int fast = kMacdFast, int slow = kMacdSlow);

inline constexpr double kSarAcceleration = 0.02;
inline constexpr double kSarMaxStep = 0.2;
// Parabolic SAR over N candles: nothing when N <= 2; otherwise points 0 and 1 are NaN and
// points 2 .. N-1 carry the line. It starts rising with sar[1] = high[1] (above the price, so
// the line usually turns at once), accelerates by `acceleration` at every new extreme up to
// `maxStep`, and never stands inside the two candles before it.
TValues ParabolicSar(const TValues& high, const TValues& low, const TValues& close,
                     double acceleration = kSarAcceleration, double maxStep = kSarMaxStep);

}  // namespace termchart

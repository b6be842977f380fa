// The indicators against values worked out by hand, and against the plain formulas over
// random series.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "termchart/Indicators.h"

using namespace termchart;

namespace {

constexpr double N = std::numeric_limits<double>::quiet_NaN();

void expectSeries(const TValues& got, const TValues& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << " point " << i << " = " << got[i];
        else
            EXPECT_NEAR(got[i], want[i], 1e-9) << what << " point " << i;
    }
}

}  // namespace

TEST(Indicators, HandWorkedValues)
{
    const TValues c = {2, 4, 6, 5, 7};
    struct Case {
        const char* what;
        TValues got;
        TValues want;
    };
    const Case cases[] = {
        {"MA 3", MovingAverage({1, 2, 3, 4, 5}, 3), {N, N, 2, 3, 4}},
        {"MA longer than the series", MovingAverage({1, 2}, 3), {N, N}},
        {"EMA 2 seeded with the mean", ExponentialMovingAverage(c, 2), {N, 3, 5, 5, 6 + 1.0 / 3}},
        {"Bollinger upper", Bollinger({1, 2, 3, 4}, 2).Upper, {N, 2.5, 3.5, 4.5}},
        {"Bollinger lower", Bollinger({1, 2, 3, 4}, 2).Lower, {N, 0.5, 1.5, 2.5}},
        {"RSI 2 (Wilder)", Rsi({1, 2, 1, 2, 3}, 2), {N, N, 50, 75, 87.5}},
        {"RSI only rises", Rsi({1, 2, 3}, 2), {N, N, 100}},
        {"RSI nothing moves", Rsi({5, 5, 5}, 2), {N, N, 50}},
        {"Momentum 2", Momentum({1, 3, 6, 10}, 2), {N, N, 5, 7}},
        {"Stochastic 2", Stochastic({5, 6, 7}, {1, 2, 3}, {3, 4, 6}, 2), {N, 60, 80}},
        {"Stochastic flat", Stochastic({5, 5}, {5, 5}, {5, 5}, 2), {N, 50}},
        {"MACD 2/3", Macd(c, 2, 3), {N, N, 1, 0.5, 6 + 1.0 / 3 - 5.75}},
    };
    for (const Case& k : cases)
        expectSeries(k.got, k.want, k.what);
}

TEST(Indicators, ParabolicSarAsDefined)
{
    // Rising start at high[1] (11): the first point falls back under the two candles before it
    // (low 9); the fourth candle breaks the line and it turns to the extreme high (12); the
    // fifth makes a new low, so the step grows, and the line stays above the two highs before.
    const TValues h = {10, 11, 12, 10, 9}, l = {9, 10, 11, 8, 7}, c = {9.5, 10.5, 11.5, 9, 8};
    expectSeries(ParabolicSar(h, l, c), {N, N, 9, 12, 12}, "five candles");
    // Exactly three candles: one point.
    const TValues three = ParabolicSar({10, 11, 12}, {9, 10, 11}, {9.5, 10.5, 11.5});
    EXPECT_EQ(std::count_if(three.begin(), three.end(), [](double v) { return !std::isnan(v); }), 1);
    // Two candles or fewer: nothing.
    for (const TValues& s : {ParabolicSar({1, 2}, {0, 1}, {1, 1}), ParabolicSar({}, {}, {})})
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](double v) { return std::isnan(v); }));
    // A long rise: the step grows to its maximum and no further.
    TValues up(40), lo(40), cl(40);
    for (int i = 0; i < 40; ++i) {
        up[std::size_t(i)] = 100 + i;
        lo[std::size_t(i)] = 99 + i;
        cl[std::size_t(i)] = 99.5 + i;
    }
    const TValues s = ParabolicSar(up, lo, cl, 0.02, 0.2);
    // A steady rise never breaks the line: it stays under the lows.
    for (std::size_t i = 5; i < s.size(); ++i)
        EXPECT_LE(s[i], lo[i]) << i;
}

TEST(Indicators, RunningFormsMatchThePlainFormulas)
{
    // Large prices with small moves: the running sums must keep their digits.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0, 0.05);
    TValues h, l, c;
    double p = 250000.0;
    for (int i = 0; i < 3000; ++i) {
        p += step(rng);
        c.push_back(p);
        h.push_back(p + std::fabs(step(rng)));
        l.push_back(p - std::fabs(step(rng)));
    }
    const int period = 21;
    const TBands b = Bollinger(c, period);
    const TValues k = Stochastic(h, l, c, period);
    for (std::size_t i = period - 1; i < c.size(); i += 97) {
        double mean = 0;
        for (std::size_t j = i + 1 - period; j <= i; ++j)
            mean += c[j];
        mean /= period;
        double var = 0, hh = h[i], ll = l[i];
        for (std::size_t j = i + 1 - period; j <= i; ++j) {
            var += (c[j] - mean) * (c[j] - mean);
            hh = std::max(hh, h[j]);
            ll = std::min(ll, l[j]);
        }
        const double sd = std::sqrt(var / period);
        EXPECT_NEAR(b.Upper[i], mean + 2 * sd, 1e-6) << i;
        EXPECT_NEAR(b.Lower[i], mean - 2 * sd, 1e-6) << i;
        EXPECT_NEAR(k[i], 100 * (c[i] - ll) / (hh - ll), 1e-6) << i;
    }
}

TEST(Indicators, BollingerKeepsItsDigitsOverALongSeries)
{
    // Two years of one-minute closes climbing from 100 to about 100,000 with stretches where the
    // price stands still: sums carried along the whole series would lose the width of the band
    // (which is nothing where the price stood still) to their rounding.
    std::mt19937_64 rng(5);
    std::normal_distribution<double> move(0, 0.0005);
    TValues c;
    double logPrice = std::log(100.0);
    const double climb = std::log(1000.0) / 250000;
    for (int i = 0; i < 250000; ++i) {
        if (i % 600 >= 60)
            logPrice += climb + move(rng);
        c.push_back(std::round(std::exp(logPrice) * 100) / 100);
    }
    for (int period : {2, 20}) {
        const TBands b = Bollinger(c, period);
        const std::size_t p = std::size_t(period);
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = p - 1; i < c.size(); ++i) {
            double mean = 0;
            for (std::size_t j = i + 1 - p; j <= i; ++j)
                mean += c[j];
            mean /= double(p);
            double var = 0;
            for (std::size_t j = i + 1 - p; j <= i; ++j)
                var += (c[j] - mean) * (c[j] - mean);
            const double width = 2 * std::sqrt(var / double(p));
            const double off = std::max(std::fabs(b.Upper[i] - (mean + width)), std::fabs(b.Lower[i] - (mean - width)));
            if (off / c[i] > worst) {
                worst = off / c[i];
                at = i;
            }
        }
        EXPECT_LE(worst, 1e-9) << "period " << period << ", point " << at << " at price " << c[at];
    }
}

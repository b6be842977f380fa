#pragma once
// The chart queries (GraphicGet variants 1 and 2) over the market's price history.

#include <cstddef>

namespace server {

class TQueryDispatcher;
class TMarket;

// Rows per packet of a chart answer.
inline constexpr std::size_t kChartRowsPerPacket = 1000;

// Registers GraphicGet and makes the market record its trades as one-minute candles.
void registerChartHandlers(TQueryDispatcher& dispatcher, TMarket& market);

}  // namespace server

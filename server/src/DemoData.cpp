/*
 * Seeds an invented market into the database: trading systems, boards and options levels, then
 * securities added through one prepared statement that is reused for every row. Shares come from
 * kShares and bonds from kBonds, with coupon and maturity dates counted from `today`. Then come
 * one index, futures on the index and three shares for the next two quarterly expiries, and option
 * chains on the near SVX and ALTN futures. The insert helper binds the common columns 1–12 and
 * returns the statement, so the caller can bind kind-specific columns before finish runs it and
 * returns the new row id. Ids caught along the way feed later rows' underlying_id, so the order of
 * insertion matters.
 */
#include "DemoData.h"

#include <cmath>
#include <string>

#include "server/Sqlite.h"

namespace server::demo {

namespace {

// The numeric values are what goes into securities.kind and board_id; the Board values must match
// the ids inserted into boards below.
enum Kind { Share = 1, Bond = 2, Future = 5, Option = 6, Index = 8 };
enum Board { SHRA = 1, BNDA = 2, FUTS = 3, OPTS = 4, INDX = 5 };

// lot is the number of units per lot, and decimals and step give the price grid; price is the
// starting last price.
struct ShareDef {
    const char* code;
    const char* name;
    int lot;
    int decimals;
    double step;
    double price;
};

constexpr ShareDef kShares[] = {
    {"LDEN", "Ладожская энергосбытовая компания", 100, 3, 0.005, 2.345},
    {"PRTL", "Приморский терминал", 10, 2, 0.01, 412.50},
    {"VRSK", "Вереск Агро", 1, 1, 0.1, 1834.6},
    {"KMPS", "Каменный Пояс Металлургия", 10, 2, 0.02, 287.34},
    {"SVTL", "Светоч Телеком", 10, 2, 0.05, 168.25},
    {"BRKH", "Берёзовый Холм Девелопмент", 1, 0, 1, 5420},
    {"ALTN", "Алтан Нефтегаз", 1, 1, 0.5, 6735.5},
    {"ZRNT", "Зарница Ритейл", 1, 1, 0.5, 2416.0},
    {"TMRB", "Таймырский рудник", 10, 2, 0.01, 96.40},
    {"SKFN", "Сокол Финанс банк", 1000, 4, 0.0005, 0.8125},
    {"OKSV", "Окская судоверфь", 100, 3, 0.005, 14.320},
    {"GRDT", "Градострой Тверь", 1, 1, 0.2, 742.6},
    {"MRSV", "Морской вокзал Светлогорск", 10, 2, 0.01, 58.77},
    {"PLSN", "Полесье Химпром", 1, 1, 0.5, 1290.0},
    {"SVRB", "Северная биржевая группа", 10, 2, 0.01, 172.15},
};

// couponPeriod is a number of days (it is used as a day modulus below), and monthsToMaturity is
// added to `today`.
struct BondDef {
    const char* code;
    const char* name;
    double couponRate;
    int couponPeriod;
    int monthsToMaturity;
    double price;  // per cent of the nominal
};

constexpr BondDef kBonds[] = {
    {"LDEN-B01", "Ладожская энергосбытовая БО-01", 9.5, 182, 24, 99.45},
    {"PRTL-B02", "Приморский терминал БО-02", 11.2, 91, 12, 101.10},
    {"KMPS-B03", "Каменный Пояс Металлургия БО-03", 10.4, 182, 36, 98.75},
    {"SKFN-B04", "Сокол Финанс БО-П04", 12.0, 91, 18, 100.30},
    {"SVRS-2031", "Северск, городской заём 2031", 8.1, 182, 72, 94.20},
    {"OZRO-2028", "Озёрная область, заём 2028", 8.9, 182, 36, 97.15},
    {"ZRNT-B01", "Зарница Ритейл БО-01", 13.5, 30, 24, 102.05},
    {"TMRB-B01", "Таймырский рудник 001Р-01", 10.9, 182, 48, 99.90},
};

// A date-only ISO text (yyyy-MM-dd), used for the date columns.
std::string iso(const QDate& d)
{
    return d.toString(Qt::ISODate).toStdString();
}

// Nearest multiple of step, e.g. 284540 × 1.012 = 287954.48 with step 10 gives 287950.
double roundTo(double v, double step)
{
    return std::round(v / step) * step;
}

// Expiry of the n-th quarterly contract from today: the 15th of March, June, September or
// December, skipping a month whose 15th has passed.
QDate quarterlyExpiry(const QDate& today, int n)
{
    // Picks the last month of today's quarter: month 5 gives (4/3+1)×3 = 6, i.e. June 15. The
    // check is <=, so on the 15th itself that contract is skipped too.
    QDate d(today.year(), ((today.month() - 1) / 3 + 1) * 3, 15);
    if (d <= today)
        d = d.addMonths(3);
    return d.addMonths(3 * n);
}

std::string contractSuffix(const QDate& expiry)
{
    // The month has no leading zero, then a dot and the two-digit year, so a September expiry
    // gives "9." followed by the year.
    return std::to_string(expiry.month()) + "." + expiry.toString(QStringLiteral("yy")).toStdString();
}

}  // namespace

void fillMarket(SqliteDb& db, const QDate& today)
{
    // The ids are fixed because the Board enum and the board rows refer to them by number.
    db.exec("INSERT INTO trading_systems(id, name, template) VALUES "
            "(1, 'Фондовый рынок', '%CODE%'), (2, 'Срочный рынок', '%CODE%'), (3, 'Индексы', '%TEXT%')");
    db.exec("INSERT INTO boards(id, code, name, ts_id) VALUES "
            "(1, 'SHRA', 'Акции. Основные торги', 1), (2, 'BNDA', 'Облигации. Основные торги', 1), "
            "(3, 'FUTS', 'Фьючерсы', 2), (4, 'OPTS', 'Опционы', 2), (5, 'INDX', 'Индексы биржи', 3)");
    db.exec("INSERT INTO options_levels(id, name) VALUES (1, 'Базовый уровень'), (2, 'Расширенный уровень')");

    auto add = db.prepare(
        "INSERT INTO securities(code, name, board_id, kind, lot, nominal, decimals, price_step, last_price, reg_code, "
        "buy_margin, sell_margin, coupon_rate, coupon_period, next_coupon, maturity, underlying_id, expiry, strike, "
        "option_type, options_level_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)");
    // Uses the same margin value for both buy_margin and sell_margin, and returns the statement so
    // the caller can bind columns 13–21 before finish.
    auto insert = [&](const std::string& code, const std::string& name, int board, int kind, int lot, double nominal,
                      int decimals, double step, double price, const std::string& reg, double margin) {
        add.reset();
        add.bind(1, code).bind(2, name).bind(3, board).bind(4, kind).bind(5, lot).bind(6, nominal);
        add.bind(7, decimals).bind(8, step).bind(9, price).bind(10, reg).bind(11, margin).bind(12, margin);
        return &add;
    };
    // lastInsertId is the id of the security just added; callers keep it where later rows need it
    // as underlying_id.
    auto finish = [&] {
        add.run();
        return db.lastInsertId();
    };

    // One counter is shared by shares and bonds: the 15 shares take 10017–10031, and the bonds
    // continue from 10032.
    int regNo = 10017;
    // These stay 0 if the code is absent from kShares.
    std::int64_t alt = 0, vrsk = 0, skfn = 0;
    for (const auto& s : kShares) {
        insert(s.code, s.name, SHRA, Share, s.lot, 1, s.decimals, s.step, s.price,
               "1-01-" + std::to_string(regNo++) + "-A", s.price * s.lot * 0.25);
        std::int64_t id = finish();
        // Copied into std::string so that == compares text rather than pointers.
        std::string code = s.code;
        if (code == "ALTN") alt = id;
        if (code == "VRSK") vrsk = id;
        if (code == "SKFN") skfn = id;
    }

    int bondNo = 0;
    for (const auto& b : kBonds) {
        // Every bond has lot 1, nominal 1000, 2 decimals, step 0.01 and margin 150. The
        // pre-increment makes the first bond "01", and bondNo also drives the coupon spread below.
        auto* st = insert(b.code, b.name, BNDA, Bond, 1, 1000, 2, 0.01, b.price,
                          "4B02-0" + std::to_string(++bondNo) + "-" + std::to_string(regNo++) + "-P", 150);
        QDate maturity = today.addMonths(b.monthsToMaturity);
        st->bind(13, b.couponRate).bind(14, b.couponPeriod);
        // The next coupon falls 1 + (bondNo×17 mod period) days ahead, so it lies within one
        // period. The first bond gets 18 days; the seventh (period 30) gets 1 + 119 mod 30 = 30.
        st->bind(15, iso(today.addDays(1 + (bondNo * 17) % b.couponPeriod))).bind(16, iso(maturity));
        finish();
    }

    // The index has no nominal, registration code or margin; its id becomes the underlying of the
    // SVX futures.
    insert("SVX", "Индекс Северной биржи", INDX, Index, 1, 0, 2, 0.01, 2845.37, "", 0);
    std::int64_t index = finish();

    // The base price, lot and step of the futures on each underlying, kept apart from the share's
    // own table values.
    struct Underlying {
        std::int64_t id;
        const char* base;
        const char* name;
        double price;
        int lot;
        double step;
    };
    const Underlying underlyings[] = {
        {index, "SVX", "Индекс Северной биржи", 284540, 1, 10},
        {alt, "ALTN", "Алтан Нефтегаз", 6740, 1, 1},
        {vrsk, "VRSK", "Вереск Агро", 18350, 10, 1},
        {skfn, "SKFN", "Сокол Финанс банк", 8140, 10000, 1},
    };
    // Only the near-expiry SVX and ALTN futures are kept, since option chains are written on those
    // alone.
    std::int64_t svxFuture = 0, altFuture = 0;
    double svxPrice = 0, altPrice = 0;
    std::string svxCode, altCode;
    // The same date as the n = 0 futures; every option expires on it.
    QDate nearExpiry = quarterlyExpiry(today, 0);
    for (int n = 0; n < 2; ++n) {
        QDate expiry = quarterlyExpiry(today, n);
        for (const auto& u : underlyings) {
            std::string code = std::string(u.base) + "-" + contractSuffix(expiry);
            // Near futures are priced 1.2% above base and the next ones 2.4%, rounded to the step;
            // SVX near: 284540 × 1.012 → 287950.
            double price = roundTo(u.price * (1 + 0.012 * (n + 1)), u.step);
            auto* st = insert(code, "Фьючерс " + std::string(u.name) + " " + expiry.toString("MM.yyyy").toStdString(),
                              FUTS, Future, 1, 0, 0, u.step, price, "", price * 0.12);
            // Columns 17 and 18 link the future to its underlying and set its expiry.
            st->bind(17, u.id).bind(18, iso(expiry));
            std::int64_t id = finish();
            if (n == 0 && u.id == index) { svxFuture = id; svxPrice = price; svxCode = code; }
            if (n == 0 && u.id == alt) { altFuture = id; altPrice = price; altCode = code; }
        }
    }

    // Writes 2×strikes+1 strikes around the money, each as a call and a put.
    auto options = [&](std::int64_t future, const std::string& futureCode, double futurePrice, double strikeStep,
                       int strikes, int level) {
        // E.g. 287950 with a strike step of 2500 rounds to 287500, so k = −3…3 covers
        // 280000–295000.
        double atm = roundTo(futurePrice, strikeStep);
        // Clamped to at least one day so the square root below stays positive.
        double days = std::max<qint64>(1, today.daysTo(nearExpiry));
        for (int k = -strikes; k <= strikes; ++k) {
            double strike = atm + k * strikeStep;
            for (char type : {'C', 'P'}) {
                double intrinsic = type == 'C' ? std::max(0.0, futurePrice - strike) : std::max(0.0, strike - futurePrice);
                // The time value is F × 0.1 × √(days/365), decaying by e^(−0.35|k|) away from the
                // money. For F = 287950 and 91 days at k = 0 that is about 28795 × 0.499 ≈ 14377.
                double timeValue = futurePrice * 0.25 * std::sqrt(days / 365.0) * 0.4 * std::exp(-std::abs(k) * 0.35);
                // The premium is rounded to a whole number and never below 1; the margin passed
                // below is 1.5 times it.
                double premium = std::max(1.0, roundTo(intrinsic + timeValue, 1));
                // Strikes are whole multiples of the step here, so truncating to an integer loses
                // nothing, e.g. code "<future>-C287500".
                std::string strikeText = std::to_string(static_cast<long long>(strike));
                std::string code = futureCode + "-" + type + strikeText;
                std::string name = std::string(type == 'C' ? "Опцион колл " : "Опцион пут ") + futureCode + " "
                                   + strikeText;
                auto* st = insert(code, name, OPTS, Option, 1, 0, 0, 1, premium, "", premium * 1.5);
                st->bind(17, future).bind(18, iso(nearExpiry)).bind(19, strike).bind(20, std::string(1, type));
                st->bind(21, level);
                finish();
            }
        }
    };
    // SVX gets 7 strikes, 2500 apart, at level 2. ALTN's near future 6740 × 1.012 → 6821 centres
    // on 6800, giving 5 strikes 6600–7000 at level 1, so 24 option rows in all.
    options(svxFuture, svxCode, svxPrice, 2500, 3, 2);
    options(altFuture, altCode, altPrice, 100, 2, 1);
}

}  // namespace server::demo

#include <QDate>

#include <cmath>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "protocol/Status.h"
#include "server/ArchiveHandlers.h"
#include "server/Dispatch.h"
#include "server/Metadata.h"
#include "server/ServerStore.h"

namespace server {

namespace {

// How far back the schedule reaches: the coupons already paid that it still shows.
constexpr int kPaidCouponsShown = 4;

const TMetadataBuilder& couponMetadata()
{
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", protocol::metadata::IdOf(protocol::query::kList, protocol::list::kCoupons));
        namespace field = protocol::metadata::field;
        b.field({field::kCouponDate, 0, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy"});
        b.field({field::kCouponSum, 1, PacketDataType::Binary, FieldFloat, 1, 1, ""});
        b.field({field::kCouponPeriod, 2, PacketDataType::Binary, FieldInteger, 1, 1, ""});
        return b;
    }();
    return md;
}

// 1426 param0 a security id: the coupons of a bond, one row each (date, sum per bond, days
// since the coupon before), from a few already paid to the one paid at maturity. A security
// that is not a bond, or has no coupons, answers with no rows.
void coupons(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    a.metadata(couponMetadata());
    const auto id = ctx.request.integer(protocol::param::Nth(0));
    if (!id) {
        ctx.send(a);
        return;
    }
    auto st = ctx.store.db().prepare(
        "SELECT kind, nominal, coupon_rate, coupon_period, next_coupon, maturity FROM securities WHERE id = ?1");
    st.bind(1, *id);
    if (!st.step() || st.int32(0) != protocol::market_kind::kBonds || st.isNull(2) || st.isNull(3)) {
        ctx.send(a);
        return;
    }
    const double nominal = st.real(1), rate = st.real(2);
    const int period = st.int32(3);
    const QDate next = QDate::fromString(QString::fromStdString(st.text(4)), Qt::ISODate);
    const QDate maturity = QDate::fromString(QString::fromStdString(st.text(5)), Qt::ISODate);
    if (period <= 0 || !next.isValid() || !maturity.isValid()) {
        ctx.send(a);
        return;
    }
    auto sumFor = [&](qint64 days) { return std::round(nominal * rate / 100.0 * double(days) / 365.0 * 100) / 100; };
    QDate previous = next.addDays(-qint64(period) * (kPaidCouponsShown + 1));
    for (QDate d = next.addDays(-qint64(period) * kPaidCouponsShown);; d = d.addDays(period)) {
        const QDate paid = d < maturity ? d : maturity;  // the last coupon comes with the nominal
        const qint64 days = previous.daysTo(paid);
        if (days <= 0)
            break;
        a.row({binaryDateTime(QDateTime(paid, QTime(0, 0))), binaryDouble(sumFor(days)), binaryInt(std::int32_t(days))});
        previous = paid;
        if (paid == maturity)
            break;
    }
    ctx.send(a);
}

}  // namespace

void registerCouponHandlers(TQueryDispatcher& d)
{
    d.add(protocol::query::kList, protocol::list::kCoupons, Transport::Plain, coupons);
}

}  // namespace server

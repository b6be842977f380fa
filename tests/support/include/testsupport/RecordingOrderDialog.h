#pragma once
// The new-order dialog as the navigator reaches it, for window tests: every order a window
// opens for a security is recorded and answered with Cancel; the other ways of opening the
// dialog do nothing.
#include <QString>

#include <cstdint>
#include <vector>

#include "termcore/Navigator.h"

namespace testsupport {

class TRecordingOrderDialog : public termcore::IOrderDialogOpener {
public:
    struct Opened {
        QString price, quantity;
        int security;
        int focus;
    };
    std::vector<Opened> orders;

    int OpenForSecurity(const QString& p, const QString& q, std::int32_t s, int f) override
    {
        orders.push_back({p, q, s, f});
        return termcore::mrCancel;
    }
    int OpenOrder(const QString&, const QString&, std::int32_t, std::int32_t, int, std::int32_t, int) override
    {
        return termcore::mrNone;
    }
    int EditOrder(std::int32_t, const QString&, const QString&, std::int32_t, std::int32_t, int, int) override
    {
        return termcore::mrNone;
    }
};

}  // namespace testsupport

#include "ident/VersionChain.h"

namespace ident {
namespace {

// A NarrowFrame answer counts as the richer kind only with more than five bytes;
// older firmware answers the requests it does not know with a few bytes.
constexpr size_t kShortAnswer = 5;
constexpr int kRetryGapMs = 500;
// The unit is still busy with a build-number query that failed.
constexpr int kUnitBusyMs = 500;

class Chain {
public:
    Chain(VersionAsker& asker, const VersionChainPlan& plan, uint32_t id) : asker_(asker), plan_(plan), id_(id) {}

    VersionChainResult Run() {
        if (plan_.relayed)
            Relayed();
        else
            switch (plan_.readMode) {
                case ReadNarrow: Narrow(); break;
                case ReadWide: Wide(); break;
                case ReadLoader: Loader(); break;
                case ReadText: Last(Ask(VersionQuery::Text, false)); break;
            }
        return out_;
    }

private:
    // One request, tried again while it fails where the route allows tries.
    QueryAnswer Ask(VersionQuery q, bool retried) {
        QueryAnswer a = asker_.Ask(id_, q);
        for (int i = 1; retried && i < plan_.attempts && !a.Ok(); ++i) {
            if (plan_.pause) plan_.pause(kRetryGapMs);
            a = asker_.Ask(id_, q);
        }
        if (out_.linkLost.isEmpty()) out_.linkLost = a.linkLost;
        if (!asked_++) out_.first = a;
        return a;
    }
    void Last(const QueryAnswer& a) {
        out_.last = a;
        out_.result = a.result;
    }
    // The scan leaves an address whose first request got no reply, and stops
    // asking once the link is gone.
    bool ScanEnds(const QueryAnswer& a) const { return plan_.scan && (!a.answered || !out_.linkLost.isEmpty()); }
    bool ScanLost() const { return plan_.scan && !out_.linkLost.isEmpty(); }

    void Relayed() {
        const QueryAnswer info = Ask(VersionQuery::Information, true);
        if (ScanEnds(info) || Rich(info, 2)) return;
        const QueryAnswer build = Ask(VersionQuery::BuildNumber, true);
        if (ScanLost()) return;
        if (build.Ok()) {
            out_.replyKind = 1;
            out_.build = build.At(2);
        } else {
            out_.replyKind = 0;
            if (plan_.throughUnit && plan_.pause) plan_.pause(kUnitBusyMs);
        }
        Last(Ask(VersionQuery::Basic, true));
    }

    void Narrow() {
        const QueryAnswer info = Ask(VersionQuery::Information, true);
        if (ScanEnds(info)) return;
        if (plan_.decimalMinor) {
            // This family's 0x65 answer is not a device-information answer.
            out_.replyKind = 0;
            Last(Ask(VersionQuery::Basic, true));
            return;
        }
        if (info.Ok() && info.data.size() > kShortAnswer) {
            Rich(info, 2);
            return;
        }
        const QueryAnswer build = Ask(VersionQuery::BuildNumber, true);
        if (ScanLost()) return;
        if (build.Ok() && build.data.size() > kShortAnswer) {
            out_.replyKind = 1;
            out_.build = build.At(3);
        } else {
            out_.replyKind = 0;
        }
        Last(Ask(VersionQuery::Basic, true));
    }

    void Wide() {
        const QueryAnswer info = Ask(VersionQuery::Information, false);
        if (ScanEnds(info) || Rich(info, 2)) return;
        out_.replyKind = 0;
        Last(Ask(VersionQuery::WideBasic, false));
    }

    void Loader() {
        const QueryAnswer type = Ask(VersionQuery::LoaderType, false);
        if (type.Ok()) out_.loaderType = type.At(0);
        if (ScanEnds(type)) return;
        const QueryAnswer info = Ask(VersionQuery::Information, false);
        if (ScanLost() || Rich(info, 2)) return;
        out_.replyKind = 0;
        // The type answer again, as Read Version asks for it last; the scan takes
        // the first one when it was good.
        Last(plan_.scan && type.Ok() ? type : Ask(VersionQuery::LoaderType, false));
    }

    // A good answer ends the chain as the richer kind.
    bool Rich(const QueryAnswer& a, int kind) {
        if (!a.Ok()) return false;
        out_.replyKind = kind;
        Last(a);
        return true;
    }

    VersionAsker& asker_;
    const VersionChainPlan& plan_;
    uint32_t id_;
    int asked_ = 0;
    VersionChainResult out_;
};

}  // namespace

VersionChainResult RunVersionChain(VersionAsker& asker, const VersionChainPlan& plan, uint32_t id) {
    return Chain(asker, plan, id).Run();
}

}  // namespace ident

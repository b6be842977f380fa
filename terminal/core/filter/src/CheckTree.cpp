/*
 * Keeps a tree of check boxes for the filter dialog and the security picker: each node owns its
 * children and holds Checked, Unchecked or Mixed. After one change, settleUp keeps inner nodes in
 * step with their children by walking up; Settle does the same for the whole tree from the bottom
 * up. Navigation is pre-order: Next and Previous step through the tree, and Nodes, Checked, FindId
 * and FindNode all rest on Next. BuildSecurityTree and BuildAccountTree reset a tree from the
 * reference lists and add nodes that inherit the root's state; they then prune or sort, and settle
 * once at the end. FindNode reads the typed text as an Id, a "*" fragment or a name prefix.
 */
#include "termfilter/CheckTree.h"

#include <algorithm>
#include <functional>
#include <map>

namespace termfilter {

// ---------------------------------------------------------------- nodes

QString TCheckNode::Text() const
{
    switch (Kind) {
    case nkSecurityRoot:
        return QStringLiteral("ВСЕ БУМАГИ");
    case nkAccountRoot:
        return QStringLiteral("ВСЕ СЧЕТА");
    case nkTradingSystem:
    case nkBoard:
    case nkMoney:
    case nkOptionsLevel:
    case nkClient:
        return Name;
    case nkSecurity:
    case nkAccount:
        return QStringLiteral("%1 %2").arg(Id, 4, 10, QLatin1Char('0')).arg(Name);
    default:
        return QStringLiteral("???");
    }
}

// The new child copies its parent's state, so building under a checked root gives a fully checked
// tree. The parent owns the child, and the returned pointer stays valid until the child is erased
// or the tree is reset.
TCheckNode* TCheckNode::Add(int kind, std::int32_t id, const QString& name)
{
    auto n = std::make_unique<TCheckNode>();
    n->Kind = kind;
    n->Id = id;
    n->Name = name;
    n->Parent = this;
    n->State = State;
    Children.push_back(std::move(n));
    return Children.back().get();
}

// ---------------------------------------------------------------- the tree

TCheckTree::TCheckTree() { Reset(nkSecurityRoot); }

// The previous root and all its nodes are destroyed here, so node pointers taken before a reset
// must not be used after it.
void TCheckTree::Reset(int rootKind)
{
    root_ = std::make_unique<TCheckNode>();
    root_->Kind = rootKind;
}

// Forces a whole subtree to one state; the ancestors are left to settleUp.
void TCheckTree::setSubtree(TCheckNode* node, TCheck state)
{
    node->State = state;
    for (auto& c : node->Children)
        setSubtree(c.get(), state);
}

// Recomputes each ancestor from its children: all Checked gives Checked, any child not Unchecked
// gives Mixed, otherwise Unchecked. On a settled tree the walk can stop at the first ancestor
// whose state does not change, since everything above it was derived from that same state.
void TCheckTree::settleUp(TCheckNode* node)
{
    for (TCheckNode* p = node ? node->Parent : nullptr; p; p = p->Parent) {
        bool any = false, all = true;
        for (const auto& c : p->Children) {
            any = any || c->State != TCheck::Unchecked;
            all = all && c->State == TCheck::Checked;
        }
        const TCheck s = all ? TCheck::Checked : any ? TCheck::Mixed : TCheck::Unchecked;
        if (p->Children.empty() || p->State == s)
            break;
        p->State = s;
    }
}

// Post-order. A leaf keeps the state it was given, so a checked client node without accounts still
// counts as checked for its parent. Each inner node is then derived from the states its children
// return.
TCheck TCheckTree::settleDown(TCheckNode* node)
{
    if (node->Children.empty())
        return node->State;
    bool any = false, all = true;
    for (auto& c : node->Children) {
        const TCheck s = settleDown(c.get());
        any = any || s != TCheck::Unchecked;
        all = all && s == TCheck::Checked;
    }
    node->State = all ? TCheck::Checked : any ? TCheck::Mixed : TCheck::Unchecked;
    return node->State;
}

void TCheckTree::Settle() { settleDown(root_.get()); }

// A Mixed node can only be set to Checked or Unchecked here; the whole subtree follows, then the
// ancestors.
void TCheckTree::SetChecked(TCheckNode* node, bool checked)
{
    if (!node)
        return;
    setSubtree(node, checked ? TCheck::Checked : TCheck::Unchecked);
    settleUp(node);
}

// Unchecked becomes Checked; Checked and Mixed both become Unchecked.
void TCheckTree::Toggle(TCheckNode* node)
{
    if (node)
        SetChecked(node, node->State == TCheck::Unchecked);
}

// Only leaves of the listed kinds flip, never the root or a Mixed leaf. Settle then rebuilds every
// inner node, since any ancestor may change. A board without securities is a leaf and flips if
// nkBoard is listed.
void TCheckTree::InvertLeaves(const std::vector<int>& kinds)
{
    for (TCheckNode* n : Nodes())
        if (n->Children.empty() && n != root_.get() && std::find(kinds.begin(), kinds.end(), n->Kind) != kinds.end()
            && n->State != TCheck::Mixed)
            n->State = n->State == TCheck::Checked ? TCheck::Unchecked : TCheck::Checked;
    Settle();
}

// Pre-order successor: the first child, otherwise the next sibling of the node or of its nearest
// ancestor that has one; nullptr after the last node. Finding a sibling scans the parent's
// children, so a step costs the length of that list.
TCheckNode* TCheckTree::Next(TCheckNode* node)
{
    if (!node)
        return nullptr;
    if (!node->Children.empty())
        return node->Children.front().get();
    for (TCheckNode* n = node; n->Parent; n = n->Parent) {
        auto& sib = n->Parent->Children;
        for (std::size_t i = 0; i + 1 < sib.size(); ++i)
            if (sib[i].get() == n)
                return sib[i + 1].get();
    }
    return nullptr;
}

// Pre-order predecessor: the deepest last descendant of the previous sibling, or the parent for a
// first child; the root has none.
TCheckNode* TCheckTree::Previous(TCheckNode* node)
{
    if (!node || !node->Parent)
        return nullptr;
    auto& sib = node->Parent->Children;
    for (std::size_t i = 1; i < sib.size(); ++i)
        if (sib[i].get() == node) {
            TCheckNode* n = sib[i - 1].get();
            while (!n->Children.empty())
                n = n->Children.back().get();
            return n;
        }
    return node->Parent;
}

// Every node in pre-order, root first; this order carries through to Checked, FindId and the
// chosen lists.
std::vector<TCheckNode*> TCheckTree::Nodes() const
{
    std::vector<TCheckNode*> out;
    for (TCheckNode* n = root_.get(); n; n = Next(n))
        out.push_back(n);
    return out;
}

// Nodes of one kind whose Checked() holds, in pre-order; Mixed nodes are left out.
std::vector<TCheckNode*> TCheckTree::Checked(int kind) const
{
    std::vector<TCheckNode*> out;
    for (TCheckNode* n : Nodes())
        if (n->Kind == kind && n->Checked())
            out.push_back(n);
    return out;
}

// The first match in pre-order wins when several nodes share an Id and a listed kind.
TCheckNode* TCheckTree::FindId(std::int32_t id, const std::vector<int>& kinds) const
{
    for (TCheckNode* n : Nodes())
        if (n->Id == id && std::find(kinds.begin(), kinds.end(), n->Kind) != kinds.end())
            return n;
    return nullptr;
}

// ---------------------------------------------------------------- building

void BuildSecurityTree(TCheckTree& tree, const TRefLists& refs, bool withMoney, bool showDelisted, bool checked)
{
    // The root's state is set before any Add, so every node added below inherits it.
    tree.Reset(nkSecurityRoot);
    TCheckNode* root = tree.Root();
    root->State = checked ? TCheck::Checked : TCheck::Unchecked;
    // Without trading systems there is nothing to hang boards or securities on, so the tree is the
    // root alone.
    if (!refs.TradingSystems)
        return;
    std::map<QString, TCheckNode*> boardByCode;   // "tsId|code": boards are per trading system
    // emplace keeps the first board of a code. It is used when a security's own trading system has
    // no board with its code.
    std::map<QString, TCheckNode*> boardAnyTs;    // the first board of a code
    std::map<std::int32_t, TCheckNode*> levelById;
    for (const auto& ts : *refs.TradingSystems) {
        // Money is added before the boards, so it comes first under its trading system.
        TCheckNode* t = root->Add(nkTradingSystem, ts->Id, ts->Name);
        if (withMoney && refs.Money)
            for (const auto& m : *refs.Money)
                if (m->TSId == ts->Id)
                    t->Add(nkMoney, m->Id, m->Name);
        if (!refs.Boards)
            continue;
        for (const auto& b : *refs.Boards) {
            if (b->TSId != ts->Id)
                continue;
            TCheckNode* bn = t->Add(nkBoard, b->Id, b->Name);
            bn->Code = b->Code;
            bn->Picture = 6;
            // The key joins the trading-system Id and the code, e.g. "1|TQBR".
            boardByCode.emplace(QString::number(ts->Id) + u'|' + b->Code, bn);
            boardAnyTs.emplace(b->Code, bn);
            // Every options level goes under every board whose trimmed code is "OPT". levelById
            // keeps the first node made for an Id, so options land under the first such board, and
            // the copies under later OPT boards stay empty.
            if (b->Code.trimmed() == QLatin1String("OPT") && refs.OptionsLevels)
                for (const auto& l : *refs.OptionsLevels) {
                    TCheckNode* ln = bn->Add(nkOptionsLevel, l->Id, l->Name);
                    ln->Picture = 5;
                    levelById.emplace(l->Id, ln);
                }
        }
    }
    if (refs.Securities)
        for (const auto& s : *refs.Securities) {
            // Only objects of type otSecurity are placed; withdrawn ones only when showDelisted is
            // set.
            if (s->ObjType != termcore::otSecurity || (s->Delisted && !showDelisted))
                continue;
            TCheckNode* parent = nullptr;
            // Market kind 6 puts a security under its options level. Others go under the board
            // with their own trading system and code, falling back to the first board with that
            // code in any system. A security with no such parent is left out.
            if (s->MarketKind == 6) {
                auto it = levelById.find(s->OptionsLevelId);
                parent = it == levelById.end() ? nullptr : it->second;
            } else {
                if (auto it = boardByCode.find(QString::number(s->TSId) + u'|' + s->BoardCode); it != boardByCode.end())
                    parent = it->second;
                else if (auto any = boardAnyTs.find(s->BoardCode); any != boardAnyTs.end())
                    parent = any->second;
            }
            if (!parent)
                continue;
            TCheckNode* n = parent->Add(nkSecurity, s->Id, s->Name);
            // Picture 2 marks a withdrawn security; the rest get -1.
            n->Picture = s->Delisted ? 2 : -1;
        }
    // Options levels left without securities go.
    for (const auto& ts : root->Children)
        for (const auto& b : ts->Children) {
            // Pruning runs after every security is placed, since only then is a level's emptiness
            // known. It looks only at children of boards, where levels are hung.
            auto& levels = b->Children;
            levels.erase(std::remove_if(levels.begin(), levels.end(),
                                        [](const std::unique_ptr<TCheckNode>& n) {
                                            return n->Kind == nkOptionsLevel && n->Children.empty();
                                        }),
                         levels.end());
        }
    // One bottom-up pass; a board left without securities keeps the state it inherited from the
    // root.
    tree.Settle();
}

namespace {

// Stable sort at every level: accounts before clients, then by name ignoring case. Equal names
// keep the order they were added in.
void sortAccountsTree(TCheckNode* node)
{
    std::stable_sort(node->Children.begin(), node->Children.end(),
                     [](const std::unique_ptr<TCheckNode>& a, const std::unique_ptr<TCheckNode>& b) {
                         const bool accA = a->Kind == nkAccount, accB = b->Kind == nkAccount;
                         if (accA != accB)
                             return accA;
                         return a->Name.compare(b->Name, Qt::CaseInsensitive) < 0;
                     });
    for (auto& c : node->Children)
        sortAccountsTree(c.get());
}

}  // namespace

void BuildAccountTree(TCheckTree& tree, const TRefLists& refs, bool clientNames, bool checked)
{
    tree.Reset(nkAccountRoot);
    TCheckNode* root = tree.Root();
    root->State = checked ? TCheck::Checked : TCheck::Unchecked;
    // Maps a client Id to its node, so that sub-clients and accounts find their parent.
    std::map<std::int32_t, TCheckNode*> clientNodes;
    if (clientNames && refs.Clients) {
        std::map<std::int32_t, const termcore::TObjCli*> byId;
        for (const auto& c : *refs.Clients)
            byId.emplace(c->Id, c.get());
        // A client's parent goes in before it; a cycle of parents ends at the root.
        std::function<TCheckNode*(const termcore::TObjCli*, int)> place = [&](const termcore::TObjCli* c, int depth) {
            if (auto it = clientNodes.find(c->Id); it != clientNodes.end())
                return it->second;
            TCheckNode* parent = root;
            // A client whose parent Id is not among the clients goes under the root. So does one
            // whose chain reaches depth 64; this bound ends a cycle of parents.
            if (!c->IsTopLevel() && depth < 64)
                if (auto p = byId.find(c->ParentId); p != byId.end())
                    parent = place(p->second, depth + 1);
            // The recursion may have placed this client already through a cycle. Take clients 1
            // and 2 naming each other: place(1) alternates down to depth 64, puts client 1 under
            // the root, and the frame at depth 63 adds client 2 beneath it. This second lookup
            // then makes the frame at depth 62 return client 1's node instead of adding a copy.
            if (auto it = clientNodes.find(c->Id); it != clientNodes.end())
                return it->second;
            TCheckNode* n = parent->Add(nkClient, c->Id, c->Name);
            n->Picture = 0;
            // A client that receives a sub-client gets picture 3.
            if (parent != root)
                parent->Picture = 3;
            clientNodes.emplace(c->Id, n);
            return n;
        };
        for (const auto& c : *refs.Clients)
            place(c.get(), 0);
    }
    // An account goes under its client only when names are shown and that client was placed.
    // Otherwise it goes under the root, like an account whose client Id matches no client.
    if (refs.Accounts)
        for (const auto& a : *refs.Accounts) {
            TCheckNode* parent = root;
            if (clientNames)
                if (auto it = clientNodes.find(a->ClientId); it != clientNodes.end())
                    parent = it->second;
            TCheckNode* n = parent->Add(nkAccount, a->Id, a->Name);
            n->Picture = 1;
        }
    // Sorting comes first; settling then derives each client's state, and a client without
    // accounts keeps the root's state.
    sortAccountsTree(root);
    tree.Settle();
}

// ---------------------------------------------------------------- searching

TSearchKinds AccountSearch() { return {{nkAccount}, {nkAccount, nkClient}, {nkAccount}, true}; }

// Ids and fragments reach the same kinds. With substrings off, a leading "*" is read as part of a
// name prefix.
TSearchKinds SecuritySearch(bool substrings)
{
    return {{nkSecurity, nkMoney}, {nkSecurity, nkMoney}, {nkSecurity}, substrings};
}

TCheckNode* FindNode(const TCheckTree& tree, const QString& text, TCheckNode* from, const TSearchKinds& kinds)
{
    auto of = [](const std::vector<int>& ks, int k) { return std::find(ks.begin(), ks.end(), k) != ks.end(); };
    // Blanks around the text are ignored; an empty text finds nothing.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return nullptr;
    // The search runs forward from `from`, inclusive, to the end of the tree and does not wrap;
    // starting from Next of the last hit continues it.
    TCheckNode* start = from ? from : tree.Root();
    bool ok = false;
    const qlonglong number = t.toLongLong(&ok);
    // Any nonzero integer, negative included, is taken as an Id only. "123" finds Id 123 even if a
    // name starts with "123", and a number with no such Id finds nothing rather than falling back
    // to names. "0" is read as a name.
    if (ok && number != 0) {
        for (TCheckNode* n = start; n; n = TCheckTree::Next(n))
            if (n->Id == number && of(kinds.IdKinds, n->Kind))
                return n;
        return nullptr;
    }
    // "*" alone finds nothing; otherwise the rest, upper-cased, may appear anywhere in the
    // upper-cased name.
    if (kinds.Substrings && t.startsWith(u'*')) {
        const QString part = t.mid(1).toUpper();
        if (part.isEmpty())
            return nullptr;
        for (TCheckNode* n = start; n; n = TCheckTree::Next(n))
            if (of(kinds.SubstringKinds, n->Kind) && n->Name.toUpper().contains(part))
                return n;
        return nullptr;
    }
    const QString up = t.toUpper();
    TCheckNode* best = nullptr;
    int bestLength = 0;
    // Longest common prefix of the upper-cased text and Name; Text is not used, so the padded Id
    // plays no part. A node replaces the best only with a strictly longer prefix, so the first of
    // equal matches wins, and a match of the whole text ends the search. "СБХ" shares two letters
    // with "СБЕРБАНК"; a text whose first letter starts no name finds nothing.
    for (TCheckNode* n = start; n; n = TCheckTree::Next(n)) {
        if (!of(kinds.PrefixKinds, n->Kind))
            continue;
        const QString name = n->Name.toUpper();
        int k = 0;
        while (k < up.size() && k < name.size() && up[k] == name[k])
            ++k;
        if (k > bestLength) {
            best = n;
            bestLength = k;
            if (k == up.size())
                break;
        }
    }
    return best;
}

}  // namespace termfilter

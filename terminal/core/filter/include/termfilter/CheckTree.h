#pragma once
// TCheckTree: the check-box trees of the filter dialog and the security picker, without
// widgets. Each node stands for one reference object (a security, board, trading system,
// money of a trading system, options level, client or account, or one of the two roots) and
// carries a three-state check mark: checking a node checks its whole subtree, and a parent is
// checked, unchecked or mixed by its children. The trees are built from the reference lists
// (BuildSecurityTree, BuildAccountTree) and searched the way the dialogs search them.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "termcore/Objects.h"

namespace termfilter {

// What a node shows.
enum TNodeKind : int {
    nkSecurityRoot = 1,  // "ВСЕ БУМАГИ"
    nkTradingSystem = 2,
    nkBoard = 3,
    nkSecurity = 4,
    nkMoney = 5,         // the money of a trading system
    nkOptionsLevel = 6,
    nkAccountRoot = 11,  // "ВСЕ СЧЕТА"
    nkClient = 12,
    nkAccount = 14,
};

enum class TCheck { Unchecked, Mixed, Checked };

struct TCheckNode {
    int Kind = 0;
    std::int32_t Id = 0;
    QString Name;        // the object's name (descriptions and searches)
    QString Code;        // a board's code
    int Picture = -1;    // -1: none
    TCheck State = TCheck::Unchecked;
    TCheckNode* Parent = nullptr;
    std::vector<std::unique_ptr<TCheckNode>> Children;

    // The text the tree shows: "ВСЕ БУМАГИ", a name, "0012 name" for securities and accounts,
    // "???" for a kind it does not know.
    QString Text() const;
    bool Checked() const { return State == TCheck::Checked; }
    TCheckNode* Add(int kind, std::int32_t id, const QString& name);
};

class TCheckTree {
public:
    TCheckTree();
    // Empties the tree down to a root of the kind given.
    void Reset(int rootKind);
    TCheckNode* Root() const { return root_.get(); }
    bool Empty() const { return root_->Children.empty(); }

    // Checks or unchecks a node with its subtree; its ancestors follow.
    void SetChecked(TCheckNode* node, bool checked);
    // Checked or mixed becomes unchecked, unchecked becomes checked.
    void Toggle(TCheckNode* node);
    // Every childless node of the kinds given flips between checked and unchecked; mixed nodes
    // stay; the parents follow.
    void InvertLeaves(const std::vector<int>& kinds);
    // Recomputes every parent's mark from its children (after a build).
    void Settle();

    // The next node in tree order (depth first), or null after the last.
    static TCheckNode* Next(TCheckNode* node);
    static TCheckNode* Previous(TCheckNode* node);
    // Every node in tree order.
    std::vector<TCheckNode*> Nodes() const;
    // Checked nodes of a kind, in tree order.
    std::vector<TCheckNode*> Checked(int kind) const;
    // The first node of one of the kinds with the Id.
    TCheckNode* FindId(std::int32_t id, const std::vector<int>& kinds) const;

private:
    static void setSubtree(TCheckNode* node, TCheck state);
    static void settleUp(TCheckNode* node);
    static TCheck settleDown(TCheckNode* node);

    std::unique_ptr<TCheckNode> root_;
};

// ---------------------------------------------------------------- building

// The reference lists a tree is built from (owned by the data module; only read here).
struct TRefLists {
    const termcore::TObjectList<termcore::TObjTS>* TradingSystems = nullptr;
    const termcore::TObjectList<termcore::TObjMoney>* Money = nullptr;
    const termcore::TObjectList<termcore::TObjBoard>* Boards = nullptr;
    const termcore::TObjectList<termcore::TObjOptionsLevel>* OptionsLevels = nullptr;
    const termcore::TObjectList<termcore::TObjBum>* Securities = nullptr;
    const termcore::TObjectList<termcore::TObjCli>* Clients = nullptr;
    const termcore::TObjectList<termcore::TObjAcc>* Accounts = nullptr;
};

// Root, trading systems in reference order, under each its money node (withMoney) and its
// boards; under a board coded "OPT" its options levels; securities under their options level
// (market kind 6) or their board (left out when there is none); withdrawn securities only with
// showDelisted; options levels without securities removed. Every node gets `checked`.
void BuildSecurityTree(TCheckTree& tree, const TRefLists& refs, bool withMoney, bool showDelisted, bool checked);

// Root; with clientNames the client hierarchy with every account under its client (under the
// root when the client is unknown), otherwise the accounts straight under the root. Siblings
// are sorted: accounts before clients, each by name without regard to case.
void BuildAccountTree(TCheckTree& tree, const TRefLists& refs, bool clientNames, bool checked);

// ---------------------------------------------------------------- searching

// How a search text is read: a whole number other than 0 finds the node with that Id among
// idKinds; "*text" (when substrings are allowed) the first node among nameKinds whose name
// holds the text; anything else the first node among prefixKinds with the longest common
// prefix of at least one character. Names are compared upper-cased. The search starts at
// `from` (null: the top) and does not wrap.
struct TSearchKinds {
    std::vector<int> IdKinds;
    std::vector<int> SubstringKinds;
    std::vector<int> PrefixKinds;
    bool Substrings = true;
};
TSearchKinds AccountSearch();
TSearchKinds SecuritySearch(bool substrings = true);
TCheckNode* FindNode(const TCheckTree& tree, const QString& text, TCheckNode* from, const TSearchKinds& kinds);

}  // namespace termfilter
